// tavrisen-render: runs a dereverberation engine over a WAV file, as a device would.
//
//   tavrisen-render [--model full|lite] [--payload FILE | --container FILE] [--sync]
//                   [--amount X] [--block N] [--masks FILE] IN.wav OUT.wav
//
// The first channel of IN.wav goes through the engine, prepared at the file's rate;
// OUT.wav is 32-bit float with the same rate and length. Without --sync the worker
// runs and blocks are handed over no faster than real time. Exit status 1, with one
// line naming the cause and no output written, on any error.

#include <TFullDereverbEngine.h>
#include <TLiteDereverbEngine.h>
#include <TRModelContainer.h>
#include <TRPlatform.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

struct Options
{
    nre::ModelChoice model = nre::ModelChoice::full;
    std::string payloadFile;
    std::string containerFile;
    bool sync = false;
    float amount = 1.0f;
    int blockSize = defaultBlockSize;
    std::string masksFile;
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
        else if (arg == "--amount")
        {
            const auto text = value();
            const auto number = parseNumber (text);
            if (! number)
                fail ("bad amount '" + text + "'");
            options.amount = std::clamp ((float) *number, 0.0f, maxAmount);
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
              "[--amount X] [--block N] [--masks FILE] IN.wav OUT.wav");
    if (! options.payloadFile.empty() && ! options.containerFile.empty())
        fail ("--payload and --container exclude each other");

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

    Audio audio;
    audio.sampleRate = reader->sampleRate;
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (1, std::max (length, 1));
    if (length > 0 && ! reader->read (&buffer, 0, length, 0, true, false))
        fail ("cannot read the audio of " + path);

    audio.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    return audio;
}

/** The one place that knows which engine class a model choice runs on. */
std::unique_ptr<nre::TRDereverbEngine> createEngine (nre::ModelChoice model)
{
    if (model == nre::ModelChoice::lite)
        return std::make_unique<nre::TLiteDereverbEngine>();
    return std::make_unique<nre::TFullDereverbEngine>();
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

RenderStats render (nre::TRDereverbEngine& engine, const Options& options, Audio& audio, std::vector<float>& masks)
{
    const nre::ScopedFlushDenormals noDenormals;   // as the processor runs the audio thread
    const int numBands = engine.getNumMaskBands();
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

        engine.amount = options.amount;
        engine.process (audio.samples.data() + first, std::min (options.blockSize, length - first));

        if (! options.sync && engine.lagging)
            ++stats.laggingBlocks;

        if (! options.masksFile.empty())
        {
            engine.copyGainMask (mask.data());
            masks.insert (masks.end(), mask.begin(), mask.end());
        }
    }

    stats.cpuSeconds = processCpuSeconds() - cpuStart;
    stats.overruns = engine.overrunCount.load();
    return stats;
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

    auto engine = createEngine (options.model);
    engine->useWorkerThread = ! options.sync;
    loadModel (*engine, options);

    if (! engine->prepare (audio.sampleRate, options.blockSize))
        fail ("the " + std::string (modelName (options.model)) + " model has no configuration for "
              + juce::String (audio.sampleRate, 2).toStdString() + " Hz");

    std::vector<float> masks;
    const auto stats = render (*engine, options, audio, masks);
    engine.reset();   // joins the worker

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
