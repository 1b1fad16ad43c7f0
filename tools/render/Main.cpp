// tavrisen-render: runs a dereverberation engine over a WAV file, as a device would.
//
//   tavrisen-render [--model full|lite] [--payload FILE | --container FILE] [--sync]
//                   [--amount X] [--block N] [--masks FILE]
//                   [--processor [--state HEX] [--print-state]] IN.wav OUT.wav
//
// The first channel of IN.wav goes through the engine, prepared at the file's rate;
// OUT.wav is 32-bit float with the same rate and length. Without --sync the worker
// runs and blocks are handed over no faster than real time. With --processor the
// audio runs through a whole effect instance of the model instead (which always has
// its worker; --sync then only drops the pacing). Exit status 1, with one line naming
// the cause and no output written, on any error.

#include <TRAudioProcessor.h>
#include <TRModelContainer.h>
#include <TRPlatform.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int exitFailure = 1;
constexpr float maxAmount = 1.2f;
constexpr int defaultBlockSize = 256;
constexpr int maxBlockSize = 1 << 20;
constexpr unsigned int maxInputChannels = 256;
constexpr double maxInputSampleRate = 1.0e6;

struct Options
{
    nre::ModelChoice model = nre::ModelChoice::full;
    std::string payloadFile;
    std::string containerFile;
    bool sync = false;
    float amount = 1.0f;
    int blockSize = defaultBlockSize;
    std::string masksFile;
    bool processor = false;
    std::optional<float> explicitAmount;
    std::string stateHex;
    bool printState = false;
    std::string inputFile;
    std::string outputFile;
};

/** Thrown for anything that ends the run; the text is the one line printed. */
struct Failure
{
    std::string reason;
};

[[noreturn]] void fail (const std::string& reason)
{
    throw Failure { reason };
}

std::optional<double> parseNumber (const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

Options parseArguments (int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail ("missing value after " + arg);
            return argv[++i];
        };

        if (arg == "--model")
        {
            const auto name = value();
            if (name == "full")       options.model = nre::ModelChoice::full;
            else if (name == "lite")  options.model = nre::ModelChoice::lite;
            else                      fail ("unknown model '" + name + "' (full or lite)");
        }
        else if (arg == "--payload")    options.payloadFile = value();
        else if (arg == "--container")  options.containerFile = value();
        else if (arg == "--masks")      options.masksFile = value();
        else if (arg == "--sync")       options.sync = true;
        else if (arg == "--processor")  options.processor = true;
        else if (arg == "--state")      options.stateHex = value();
        else if (arg == "--print-state") options.printState = true;
        else if (arg == "--amount")
        {
            const auto text = value();
            const auto number = parseNumber (text);
            if (! number)
                fail ("bad amount '" + text + "'");
            options.amount = std::clamp ((float) *number, 0.0f, maxAmount);
            options.explicitAmount = options.amount;
        }
        else if (arg == "--block")
        {
            const auto text = value();
            const auto number = parseNumber (text);
            if (! number || *number != std::floor (*number) || *number < 1 || *number > maxBlockSize)
                fail ("bad block size '" + text + "'");
            options.blockSize = (int) *number;
        }
        else if (arg.size() > 1 && arg[0] == '-')
            fail ("unknown option " + arg);
        else
            positional.push_back (arg);
    }

    if (positional.size() != 2)
        fail ("usage: tavrisen-render [--model full|lite] [--payload FILE | --container FILE] [--sync] "
              "[--amount X] [--block N] [--masks FILE] [--processor [--state HEX] [--print-state]] IN.wav OUT.wav");
    if (! options.payloadFile.empty() && ! options.containerFile.empty())
        fail ("--payload and --container exclude each other");
    if (options.processor && (! options.payloadFile.empty() || ! options.containerFile.empty()))
        fail ("--processor runs the embedded models; --payload and --container need the bare engine");
    if (! options.processor && (! options.stateHex.empty() || options.printState))
        fail ("--state and --print-state need --processor");

    options.inputFile = positional[0];
    options.outputFile = positional[1];
    return options;
}

juce::File fileAt (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

struct Audio
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

/** Where the "data" chunk of a RIFF/RF64 WAVE file starts, walking the chunk list of
    the file itself. Fails on a chunk that runs past the end of the file before the
    data, and on a file without data. */
juce::int64 findWavDataOffset (const juce::File& file, const std::string& path)
{
    juce::FileInputStream in (file);
    const juce::int64 fileSize = file.getSize();
    if (! in.openedOk())
        fail ("cannot open input " + path);

    // The reader has checked the 12-byte RIFF header that the chunks follow.
    for (juce::int64 position = 12; position + 8 <= fileSize;)
    {
        char id[4];
        in.setPosition (position);
        if (in.read (id, 4) != 4)
            break;

        const auto size = (juce::int64) (juce::uint32) in.readInt();
        if (std::memcmp (id, "data", 4) == 0)
            return position + 8;

        if (position + 8 + size > fileSize)
            fail ("input " + path + " has a malformed header (a chunk runs past the end of the file)");

        position += 8 + size + (size & 1);
    }

    fail ("input " + path + " holds no audio data");
}

Audio readFirstChannel (const std::string& path)
{
    const auto file = fileAt (path);
    if (! file.existsAsFile())
        fail ("cannot open input " + path);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        fail ("input " + path + " is not a readable audio file");
    if (reader->numChannels < 1 || reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        fail ("input " + path + " has no usable audio");
    if (reader->numChannels > maxInputChannels)
        fail ("input " + path + " has a nonsense channel count (at most " + std::to_string (maxInputChannels) + " are read)");
    if (! (reader->sampleRate > 0.0 && reader->sampleRate <= maxInputSampleRate))
        fail ("input " + path + " has a nonsense sample rate");

    // The header's length is a claim: uncompressed audio cannot hold more frames
    // than its bytes, whatever the header says.
    juce::int64 length = reader->lengthInSamples;
    const auto bytesPerFrame = (juce::int64) reader->numChannels * (juce::int64) ((reader->bitsPerSample + 7) / 8);
    const auto format = reader->getFormatName();

    if (format == juce::WavAudioFormat().getFormatName() || format == juce::AiffAudioFormat().getFormatName())
    {
        if (bytesPerFrame <= 0)
            fail ("input " + path + " has a nonsense sample format");

        const auto dataOffset = format == juce::WavAudioFormat().getFormatName() ? findWavDataOffset (file, path) : 0;
        const auto framesHeld = std::max<juce::int64> (0, file.getSize() - dataOffset) / bytesPerFrame;

        if (framesHeld < length)
        {
            std::fprintf (stderr, "tavrisen-render: input %s holds %lld of the %lld samples its header claims; "
                                  "rendering those\n", path.c_str(), (long long) framesHeld, (long long) length);
            length = framesHeld;
        }
    }

    Audio audio;
    audio.sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> buffer (1, (int) std::max<juce::int64> (length, 1));
    if (length > 0 && ! reader->read (&buffer, 0, (int) length, 0, true, false))
        fail ("cannot read the audio of " + path);

    audio.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    return audio;
}

const char* modelName (nre::ModelChoice model)
{
    return model == nre::ModelChoice::lite ? "lite" : "full";
}

juce::MemoryBlock readWholeFile (const std::string& path, const char* what)
{
    juce::MemoryBlock data;
    if (! fileAt (path).existsAsFile() || ! fileAt (path).loadFileAsData (data))
        fail (std::string ("cannot read ") + what + " " + path);
    return data;
}

void loadModel (nre::TRDereverbEngine& engine, const Options& options)
{
    if (! options.payloadFile.empty())
    {
        const auto data = readWholeFile (options.payloadFile, "payload");
        if (! engine.loadModel (data.getData(), data.getSize()))
            fail ("payload " + options.payloadFile + " rejected by the " + modelName (options.model) + " engine");
    }
    else if (! options.containerFile.empty())
    {
        const auto data = readWholeFile (options.containerFile, "container");
        if (! nre::loadModelFromContainer (engine, data.getData(), data.getSize()))
            fail ("container " + options.containerFile + " rejected by the " + modelName (options.model) + " engine");
    }
    else if (! nre::loadEmbeddedModel (engine, options.model))
    {
        fail (std::string ("no embedded ") + modelName (options.model) + " model in this build (use --payload or --container)");
    }
}

double processCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

struct RenderStats
{
    double cpuSeconds = 0.0;
    uint64_t overruns = 0;
    int laggingBlocks = 0;
    int numBlocks = 0;
};

/** What the render loop drives: a bare engine or a whole effect instance. */
struct Target
{
    virtual ~Target() = default;
    virtual void process (float* samples, int numSamples) = 0;
    virtual int getNumMaskBands() const = 0;
    virtual void copyGainMask (float* dest) const = 0;
    virtual bool isLagging() const = 0;
    virtual uint64_t getOverrunCount() const = 0;
};

struct EngineTarget : Target
{
    EngineTarget (std::unique_ptr<nre::TRDereverbEngine> e, float a) : engine (std::move (e)), amount (a) {}

    void process (float* samples, int numSamples) override
    {
        engine->amount = amount;
        engine->process (samples, numSamples);
    }

    int getNumMaskBands() const override            { return engine->getNumMaskBands(); }
    void copyGainMask (float* dest) const override  { engine->copyGainMask (dest); }
    bool isLagging() const override                 { return engine->lagging; }
    uint64_t getOverrunCount() const override       { return engine->overrunCount.load(); }

    std::unique_ptr<nre::TRDereverbEngine> engine;
    float amount;
};

struct ProcessorTarget : Target
{
    explicit ProcessorTarget (int model) : processor (model) {}

    void process (float* samples, int numSamples) override
    {
        float* channels[] = { samples };
        juce::AudioBuffer<float> buffer (channels, 1, numSamples);   // wraps, copies nothing
        processor.processBlock (buffer, midi);
    }

    int getNumMaskBands() const override            { return processor.getNumMaskBands(); }
    void copyGainMask (float* dest) const override  { processor.copyGainMask (dest); }
    bool isLagging() const override                 { return processor.isEngineLagging(); }
    uint64_t getOverrunCount() const override       { return processor.getEngineOverrunCount(); }

    juce::ScopedJuceInitialiser_GUI juce;
    TRAudioProcessor processor;
    juce::MidiBuffer midi;
};

RenderStats render (Target& target, const Options& options, Audio& audio, std::vector<float>& masks)
{
    const nre::ScopedFlushDenormals noDenormals;   // as the processor runs the audio thread
    const int numBands = target.getNumMaskBands();
    const int length = (int) audio.samples.size();
    const int numBlocks = (length + options.blockSize - 1) / options.blockSize;
    masks.reserve (options.masksFile.empty() ? 0 : (size_t) numBlocks * (size_t) numBands);
    std::vector<float> mask ((size_t) numBands);

    RenderStats stats;
    stats.numBlocks = numBlocks;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();

    for (int block = 0; block < numBlocks; ++block)
    {
        const int first = block * options.blockSize;

        if (! options.sync)
        {
            // A device delivers block k no sooner than k blocks' worth of time after the start.
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                         std::chrono::duration<double> ((double) first / audio.sampleRate));
            std::this_thread::sleep_until (due);
        }

        target.process (audio.samples.data() + first, std::min (options.blockSize, length - first));

        if (! options.sync && target.isLagging())
            ++stats.laggingBlocks;

        if (! options.masksFile.empty())
        {
            target.copyGainMask (mask.data());
            masks.insert (masks.end(), mask.begin(), mask.end());
        }
    }

    stats.cpuSeconds = processCpuSeconds() - cpuStart;
    stats.overruns = target.getOverrunCount();
    return stats;
}

juce::MemoryBlock parseHex (const std::string& text)
{
    juce::MemoryBlock block;
    if (text.size() % 2 != 0 || text.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
        fail ("bad state '" + text + "' (hex bytes expected)");
    block.loadFromHexString (juce::String (text));
    return block;
}

std::string toHex (const juce::MemoryBlock& block)
{
    std::string hex;
    for (size_t i = 0; i < block.getSize(); ++i)
    {
        char byte[3];
        std::snprintf (byte, sizeof (byte), "%02x", (unsigned) static_cast<const uint8_t*> (block.getData())[i]);
        hex += byte;
    }
    return hex;
}

std::unique_ptr<Target> makeTarget (const Options& options, double sampleRate)
{
    if (options.processor)
    {
        auto target = std::make_unique<ProcessorTarget> ((int) options.model);
        auto& processor = target->processor;

        if (options.explicitAmount)
            processor.amount->setValueNotifyingHost (processor.amount->convertTo0to1 (*options.explicitAmount));
        if (! options.stateHex.empty())
        {
            const auto state = parseHex (options.stateHex);
            processor.setStateInformation (state.getData(), (int) state.getSize());
        }

        // The processor passes audio through unchanged when its engine cannot run at this rate.
        processor.prepareToPlay (sampleRate, options.blockSize);
        return target;
    }

    auto engine = createDereverbEngine ((int) options.model);
    engine->useWorkerThread = ! options.sync;
    loadModel (*engine, options);

    if (! engine->prepare (sampleRate, options.blockSize))
        fail ("the " + std::string (modelName (options.model)) + " model has no configuration for "
              + juce::String (sampleRate, 2).toStdString() + " Hz");

    return std::make_unique<EngineTarget> (std::move (engine), options.amount);
}

void writeMasks (const std::string& path, const std::vector<float>& masks)
{
    juce::MemoryOutputStream bytes;
    for (float value : masks)
        bytes.writeFloat (value);   // little-endian

    if (! fileAt (path).replaceWithData (bytes.getData(), bytes.getDataSize()))
        fail ("cannot write masks " + path);
}

void writeOutput (const std::string& path, const Audio& audio)
{
    const auto file = fileAt (path);
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        fail ("cannot write output " + path);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), audio.sampleRate, 1, 32, {}, 0));
    if (writer == nullptr)
        fail ("cannot write output " + path);
    stream.release();   // the writer owns it now

    const float* channels[] = { audio.samples.data(), nullptr };
    if (! writer->writeFromFloatArrays (channels, 1, (int) audio.samples.size()))
    {
        writer.reset();
        file.deleteFile();
        fail ("cannot write output " + path);
    }
}

int run (int argc, char** argv)
{
    const auto options = parseArguments (argc, argv);
    auto audio = readFirstChannel (options.inputFile);
    auto target = makeTarget (options, audio.sampleRate);

    std::vector<float> masks;
    const auto stats = render (*target, options, audio, masks);

    std::string state;
    if (options.printState)
    {
        juce::MemoryBlock block;
        static_cast<ProcessorTarget&> (*target).processor.getStateInformation (block);
        state = toHex (block);
    }
    target.reset();   // joins the worker

    writeOutput (options.outputFile, audio);
    if (! options.masksFile.empty())
    {
        try
        {
            writeMasks (options.masksFile, masks);
        }
        catch (const Failure&)
        {
            fileAt (options.outputFile).deleteFile();
            throw;
        }
    }

    const double seconds = (double) audio.samples.size() / audio.sampleRate;
    std::printf ("%.3f s of audio, %.3f s CPU, real-time factor %.4f, overruns %llu",
                 seconds, stats.cpuSeconds, seconds > 0.0 ? stats.cpuSeconds / seconds : 0.0,
                 (unsigned long long) stats.overruns);
    if (! options.sync)
        std::printf (", lagging after %d of %d blocks", stats.laggingBlocks, stats.numBlocks);
    std::printf ("\n");
    if (options.printState)
        std::printf ("%s\n", state.c_str());
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    try
    {
        return run (argc, argv);
    }
    catch (const Failure& failure)
    {
        std::fprintf (stderr, "tavrisen-render: %s\n", failure.reason.c_str());
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "tavrisen-render: %s\n", e.what());
    }
    return exitFailure;
}
