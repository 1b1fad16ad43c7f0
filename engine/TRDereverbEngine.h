#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "TRPlatform.h"

#include <kiss_fft.h>

template <typename Scalar> class kissfft;

namespace nre
{

/** Input beyond this magnitude (+100 dB over full scale) is clipped to it. */
constexpr float maxInputMagnitude = 1.0e5f;

/** Makes a block safe to filter: NaN and infinite samples become silence and finite
    ones beyond maxInputMagnitude are clipped. Returns false when it changed anything.
    In-range blocks cost one vectorised pass and are left bit-identical. */
bool sanitizeSamples (float* samples, int numSamples) noexcept;

/** True when every sample is finite. */
bool allFinite (const float* samples, int numSamples) noexcept;

/** The abstract dereverberation engine, and the hop machinery both engines share:
    the analysis ring, the frame ring that carries frames to the inference worker,
    the triple buffer that carries results back, and the sequence-locked gain mask.

    A concrete engine supplies its payload parser, its rate configurations and
    three steps: runInference, applyResult and filterBlock.
*/
class TRDereverbEngine
{
public:
    static constexpr int maxFrameSize = 3072;
    static constexpr int maxResultSize = 128;
    static constexpr int maxMaskBands = 128;
    static constexpr int numFrameSlots = 8;

    TRDereverbEngine();

    // The twelve operations, in the order of the virtual table.
    virtual ~TRDereverbEngine();
    virtual bool loadModel (const void* data, size_t numBytes) = 0;
    virtual bool isModelLoaded() const;
    virtual bool supportsSampleRate (double sampleRate) const = 0;
    virtual bool prepare (double sampleRate, int maximumBlockSize);
    virtual void reset();
    virtual void process (float* samples, int numSamples);
    virtual bool isPrepared() const;
    virtual int getLatencySamples() const;
    virtual int getNumMaskBands() const = 0;
    virtual float getBandCentreHz (int band) const = 0;
    virtual int copyGainMask (float* dest) const;

    std::atomic<float> amount { 1.0f };
    bool useWorkerThread = false;
    std::atomic<uint64_t> overrunCount { 0 };
    bool lagging = false;
    std::function<void (uint64_t newDrops, uint64_t totalDrops)> onOverrun;

    /** Samples between two analysis frames, at the prepared rate. */
    int getHopSize() const noexcept  { return hopSize; }

    /** True while an inference worker runs; false also after the OS refused one. */
    bool isWorkerRunning() const noexcept  { return workerStarted; }

protected:
    /** Rounds half away from zero; false when the rate is further than 0.01 from it. */
    static bool roundSampleRate (double sampleRate, int& rate) noexcept;

    // Engine-specific steps. All run without allocating.
    virtual bool selectConfiguration (int sampleRate) = 0;
    virtual void resetEngineState() = 0;
    /** Called inside prepare after reset, before the worker starts. */
    virtual void warmUp() {}
    /** frame: frameSize samples, oldest first; result: resultSize floats. */
    virtual void runInference (const float* frame, float* result) = 0;
    virtual void applyResult (const float* result) = 0;
    /** Filters numSamples raw input samples in place, one filterSample each, in order. */
    virtual void filterBlock (float* samples, int numSamples) = 0;
    /** What enters the analysis ring for each raw input sample; the raw sample by default. */
    virtual void conditionAnalysis (const float* in, float* out, int numSamples);

    /** Recovery from state that went non-finite. The network's state belongs to the
        thread that runs runInference, the filters' to the thread that calls process. */
    virtual bool isNetworkStateFinite() const noexcept  { return true; }
    virtual void resetNetworkState() noexcept {}
    virtual void resetFilterState() noexcept {}

    /** Loader helpers: loadModel starts with beginLoad and ends with finishLoad. */
    void beginLoad();
    bool finishLoad();

    void stopWorker();
    void startWorker();

    /** True while the worker's newest result waits for the next hop to apply it. */
    bool isResultWaiting() const noexcept  { return (resultState.load() & 4) != 0; }

    // Write side of the gain-mask sequence lock, used by applyResult.
    void beginMaskWrite() noexcept;
    void writeMaskBand (int band, float value) noexcept  { gainMask[band].store (value, std::memory_order_release); }
    void endMaskWrite() noexcept;

    /** The forward, unscaled transform of frameSize points, out of place. Allocates nothing. */
    void forwardFft (const kiss_fft_cpx* in, kiss_fft_cpx* out) const noexcept;

    int frameSize = 0;
    int hopSize = 1;
    int resultSize = 0;       // set by the concrete engine's constructor
    bool modelLoaded = false;
    bool prepared = false;
    // KISS FFT's C++ form keeps the scratch of its odd radices (7 divides the frames of
    // the 44.1 kHz family) between calls, where the C form allocates on every transform.
    std::unique_ptr<kissfft<float>> fftConfig;

private:
    void resetHandOver() noexcept;
    void writeAnalysisRing (const float* samples, int numSamples) noexcept;
    void buildFrame (float* frame) const noexcept;
    void hopThreaded (float* frame) noexcept;
    void hopSynchronous (float* frame, float* result) noexcept;
    void runCheckedInference (const float* frame, float* result) noexcept;
    void workerLoop();

    float analysisRing[maxFrameSize];
    int32_t analysisWritePos = 0;
    int32_t hopCounter = 0;

    std::atomic<int32_t> maskSequence { 0 };
    std::atomic<float> gainMask[maxMaskBands];

    float frameSlots[numFrameSlots][maxFrameSize];
    uint64_t frameStamps[numFrameSlots];
    std::atomic<uint32_t> frameReadIndex { 0 };
    std::atomic<uint32_t> frameWriteIndex { 0 };

    float resultSlots[3][maxResultSize];
    uint64_t resultStamps[3];
    std::atomic<int32_t> resultState { 0 };
    int32_t workerResultIndex = 1;
    int32_t audioResultIndex = 2;

    std::thread workerThread;
    std::atomic<bool> workerRunning { false };
    bool workerStarted = false;
    WakeEvent workerWake;

    uint64_t nextFrameStamp = 1;
    uint64_t lastQueuedStamp = 0;
    uint64_t appliedStamp = 0;

    TRDereverbEngine (const TRDereverbEngine&) = delete;
    TRDereverbEngine& operator= (const TRDereverbEngine&) = delete;
};

} // namespace nre
