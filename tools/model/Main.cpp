// tavrisen-model: writes model payloads for the shipped containers.
//
//   tavrisen-model neutral full|lite OUT
//   tavrisen-model import lite|full DIR OUT
//
// A neutral model runs the whole network on deterministic weights but has a zero
// output layer, so its gains stay neutral and the audio passes unchanged.
//
// import turns the arrays that the training pipeline exports into a payload. DIR holds
// manifest.txt, network.bin (every network array in payload order) and one
// rate-RATE.bin per configuration, all raw little-endian float32. The payload is
// written only when the engine loads it and prepares at every rate.
//
// lite: rate-RATE.bin holds band matrix, window and 24 filters; the manifest's lines:
//   time_constants t0 .. t17
//   rate sampleRate frameSize hopSize numBins      (one per configuration, in payload order)
//
// full: network.bin holds 752,033 floats (gainTable and bandMix included); rate-RATE.bin
// holds dcCoeff, levelDecay, bandG[128], bandQ[128], bandRampStep[128] and
// eqMatrix[128][128] (16,770 floats); the manifest's lines:
//   rate sampleRate frameSize hopSize gainRampSamples   (one per configuration, in payload order)

#include "FullPayloadWriter.h"
#include "LitePayloadWriter.h"

#include "TFullDereverbEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    // A fixed seed, so repeated runs of the neutral commands give the same weights and so the same
    // payload bytes.
    constexpr uint32_t neutralSeed = 20261214;

    // Rates every shipped model carries; 48 kHz is required by both engines.
    const std::vector<int32_t> fullRates { 32000, 44100, 48000, 88200, 96000 };
    // The lite list has four rates against the full list's five; each list is handed to its
    // payload builder, which takes the rates the neutral model carries from it.
    const std::vector<int> liteRates { 44100, 48000, 88200, 96000 };

    // Builds the default full payload from the seed and the full rates, then zeroes the band mix
    // before serialising it.
    std::vector<uint8_t> neutralFull()
    {
        auto payload = tavrisen::makeDefaultFullPayload (neutralSeed, fullRates);
        // bandMix maps every band's gain curve to the result: zero keeps every band at 0 dB.
        std::fill (payload.weights.bandMix.begin(), payload.weights.bandMix.end(), 0.0f);
        return tavrisen::writeFullPayload (payload);
    }

    // Starts from the default lite payload for the lite rates, swaps in seeded random weights,
    // then zeroes the output layer so that layer yields zero whatever the hidden state.
    std::vector<uint8_t> neutralLite()
    {
        auto payload = tavrisen::LitePayload::makeDefault (liteRates);
        // The random weights must be assigned before the two fills below; assigning them after
        // would overwrite the zeroed output layer.
        payload.weights = tavrisen::LiteNetworkWeights::random (neutralSeed);
        std::fill (payload.weights.outputWeights.begin(), payload.weights.outputWeights.end(), 0.0f);
        std::fill (payload.weights.outputBias.begin(), payload.weights.outputBias.end(), 0.0f);
        return payload.write();
    }

    // Exit status 2 marks bad arguments; a failed import or write makes main return 1 instead.
    int usage()
    {
        std::fprintf (stderr, "usage: tavrisen-model neutral full|lite OUT\n"
                              "       tavrisen-model import lite|full DIR OUT\n");
        return 2;
    }

    // Always returns false, so a bool function or manifest callback can report and fail in one
    // statement, as in return fail (...).
    bool fail (const std::string& message)
    {
        std::fprintf (stderr, "tavrisen-model: %s\n", message.c_str());
        return false;
    }

    // Reads the whole file as raw little-endian float32; an empty file gives no values and
    // succeeds, and a length not divisible by 4 fails.
    bool readFloats (const std::string& path, std::vector<float>& values)
    {
        std::ifstream in (path, std::ios::binary);
        if (! in)
            return fail ("cannot read " + path);

        // The extra parentheses around the first iterator keep this from parsing as a function
        // declaration.
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        if (bytes.size() % 4 != 0)
            return fail (path + " is not a whole number of floats");

        values.resize (bytes.size() / 4);
        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto* b = reinterpret_cast<const uint8_t*> (bytes.data() + 4 * i);
            // Bytes are assembled least significant first, whatever the host byte order; for
            // example 00 00 80 3f gives bits 0x3f800000, the IEEE 754 pattern of 1.0f.
            const uint32_t bits = (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
            // Copying the bits with memcpy reinterprets them as a float without reading a uint32_t
            // through a float pointer.
            std::memcpy (&values[i], &bits, 4);
        }
        return true;
    }

    /** Hands the next count floats of source to dest; false when source runs short. */
    struct Cursor
    {
        // Holds a reference, so the source vector must outlive the cursor.
        const std::vector<float>& source;
        size_t position = 0;

        bool take (std::vector<float>& dest, size_t count)
        {
            // Written as a subtraction so position + count cannot overflow; position never passes
            // source.size(), so the subtraction cannot wrap. With 10 values, position 8 and count
            // 3, 2 < 3 refuses the take.
            if (source.size() - position < count)
                return false;
            // assign replaces whatever dest held, leaving it exactly count long.
            dest.assign (source.begin() + (std::ptrdiff_t) position, source.begin() + (std::ptrdiff_t) (position + count));
            position += count;
            return true;
        }
    };

    // Takes the lite network arrays in the order network.bin stores them; any disagreement in size
    // shows up as a short or overlong file.
    bool readNetwork (const std::string& path, tavrisen::LiteNetworkWeights& w)
    {
        using Engine = tavrisen::LiteEngine;
        constexpr size_t hidden = Engine::hiddenSize, gates = Engine::numGates;
        std::vector<float> all;
        if (! readFloats (path, all))
            return false;

        Cursor c { all };
        // The chain short-circuits: after the first failed take no further take runs and ok stays
        // false, including through the loops below.
        bool ok = c.take (w.inputNormGain, Engine::numFeatures) && c.take (w.inputNormBias, Engine::numFeatures)
               && c.take (w.inputWeights, hidden * Engine::numFeatures) && c.take (w.inputBias, hidden);

        // The number of blocks and layers comes from the sizes of w.blocks and w.layers, not from
        // the file.
        for (auto& block : w.blocks)
            ok = ok && c.take (block.taps, hidden * Engine::kernelSize) && c.take (block.depthwiseBias, hidden)
                    && c.take (block.pointwise, Engine::pointwiseRows * hidden) && c.take (block.pointwiseBias, Engine::pointwiseRows)
                    && c.take (block.normGain, hidden) && c.take (block.normBias, hidden);

        for (auto& layer : w.layers)
            ok = ok && c.take (layer.inputWeights, gates * hidden) && c.take (layer.recurrentWeights, gates * hidden)
                    && c.take (layer.inputBias, gates) && c.take (layer.recurrentBias, gates);

        ok = ok && c.take (w.outputWeights, Engine::numOutputs * hidden) && c.take (w.outputBias, Engine::numOutputs);

        // Fails both when the file ran short (ok false) and when floats are left over; the message
        // gives Engine::numFixedWeights as the expected count.
        if (! ok || c.position != all.size())
            return fail (path + " holds " + std::to_string (all.size()) + " floats, not "
                         + std::to_string (Engine::numFixedWeights));
        return true;
    }

    // The array sizes come from the manifest fields already stored in config, and the filter count
    // from config.filters itself.
    bool readConfiguration (const std::string& path, tavrisen::LiteRateConfiguration& config)
    {
        std::vector<float> all;
        if (! readFloats (path, all))
            return false;

        Cursor c { all };
        // take fills only a std::vector, so the filters go through this temporary and are copied
        // into config.filters afterwards.
        std::vector<float> filters;
        // The factors are widened to size_t before multiplying, so a large band-by-bin product is
        // not computed in int.
        const bool ok = c.take (config.bandMatrix, (size_t) tavrisen::LiteEngine::numEnergyBands * (size_t) config.numBins)
                     && c.take (config.window, (size_t) config.frameSize)
                     && c.take (filters, config.filters.size());

        if (! ok || c.position != all.size())
            return fail (path + " does not hold band matrix, window and filters of the manifest's sizes");

        std::copy (filters.begin(), filters.end(), config.filters.begin());
        return true;
    }

    /** Calls onLine (key, fields, line) for every manifest line that is neither blank nor
        a comment; false when the manifest cannot be read or onLine refuses a line. */
    template <typename OnLine>
    bool readManifest (const std::string& dir, OnLine&& onLine)
    {
        std::ifstream manifest (dir + "/manifest.txt");
        if (! manifest)
            return fail ("cannot read " + dir + "/manifest.txt");

        std::string line;
        while (std::getline (manifest, line))
        {
            std::istringstream fields (line);
            std::string key;
            // A blank or whitespace-only line fails the key extraction and is skipped, so key[0]
            // is read only from a non-empty word; a line whose first word starts with '#' is a
            // comment.
            if ((fields >> key) && key[0] != '#' && ! onLine (key, fields, line))
                return false;
        }
        return true;
    }

    /** Prepares an engine that loaded the payload at every rate of it: the engine is the
        judge of a rate it cannot take. */
    template <typename Engine, typename Configurations>
    bool preparesAtEveryRate (Engine& engine, const Configurations& configurations)
    {
        // Each rate is prepared with a block size of 512; the first rate the engine refuses ends
        // the check with a message naming it.
        for (const auto& config : configurations)
            if (! engine.prepare ((double) config.sampleRate, 512))
                return fail ("the engine cannot prepare at " + std::to_string (config.sampleRate) + " Hz");
        return true;
    }

    bool importLite (const std::string& dir, std::vector<uint8_t>& payloadBytes)
    {
        tavrisen::LitePayload payload;
        bool haveTimeConstants = false;
        const bool read = readManifest (dir, [&] (const std::string& key, std::istringstream& fields, const std::string& line)
        {
            if (key == "time_constants")
            {
                // Exactly timeConstants.size() values are read and any further fields are ignored;
                // strtof turns text it cannot parse into 0 without an error.
                for (auto& t : payload.timeConstants)
                {
                    std::string text;
                    if (! (fields >> text))
                        return fail ("time_constants needs " + std::to_string (payload.timeConstants.size()) + " values");
                    t = std::strtof (text.c_str(), nullptr);
                }
                // A second time_constants line overwrites the first without complaint.
                haveTimeConstants = true;
                return true;
            }

            if (key != "rate")
                return fail ("unknown manifest line: " + line);

            tavrisen::LiteRateConfiguration config;
            if (! (fields >> config.sampleRate >> config.frameSize >> config.hopSize >> config.numBins))
                return fail ("a rate line needs sampleRate frameSize hopSize numBins");
            // The file name comes from the parsed rate: a line "rate 48000 ..." reads
            // DIR/rate-48000.bin.
            if (! readConfiguration (dir + "/rate-" + std::to_string (config.sampleRate) + ".bin", config))
                return false;
            // Configurations keep manifest order, which becomes their order in the payload.
            payload.configurations.push_back (std::move (config));
            return true;
        });

        if (! read)
            return false;

        if (! haveTimeConstants || payload.configurations.empty())
            return fail ("the manifest needs time_constants and at least one rate");

        if (! readNetwork (dir + "/network.bin", payload.weights))
            return false;

        // payloadBytes is set before the engine checks it; on a later failure main gets false and
        // writes nothing.
        payloadBytes = payload.write();

        // The engine is the judge: a payload it refuses, or a rate it cannot take, is not written.
        tavrisen::LiteEngine engine;
        // Loading from the serialised bytes checks what will actually be written, not the
        // in-memory payload.
        if (! engine.loadModel (payloadBytes.data(), payloadBytes.size()))
            return fail ("the engine refuses the imported payload (sizes inconsistent with the time constants?)");

        return preparesAtEveryRate (engine, payload.configurations);
    }

    /** The full engine takes any value; a NaN from training would silence a band for good. */
    bool readFiniteFloats (const std::string& path, std::vector<float>& values)
    {
        if (! readFloats (path, values))
            return false;
        // One NaN or infinity anywhere in the file fails the whole import.
        if (! std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); }))
            return fail (path + " holds a value that is not finite");
        return true;
    }

    bool readFullNetwork (const std::string& path, tavrisen::FullModelWeights& w)
    {
        namespace fm = nre::fullmodel;
        std::vector<float> all;
        if (! readFiniteFloats (path, all))
            return false;

        Cursor c { all };
        // Each GRU stores three gates stacked, so for hidden 4 and input 2 it takes wIh 24, wHh
        // 48, bIh 12 and bHh 12 floats.
        const auto gru = [&c] (tavrisen::FullModelWeights::Gru& g, size_t in, size_t hidden)
        {
            return c.take (g.wIh, 3 * hidden * in) && c.take (g.wHh, 3 * hidden * hidden)
                && c.take (g.bIh, 3 * hidden) && c.take (g.bHh, 3 * hidden);
        };
        // An activation is four arrays of n floats each: bias, negSlope, offset and posSlope, in
        // that order.
        const auto activation = [&c] (tavrisen::FullModelWeights::Activation& a, size_t n)
        {
            return c.take (a.bias, n) && c.take (a.negSlope, n) && c.take (a.offset, n) && c.take (a.posSlope, n);
        };

        bool ok = true;
        // All encoder kernels come first, each out × in × kernelWidth floats, before any bias or
        // activation.
        for (int j = 0; j < fm::numEncoderLayers; ++j)
            ok = ok && c.take (w.encoderWeights[(size_t) j],
                               (size_t) (fm::encoderOutChannels[j] * fm::encoderInChannels[j] * fm::kernelWidth));

        // Layer 0 has only a bias; layers 1 onward each have an activation stored at index j - 1.
        ok = ok && c.take (w.encoderBias0, (size_t) fm::encoderOutChannels[0]);
        for (int j = 1; j < fm::numEncoderLayers; ++j)
            ok = ok && activation (w.encoderActivations[(size_t) j - 1], (size_t) fm::encoderOutChannels[j]);

        for (int s = 0; s < fm::numResidualStages; ++s)
            for (auto& block : w.residualBlocks[(size_t) s])
            {
                // Blocks of residual stage s use the channel count of encoder layer s.
                const auto channels = (size_t) fm::encoderOutChannels[s];
                ok = ok && c.take (block.tapsDelayed, 3 * channels) && c.take (block.tapsCurrent, 3 * channels)
                        && activation (block.activation, channels);
            }

        ok = ok && c.take (w.denseWeights, (size_t) (fm::denseSize * fm::flatSize))
                && activation (w.denseActivation, (size_t) fm::denseSize)
                && gru (w.gruLayers[0], (size_t) fm::denseSize, (size_t) fm::gruSize)
                && gru (w.gruLayers[1], (size_t) fm::gruSize, (size_t) fm::gruSize)
                && c.take (w.projWeights, (size_t) (fm::projSize * fm::gruSize))
                && gru (w.decoderCell, (size_t) fm::projSize, (size_t) fm::decoderSize)
                && c.take (w.gainTable, (size_t) fm::gainTableSize)
                && c.take (w.bandMix, (size_t) (fm::numBands * fm::numBands));

        if (! ok || c.position != all.size())
            return fail (path + " holds " + std::to_string (all.size()) + " floats, not "
                         + std::to_string (tavrisen::fullNetworkWords));
        return true;
    }

    bool readFullConfiguration (const std::string& path, tavrisen::FullRateConfiguration& config)
    {
        constexpr size_t bands = (size_t) nre::fullmodel::numBands;
        std::vector<float> all;
        if (! readFiniteFloats (path, all))
            return false;

        Cursor c { all };
        std::vector<float> coefficients;
        // The two leading floats are dcCoeff and levelDecay; with 128 bands the file holds 2 + 3 ×
        // 128 + 128 × 128 = 16,770 floats.
        const bool ok = c.take (coefficients, 2) && c.take (config.bandG, bands) && c.take (config.bandQ, bands)
                     && c.take (config.bandRampStep, bands) && c.take (config.eqMatrix, bands * bands);

        if (! ok || c.position != all.size())
            return fail (path + " holds " + std::to_string (all.size()) + " floats, not "
                         + std::to_string (tavrisen::fullWordsPerConfiguration));

        // Reached only when every take succeeded, so coefficients holds exactly two values.
        config.dcCoeff = coefficients[0];
        config.levelDecay = coefficients[1];
        return true;
    }

    bool importFull (const std::string& dir, std::vector<uint8_t>& payloadBytes)
    {
        tavrisen::FullPayload payload;
        const bool read = readManifest (dir, [&] (const std::string& key, std::istringstream& fields, const std::string& line)
        {
            // The full manifest accepts only rate lines; there is no time_constants line for this
            // engine.
            if (key != "rate")
                return fail ("unknown manifest line: " + line);

            tavrisen::FullRateConfiguration config;
            if (! (fields >> config.sampleRate >> config.frameSize >> config.hopSize >> config.gainRampSamples))
                return fail ("a rate line needs sampleRate frameSize hopSize gainRampSamples");
            // As for lite, the rate parsed from the line names its file, for example
            // DIR/rate-44100.bin.
            if (! readFullConfiguration (dir + "/rate-" + std::to_string (config.sampleRate) + ".bin", config))
                return false;
            payload.configurations.push_back (std::move (config));
            return true;
        });

        if (! read)
            return false;

        if (payload.configurations.empty())
            return fail ("the manifest needs at least one rate");

        if (! readFullNetwork (dir + "/network.bin", payload.weights))
            return false;

        payloadBytes = tavrisen::writeFullPayload (payload);

        // The engine is the judge: a payload it refuses, or a rate it cannot take, is not written.
        nre::TFullDereverbEngine engine;
        // The message lists the refusals this import can provoke, which the engine decides for
        // itself.
        if (! engine.loadModel (payloadBytes.data(), payloadBytes.size()))
            return fail ("the engine refuses the imported payload (a rate record out of range, too many rates, "
                         "or no 48000 Hz?)");

        return preparesAtEveryRate (engine, payload.configurations);
    }
}

int main (int argc, char** argv)
{
    std::vector<uint8_t> payload;
    const char* outPath = nullptr;

    // argc counts the program name, so four means a kind and an output path after the command.
    if (argc == 4 && std::strcmp (argv[1], "neutral") == 0)
    {
        if (std::strcmp (argv[2], "full") == 0)
            payload = neutralFull();
        else if (std::strcmp (argv[2], "lite") == 0)
            payload = neutralLite();
        else
            return usage();
        outPath = argv[3];
    }
    else if (argc == 5 && std::strcmp (argv[1], "import") == 0
             && (std::strcmp (argv[2], "lite") == 0 || std::strcmp (argv[2], "full") == 0))
    {
        // The third argument is the source directory and the fourth the output path.
        const bool imported = std::strcmp (argv[2], "lite") == 0 ? importLite (argv[3], payload)
                                                                 : importFull (argv[3], payload);
        if (! imported)
            return 1;
        outPath = argv[4];
    }
    else
    {
        return usage();
    }

    // The output is opened only once a payload exists, so any earlier failure leaves an existing
    // file at OUT untouched; trunc replaces its old contents.
    std::ofstream out (outPath, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (payload.data()), (std::streamsize) payload.size());
    out.close();

    // The stream state after close covers a failed open, write or close alike.
    if (! out)
    {
        std::fprintf (stderr, "cannot write %s\n", outPath);
        return 1;
    }

    return 0;
}
