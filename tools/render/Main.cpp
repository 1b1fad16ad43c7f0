// tavrisen-render: runs a dereverberation engine over a WAV file, as a device would.
//
//   tavrisen-render [--model full|lite] [--payload FILE | --container FILE] [--sync]
//                   [--amount X] [--block N] [--masks FILE]
//                   [--processor [--state HEX] [--print-state]] IN.wav OUT.wav
//
// The first channel of IN.wav goes through the engine, prepared at the file's rate;
// OUT.wav is 32-bit float with the same rate and length. Without --sync the worker
// runs and every block that hands it a frame comes no sooner than in real time. With
// --processor the audio runs through a whole effect instance of the model instead
// (which always has its worker; --sync then only drops the pacing). Exit status 1,
// with one line naming the cause and no output written, on any error. The file is
// streamed: memory stays the same whatever its length.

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
constexpr int chunkSamples = 1 << 16;   // read and written at a time, rounded to whole blocks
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

/** The first channel of an audio file, read a chunk at a time: the renderer's memory
    does not grow with the file. */
class InputAudio
{
public:
    explicit InputAudio (const std::string& path) : path (path)
    {
        const auto file = fileAt (path);
        if (! file.existsAsFile())
            fail ("cannot open input " + path);

        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (file));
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
        length = reader->lengthInSamples;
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
    }

    double getSampleRate() const    { return reader->sampleRate; }
    juce::int64 getLength() const   { return length; }

    void read (float* dest, juce::int64 start, int numSamples)
    {
        float* channels[] = { dest };
        juce::AudioBuffer<float> buffer (channels, 1, numSamples);   // wraps, copies nothing
        if (! reader->read (&buffer, 0, numSamples, start, true, false))
            fail ("cannot read the audio of " + path);
    }

private:
    std::string path;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 length = 0;
};

/** A file written under a temporary name beside its place, which takes that place only
    once everything is written: a failed render leaves nothing behind, and the output
    may replace the input it is read from. */
class PendingFile
{
public:
    PendingFile (const std::string& path, const char* what)
        : path (path), what (what), temporary (fileAt (path), juce::TemporaryFile::useHiddenFile)
    {
    }

    juce::File getTemporaryFile() const  { return temporary.getFile(); }

    [[noreturn]] void failWriting() const
    {
        fail (std::string ("cannot write ") + what + " " + path);
    }

    void moveIntoPlace() const
    {
        if (! temporary.overwriteTargetFileWithTemporary())
            failWriting();
    }

    std::string path;
    const char* what;

private:
    juce::TemporaryFile temporary;
};

/** OUT.wav: 32-bit float, mono, at the input's rate. */
class OutputAudio
{
public:
    OutputAudio (const std::string& path, double sampleRate) : pending (path, "output")
    {
        auto stream = pending.getTemporaryFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
            pending.failWriting();

        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0));
        if (writer == nullptr)
            pending.failWriting();
        stream.release();   // the writer owns it now
    }

    void write (const float* samples, int numSamples)
    {
        const float* channels[] = { samples, nullptr };
        if (! writer->writeFromFloatArrays (channels, 1, numSamples))
            pending.failWriting();
    }

    /** Completes the header and closes the file. */
    void finish()  { writer.reset(); }

    PendingFile pending;

private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** The masks file: every block's gain mask, little-endian floats. */
class OutputMasks
{
public:
    explicit OutputMasks (const std::string& path) : pending (path, "masks"),
                                                     stream (pending.getTemporaryFile().createOutputStream())
    {
        if (stream == nullptr || stream->failedToOpen())
            pending.failWriting();
    }

    void write (const float* values, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            stream->writeFloat (values[i]);
    }

    void finish()
    {
        stream->flush();
        const bool ok = stream->getStatus().wasOk();
        stream.reset();
        if (! ok)
            pending.failWriting();
    }

    PendingFile pending;

private:
    std::unique_ptr<juce::FileOutputStream> stream;
};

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

double cpuSeconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

/** Adds the calling thread's CPU time for its scope to a total. */
class ScopedThreadCpu
{
public:
    explicit ScopedThreadCpu (double& t) : total (t), start (cpuSeconds (CLOCK_THREAD_CPUTIME_ID)) {}
    ~ScopedThreadCpu()  { total += cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - start; }

private:
    double& total;
    double start;
};

struct RenderStats
{
    double cpuSeconds = 0.0;
    uint64_t overruns = 0;
    juce::int64 laggingBlocks = 0;
    juce::int64 numBlocks = 0;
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
    /** Samples between the frames handed to the worker; 1 when unknown. */
    virtual int getHopSize() const = 0;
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
    int getHopSize() const override                 { return std::max (1, engine->getHopSize()); }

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
    int getHopSize() const override                 { return 1; }

    juce::ScopedJuceInitialiser_GUI juce;
    TRAudioProcessor processor;
    juce::MidiBuffer midi;
};

RenderStats render (Target& target, const Options& options, InputAudio& input, OutputAudio& output, OutputMasks* masks)
{
    const nre::ScopedFlushDenormals noDenormals;   // as the processor runs the audio thread
    const int numBands = target.getNumMaskBands();
    const juce::int64 length = input.getLength();
    const double sampleRate = input.getSampleRate();
    const int hopSize = target.getHopSize();

    // A chunk holds whole blocks, so the blocks fall where they would in one long buffer.
    const int blocksPerChunk = std::max (1, chunkSamples / options.blockSize);
    const int chunkLength = blocksPerChunk * options.blockSize;
    std::vector<float> chunk ((size_t) std::min<juce::int64> (chunkLength, std::max<juce::int64> (length, 1)));
    std::vector<float> chunkMasks (masks != nullptr ? (size_t) blocksPerChunk * (size_t) numBands : 0);

    RenderStats stats;
    stats.numBlocks = (length + options.blockSize - 1) / options.blockSize;
    double fileSeconds = 0.0;   // the reading and writing, which the figures leave out
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);

    for (juce::int64 chunkStart = 0; chunkStart < length; chunkStart += chunkLength)
    {
        const int chunkSize = (int) std::min<juce::int64> (chunkLength, length - chunkStart);
        {
            const ScopedThreadCpu io (fileSeconds);
            input.read (chunk.data(), chunkStart, chunkSize);
        }

        int block = 0;
        for (int first = 0; first < chunkSize; first += options.blockSize, ++block)
        {
            // A device delivers a block no sooner than its first sample's time after the start.
            // Only a block that queues a frame meets the worker, so only such a block waits
            // for its time: the others come out the same whenever they run, and every
            // wait costs a wake-up.
            const juce::int64 blockStart = chunkStart + first;
            const juce::int64 blockEnd = blockStart + std::min (options.blockSize, chunkSize - first);
            if (! options.sync && blockEnd / hopSize > blockStart / hopSize)
            {
                const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                             std::chrono::duration<double> ((double) blockStart / sampleRate));
                std::this_thread::sleep_until (due);
            }

            target.process (chunk.data() + first, std::min (options.blockSize, chunkSize - first));

            if (! options.sync && target.isLagging())
                ++stats.laggingBlocks;

            if (masks != nullptr)
                target.copyGainMask (chunkMasks.data() + (size_t) block * (size_t) numBands);
        }

        const ScopedThreadCpu io (fileSeconds);
        output.write (chunk.data(), chunkSize);
        if (masks != nullptr)
            masks->write (chunkMasks.data(), (size_t) block * (size_t) numBands);
    }

    stats.cpuSeconds = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - cpuStart - fileSeconds;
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

int run (int argc, char** argv)
{
    const auto options = parseArguments (argc, argv);
    InputAudio input (options.inputFile);
    auto target = makeTarget (options, input.getSampleRate());

    OutputAudio output (options.outputFile, input.getSampleRate());
    std::unique_ptr<OutputMasks> masks;
    if (! options.masksFile.empty())
        masks = std::make_unique<OutputMasks> (options.masksFile);

    const auto stats = render (*target, options, input, output, masks.get());

    std::string state;
    if (options.printState)
    {
        juce::MemoryBlock block;
        static_cast<ProcessorTarget&> (*target).processor.getStateInformation (block);
        state = toHex (block);
    }
    target.reset();   // joins the worker

    output.finish();
    if (masks != nullptr)
        masks->finish();

    output.pending.moveIntoPlace();
    if (masks != nullptr)
    {
        try
        {
            masks->pending.moveIntoPlace();
        }
        catch (const Failure&)
        {
            fileAt (options.outputFile).deleteFile();
            throw;
        }
    }

    const double seconds = (double) input.getLength() / input.getSampleRate();
    std::printf ("%.3f s of audio, %.3f s CPU, real-time factor %.4f, overruns %llu",
                 seconds, stats.cpuSeconds, seconds > 0.0 ? stats.cpuSeconds / seconds : 0.0,
                 (unsigned long long) stats.overruns);
    if (! options.sync)
        std::printf (", lagging after %lld of %lld blocks", (long long) stats.laggingBlocks, (long long) stats.numBlocks);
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
