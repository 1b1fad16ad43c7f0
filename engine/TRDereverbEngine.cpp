/*
 * Runs the hop machinery shared by the dereverberation engines. process cleans each block and
 * feeds it through conditionAnalysis into a circular analysis ring, and every hopSize samples it
 * turns the ring into a frame. Without a worker, that frame is inferred and applied at once. With
 * a worker, frames travel through an eight-slot ring to workerLoop, and results come back through
 * a three-slot exchange held in resultState, to be applied on a later hop. A model load must run
 * beginLoad, then parsing, then finishLoad. prepare then selects the rate's configuration, builds
 * the FFT plan, resets and may start the worker.
 */
#include "TRDereverbEngine.h"
#include "TRPlatform.h"

#include <kissfft.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace nre
{

// The first pass only ORs flags, so in-range blocks are never written. Example with
// maxInputMagnitude 1e5: a sample of -2e5 becomes -1e5, and an infinity becomes 0.
bool sanitizeSamples (float* samples, int numSamples) noexcept
{
    // NaN fails the comparison, so one branch-free pass finds every bad sample.
    int outOfRange = 0;
    for (int i = 0; i < numSamples; ++i)
        outOfRange |= ! (std::abs (samples[i]) <= maxInputMagnitude);

    if (outOfRange == 0)
        return true;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        if (! std::isfinite (x))
            samples[i] = 0.0f;
        else if (std::abs (x) > maxInputMagnitude)
            samples[i] = std::copysign (maxInputMagnitude, x);
    }

    return false;
}

// NaN and both infinities fail abs(x) <= FLT_MAX, so nonFinite ends at 1 if any sample is bad. An
// empty block counts as finite.
bool allFinite (const float* samples, int numSamples) noexcept
{
    int nonFinite = 0;
    for (int i = 0; i < numSamples; ++i)
        nonFinite |= ! (std::abs (samples[i]) <= std::numeric_limits<float>::max());
    return nonFinite == 0;
}

// Sets unity gains and empty rings, so a new engine has a defined hand-over state before any load.
TRDereverbEngine::TRDereverbEngine()
{
    resetHandOver();
}

TRDereverbEngine::~TRDereverbEngine()
{
    // Concrete engines stop the worker in their own destructor, before their
    // members go; this second call is then a no-op.
    stopWorker();
}

bool TRDereverbEngine::isModelLoaded() const  { return modelLoaded; }
bool TRDereverbEngine::isPrepared() const     { return prepared; }
int TRDereverbEngine::getLatencySamples() const { return 0; }

// The guard rejects zero, negative and NaN rates (NaN fails both comparisons) before the int cast.
// Example: 44100.004 yields 44100 and true; 44100.3 still writes 44100 into rate but returns
// false.
bool TRDereverbEngine::roundSampleRate (double sampleRate, int& rate) noexcept
{
    if (! (sampleRate > 0.0 && sampleRate < 1.0e9))
        return false;

    const double rounded = std::round (sampleRate);   // half away from zero
    rate = (int) rounded;
    return std::abs (sampleRate - rounded) <= 0.01;
}

// The worker is stopped before the parser replaces what runInference reads. Both flags drop, so
// prepare and process refuse the engine until finishLoad succeeds.
void TRDereverbEngine::beginLoad()
{
    stopWorker();
    prepared = false;
    modelLoaded = false;
}

// The model counts as loaded only if selectConfiguration accepts 48000 Hz; otherwise the engine is
// left unloaded.
bool TRDereverbEngine::finishLoad()
{
    modelLoaded = true;

    if (! selectConfiguration (48000))
    {
        modelLoaded = false;
        return false;
    }

    reset();
    return true;
}

// Stopping the worker and clearing prepared first means any early return leaves the engine
// unprepared rather than half-configured.
bool TRDereverbEngine::prepare (double sampleRate, int /*maximumBlockSize*/)
{
    stopWorker();
    prepared = false;

    int rate = 0;
    if (! modelLoaded || ! roundSampleRate (sampleRate, rate) || ! selectConfiguration (rate))
        return false;

    fftConfig.reset();
    try
    {
        // The plan takes the frameSize just set by selectConfiguration. A bad_alloc here or in the
        // warming transform makes prepare fail with no plan.
        fftConfig = std::make_unique<kissfft<float>> ((size_t) frameSize, false);

        // The first transform sizes the plan's scratch; later ones allocate nothing.
        std::vector<kiss_fft_cpx> zeros ((size_t) frameSize, kiss_fft_cpx { 0.0f, 0.0f }), spectrum (zeros);
        forwardFft (zeros.data(), spectrum.data());
    }
    catch (const std::bad_alloc&)
    {
        fftConfig.reset();
        return false;
    }

    // warmUp runs before the worker exists, so it has the network state to itself.
    reset();
    warmUp();
    prepared = true;

    // If thread creation fails, workerStarted stays false and process takes the synchronous path.
    if (useWorkerThread && ! workerRunning.load())
        startWorker();

    return true;
}

void TRDereverbEngine::forwardFft (const kiss_fft_cpx* in, kiss_fft_cpx* out) const noexcept
{
    // The cast relies on both complex types being two floats laid out alike; the assert checks
    // only the size.
    static_assert (sizeof (kiss_fft_cpx) == sizeof (std::complex<float>));
    fftConfig->transform (reinterpret_cast<const std::complex<float>*> (in),
                          reinterpret_cast<std::complex<float>*> (out));
}

void TRDereverbEngine::reset()
{
    resetHandOver();
    resetEngineState();
}

// Slot indices 0 (shared), 1 (worker) and 2 (audio) keep the triple buffer's three slots distinct.
// A zero mask sequence is even, so readers see a stable mask, and stamps restart at 1 so that 0
// means nothing queued or applied.
void TRDereverbEngine::resetHandOver() noexcept
{
    std::fill (std::begin (analysisRing), std::end (analysisRing), 0.0f);
    analysisWritePos = 0;
    hopCounter = 0;

    for (auto& band : gainMask)
        band.store (1.0f, std::memory_order_relaxed);
    maskSequence.store (0, std::memory_order_release);

    for (auto& slot : frameSlots)
        std::fill (std::begin (slot), std::end (slot), 0.0f);
    std::fill (std::begin (frameStamps), std::end (frameStamps), uint64_t { 0 });
    frameReadIndex.store (0);
    frameWriteIndex.store (0);

    for (auto& slot : resultSlots)
        std::fill (std::begin (slot), std::end (slot), 0.0f);
    std::fill (std::begin (resultStamps), std::end (resultStamps), uint64_t { 0 });
    resultState.store (0);
    workerResultIndex = 1;
    audioResultIndex = 2;

    overrunCount.store (0);
    lagging = false;
    nextFrameStamp = 1;
    lastQueuedStamp = 0;
    appliedStamp = 0;
}

void TRDereverbEngine::conditionAnalysis (const float* in, float* out, int numSamples)
{
    std::copy (in, in + numSamples, out);
}

// Copies in at most two runs per wrap. Example with frameSize 1024, position 1000 and 50 samples:
// 24 go to the end, the position wraps to 0, then 26 go to the start and the position ends at 26.
void TRDereverbEngine::writeAnalysisRing (const float* samples, int numSamples) noexcept
{
    while (numSamples > 0)
    {
        const int run = std::min (numSamples, frameSize - analysisWritePos);
        std::copy (samples, samples + run, analysisRing + analysisWritePos);
        analysisWritePos = (analysisWritePos + run) % frameSize;
        samples += run;
        numSamples -= run;
    }
}

// analysisWritePos also marks the oldest sample, so the tail from there followed by the head gives
// the frame oldest first.
void TRDereverbEngine::buildFrame (float* frame) const noexcept
{
    const int older = frameSize - analysisWritePos;
    std::copy (analysisRing + analysisWritePos, analysisRing + frameSize, frame);
    std::copy (analysisRing, analysisRing + analysisWritePos, frame + older);
}

void TRDereverbEngine::process (float* samples, int numSamples)
{
    if (! prepared || fftConfig == nullptr || numSamples <= 0)
        return;

    sanitizeSamples (samples, numSamples);

    // Read once, so a block never mixes the threaded and synchronous paths.
    const bool threaded = workerStarted;
    // Fixed-size stack buffers, sized for the largest configuration, keep the audio path free of
    // allocation.
    float frame[maxFrameSize] = {};
    float result[maxResultSize] = {};
    float conditioned[maxFrameSize];

    // Filtering is deferred to runs between hops: the ring takes the raw (or
    // conditioned) input first, and each hop's gains start with the hop sample.
    int filterStart = 0;
    int position = 0;

    while (position < numSamples)
    {
        // Each run ends at the next hop boundary or at the block end. Example with hopSize 256,
        // hopCounter 200 and 100 samples: a 56-sample run completes a hop, and the other 44 go
        // towards the next.
        const int run = std::min (hopSize - hopCounter, numSamples - position);
        conditionAnalysis (samples + position, conditioned, run);
        writeAnalysisRing (conditioned, run);
        hopCounter += run;
        position += run;

        if (hopCounter == hopSize)
        {
            hopCounter = 0;
            // Samples before the hop sample are filtered with the old gains. The hop sample then
            // opens the next filter run, which uses the gains this hop applies.
            const int hopSample = position - 1;
            filterBlock (samples + filterStart, hopSample - filterStart);
            filterStart = hopSample;

            if (threaded)
                hopThreaded (frame);
            else
                hopSynchronous (frame, result);
        }
    }

    // The remainder is always at least one sample, because filterStart stops at the last hop
    // sample.
    filterBlock (samples + filterStart, numSamples - filterStart);

    // Bounded input keeps sound filters finite; should a filter still blow up, this
    // block is lost to silence and the next starts from clean filters.
    if (! allFinite (samples, numSamples))
    {
        resetFilterState();
        std::fill (samples, samples + numSamples, 0.0f);
    }
}

void TRDereverbEngine::hopThreaded (float* frame) noexcept
{
    // Bit 2 flags a fresh result. Exchanging in the audio slot's index hands that slot back, and
    // the low two bits of the old state name the fresh slot.
    if ((resultState.load() & 4) != 0)
    {
        const int32_t previous = resultState.exchange (audioResultIndex);
        audioResultIndex = previous & 3;
        const uint64_t stamp = resultStamps[audioResultIndex];
        applyResult (resultSlots[audioResultIndex]);
        appliedStamp = stamp;
    }

    // True while a queued frame has not yet returned as an applied result.
    lagging = appliedStamp < lastQueuedStamp;

    buildFrame (frame);
    const uint64_t stamp = nextFrameStamp++;

    const uint32_t writeIndex = frameWriteIndex.load (std::memory_order_relaxed);
    const uint32_t nextWrite = (writeIndex + 1) & (numFrameSlots - 1);

    // One slot always stays empty so that a full ring and an empty ring differ; at most seven
    // frames wait. A frame that finds the ring full is dropped and counted, and workerLoop reports
    // the drop.
    if (nextWrite == frameReadIndex.load (std::memory_order_acquire))
    {
        overrunCount.fetch_add (1);
        return;
    }

    // The slot is filled and stamped before the index store publishes it to the worker.
    std::copy (frame, frame + std::min (frameSize, maxFrameSize), frameSlots[writeIndex]);
    frameStamps[writeIndex] = stamp;
    frameWriteIndex.store (nextWrite);   // sequentially consistent: the worker's check after arming must see it
    lastQueuedStamp = stamp;
    workerWake.wake();
}

void TRDereverbEngine::hopSynchronous (float* frame, float* result) noexcept
{
    buildFrame (frame);
    runCheckedInference (frame, result);
    applyResult (result);
}

void TRDereverbEngine::runCheckedInference (const float* frame, float* result) noexcept
{
    runInference (frame, result);

    // applyResult clamps whatever a result holds, but recurrent state that went
    // non-finite would stay so for good: the network then starts afresh.
    if (! isNetworkStateFinite())
        resetNetworkState();
}

// Set before the thread exists, so workerLoop's first check sees it true.
void TRDereverbEngine::startWorker()
{
    workerRunning.store (true);

    try
    {
        workerThread = std::thread ([this] { workerLoop(); });
        workerStarted = true;
    }
    catch (const std::system_error&)
    {
        // No worker: the engine stays prepared and runs the synchronous path.
        workerRunning.store (false);
    }
}

void TRDereverbEngine::stopWorker()
{
    workerStarted = false;

    // The exchange makes a second call a no-op. The wake is needed because an idle worker sleeps
    // and only rechecks workerRunning once woken.
    if (workerRunning.exchange (false) && workerThread.joinable())
    {
        workerWake.wake();
        workerThread.join();
    }
}

void TRDereverbEngine::workerLoop()
{
    const ScopedFlushDenormals noDenormals;
    raiseCurrentThreadPriority();
    nameCurrentThread ("tavrisen-worker");

    float result[maxResultSize] = {};
    uint64_t lastSeen = 0;

    while (workerRunning.load())
    {
        const uint32_t readIndex = frameReadIndex.load (std::memory_order_relaxed);

        if (readIndex == frameWriteIndex.load (std::memory_order_acquire))
        {
            // Sleeps until the next frame or stopWorker wakes it: an idle worker costs nothing.
            workerWake.sleepUnless ([&] { return readIndex != frameWriteIndex.load() || ! workerRunning.load(); });
            continue;
        }

        // The stamp is read before the slot is released, while the audio thread cannot yet reuse
        // it.
        const uint64_t stamp = frameStamps[readIndex];
        runCheckedInference (frameSlots[readIndex], result);
        // The slot is released only after inference has read the frame, so the audio thread cannot
        // overwrite a frame in use.
        frameReadIndex.store ((readIndex + 1) & (numFrameSlots - 1), std::memory_order_release);

        std::copy (result, result + resultSize, resultSlots[workerResultIndex]);
        resultStamps[workerResultIndex] = stamp;
        // Publishing stores the filled slot's index with bit 2 set and takes back whichever slot
        // was shared. Worker and audio thread therefore never hold the same slot.
        workerResultIndex = resultState.exchange (workerResultIndex | 4) & 3;

        // Drops are counted on the audio thread but reported here, so onOverrun runs off the audio
        // thread. It receives the drops since the last report and the running total.
        const uint64_t total = overrunCount.load();
        if (total != lastSeen)
        {
            if (onOverrun)
                onOverrun (total - lastSeen, total);
            lastSeen = total;
        }
    }
}

// The plain load and store rely on a single writer: applyResult, which calls this, runs on the
// thread that calls process in both paths.
void TRDereverbEngine::beginMaskWrite() noexcept
{
    // Each band is a release store, so a reader that sees a new band value also sees
    // the odd counter stored before it; no fence needed.
    maskSequence.store (maskSequence.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void TRDereverbEngine::endMaskWrite() noexcept
{
    maskSequence.store (maskSequence.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Retries until both counter reads match and are even, meaning no write was under way or began
// during the copy. Example: before is 6, a write finishes at 8, after is 8, so it retries. The
// returned even counter advances by 2 per completed mask write.
int TRDereverbEngine::copyGainMask (float* dest) const
{
    const int numBands = getNumMaskBands();

    for (;;)
    {
        const int32_t before = maskSequence.load (std::memory_order_acquire);

        // Acquire loads keep the second counter read after the copy.
        for (int band = 0; band < numBands; ++band)
            dest[band] = gainMask[band].load (std::memory_order_acquire);

        const int32_t after = maskSequence.load (std::memory_order_relaxed);

        if (before == after && (before & 1) == 0)
            return before;
    }
}

} // namespace nre
