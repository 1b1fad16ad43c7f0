/*
 * Exercises the hand-over logic of TRDereverbEngine (how process gathers frames, runs inference
 * inline or on a worker thread, applies results and publishes the gain mask) through a small
 * TestEngine whose own steps are trivial and observable. The Feeder pushes the running sample
 * numbers 1, 2, 3 and so on, so the last sample of a frame, which TestEngine returns as its
 * result, tells which hop produced it. Threaded tests stall inference with an atomic flag, wait on
 * counters with waitFor, and sleep with settle before reading what the worker handed back.
 */
#include "TRDereverbEngine.h"
#include "AllocationCounter.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

/** An engine whose own steps the test controls. Its inference can be stalled,
    counts its calls and returns the frame's last sample, which the tests feed
    as the running sample number, so a result names the hop it came from. */
class TestEngine : public nre::TRDereverbEngine
{
public:
    static constexpr int bands = 4;

    TestEngine (int frame = 8, int hop = 4) : testFrameSize (frame), testHopSize (hop)
    {
        // runInference writes two floats per result.
        resultSize = 2;
        // Reserved so that pushing results and frames during a test does not allocate, as
        // ProcessAllocatesNothing requires.
        applied.reserve (4096);
        frames.reserve (4096);
    }

    // The worker calls back into this object's members, so it is stopped here, before those
    // members are destroyed.
    ~TestEngine() override { stopWorker(); }

    using TRDereverbEngine::stopWorker;

    bool loadModel (const void*, size_t) override
    {
        // The model bytes are ignored; only the base class's load steps run.
        beginLoad();
        return finishLoad();
    }

    // Accepts 48000 within 0.01, so 48000.0099 passes, 48000.02 fails, and NaN fails because the
    // comparison is false.
    bool supportsSampleRate (double rate) const override  { return std::abs (rate - 48000.0) < 0.01; }
    int getNumMaskBands() const override                   { return bands; }
    float getBandCentreHz (int band) const override        { return (float) band * 1000.0f; }

    std::atomic<bool> stall { false };
    std::atomic<bool> insideInference { false };
    std::atomic<int> inferenceCalls { 0 };
    std::atomic<int> finishedCalls { 0 };
    std::vector<float> applied;                  // result[0] of every applied result
    std::vector<std::vector<float>> frames;      // every frame seen (synchronous tests)
    bool recordFrames = false;
    float gain = 1.0f;

protected:
    bool selectConfiguration (int rate) override
    {
        if (rate != 48000)
            return false;
        frameSize = testFrameSize;
        hopSize = testHopSize;
        return true;
    }

    // After a reset, samples pass unchanged until the next result is applied.
    void resetEngineState() override { gain = 1.0f; }

    // Spins in 100 microsecond sleeps while stall is set; insideInference lets a test see that the
    // call has begun before it queues more frames.
    void runInference (const float* frame, float* result) override
    {
        ++inferenceCalls;
        insideInference = true;
        while (stall.load())
            std::this_thread::sleep_for (100us);
        insideInference = false;

        if (recordFrames)
            frames.emplace_back (frame, frame + frameSize);

        // result[0] is the frame's last sample, which is its hop's sample number; result[1] is the
        // call count.
        result[0] = frame[frameSize - 1];
        result[1] = (float) inferenceCalls.load();
        ++finishedCalls;
    }

    // Every band gets the same value between beginMaskWrite and endMaskWrite, so a copy that mixes
    // two writes shows unequal bands.
    void applyResult (const float* result) override
    {
        applied.push_back (result[0]);
        gain = 2.0f;

        beginMaskWrite();
        for (int band = 0; band < bands; ++band)
            writeMaskBand (band, result[0]);
        endMaskWrite();
    }

    void filterBlock (float* samples, int numSamples) override
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] *= gain;
    }

private:
    int testFrameSize, testHopSize;
};

/** Feeds the running sample number 1, 2, 3, ... in blocks. */
struct Feeder
{
    explicit Feeder (nre::TRDereverbEngine& e) : engine (e) {}

    void hops (int numHops, int hopSize)  { samples (numHops * hopSize); }

    // The default block size is large enough that most calls send a single block.
    void samples (int count, int blockSize = 1 << 30)
    {
        while (count > 0)
        {
            const int n = std::min (count, blockSize);
            std::vector<float> block ((size_t) n);
            for (auto& s : block)
                s = (float) ++next;
            engine.process (block.data(), n);
            count -= n;
        }
    }

    // A failed assertion here returns only from waitFor, so the calling test goes on after the
    // failure is recorded.
    template <typename Predicate>
    static void waitFor (Predicate p)
    {
        ASSERT_TRUE (tavrisen::test::waitUntil (p));
    }

    nre::TRDereverbEngine& engine;
    int next = 0;
};

// Uses EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
// void.
std::unique_ptr<TestEngine> makePrepared (bool threaded, int frame = 8, int hop = 4)
{
    auto engine = std::make_unique<TestEngine> (frame, hop);
    engine->useWorkerThread = threaded;
    EXPECT_TRUE (engine->loadModel ("x", 1));
    EXPECT_TRUE (engine->prepare (48000.0, 512));
    return engine;
}

// Lets a finished inference reach the triple buffer: the hand-over follows the return.
void settle()  { std::this_thread::sleep_for (50ms); }

TEST (HandOver, UnpreparedEngineLeavesSamplesAlone)
{
    TestEngine engine;
    std::vector<float> samples { 0.5f, -0.25f, 1.0f, 0.0f, 0.125f };
    const auto original = samples;

    // Before loadModel, after loadModel without prepare, and after a prepare that fails, process
    // must leave the samples untouched.
    engine.process (samples.data(), (int) samples.size());
    EXPECT_EQ (samples, original);

    ASSERT_TRUE (engine.loadModel ("x", 1));
    engine.process (samples.data(), (int) samples.size());
    EXPECT_EQ (samples, original);

    EXPECT_FALSE (engine.prepare (44100.0, 512));
    engine.process (samples.data(), (int) samples.size());
    EXPECT_EQ (samples, original);
    EXPECT_EQ (engine.getLatencySamples(), 0);
}

TEST (HandOver, PrepareRoundsTheRateWithinOneHundredth)
{
    struct Case { double rate; bool accepted; };
    for (auto c : { Case { 48000.0, true }, Case { 48000.005, true }, Case { 47999.991, true },
                    Case { 48000.0099, true }, Case { 48000.02, false }, Case { 44100.0, false },
                    Case { -48000.0, false }, Case { std::nan (""), false } })
    {
        TestEngine engine;
        ASSERT_TRUE (engine.loadModel ("x", 1));
        EXPECT_EQ (engine.prepare (c.rate, 256), c.accepted) << c.rate;
        EXPECT_EQ (engine.isPrepared(), c.accepted) << c.rate;
    }
}

// Three hops give three mask writes; the counter goes up twice per write, so it reads 6, and the
// last hop's sample number is 12.
TEST (HandOver, ResetPublishesUnityMaskWithCounterZero)
{
    auto engine = makePrepared (false);
    Feeder feed (*engine);
    feed.hops (3, 4);

    float mask[TestEngine::bands];
    EXPECT_EQ (engine->copyGainMask (mask), 6);
    EXPECT_EQ (mask[0], 12.0f);

    engine->reset();
    EXPECT_EQ (engine->copyGainMask (mask), 0);
    for (float m : mask)
        EXPECT_EQ (m, 1.0f);
}

TEST (HandOver, SynchronousFramesAreTheLastFrameSizeSamplesAcrossBlocks)
{
    auto engine = makePrepared (false, 8, 4);
    engine->recordFrames = true;
    Feeder feed (*engine);
    // The 14 samples complete hops at samples 4, 8 and 12; each frame is the last 8 samples,
    // zero-padded before sample 1, and samples 13 and 14 are left waiting for the next hop.
    feed.samples (3 * 4 + 2, 3);   // blocks of 3 never line up with the hop of 4

    ASSERT_EQ (engine->frames.size(), 3u);
    const std::vector<float> expected[] = { { 0, 0, 0, 0, 1, 2, 3, 4 },
                                            { 1, 2, 3, 4, 5, 6, 7, 8 },
                                            { 5, 6, 7, 8, 9, 10, 11, 12 } };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (engine->frames[i], expected[i]) << "frame " << i;

    EXPECT_EQ (engine->overrunCount.load(), 0u);
    EXPECT_FALSE (engine->lagging);
}

TEST (HandOver, NewGainsStartWithTheHopSample)
{
    auto engine = makePrepared (false, 8, 4);
    std::vector<float> block (6, 1.0f);
    engine->process (block.data(), 6);

    // Samples 1 to 3 precede the first hop; the 4th is the hop sample.
    EXPECT_EQ (block, (std::vector<float> { 1, 1, 1, 2, 2, 2 }));
}

// 500 hops give exactly 500 inference calls, and no worker is started.
TEST (HandOver, SynchronousPathLeavesCountersAloneUnderLoad)
{
    auto engine = makePrepared (false);
    Feeder feed (*engine);
    feed.hops (500, 4);

    EXPECT_EQ (engine->inferenceCalls.load(), 500);
    EXPECT_EQ (engine->overrunCount.load(), 0u);
    EXPECT_FALSE (engine->lagging);
    EXPECT_FALSE (engine->isWorkerRunning());
}

// The first frame is under inference and six more fill the queue; each further hop then adds one
// to the overrun count, and onOverrun is called only once the worker runs again, with 5 new and 5
// in total.
TEST (HandOver, StalledWorkerQueuesSevenFramesThenDropsOnePerHop)
{
    auto engine = makePrepared (true);
    std::atomic<int> reports { 0 };
    uint64_t reportedNew = 0, reportedTotal = 0;
    engine->onOverrun = [&] (uint64_t n, uint64_t total) { reportedNew = n; reportedTotal = total; ++reports; };

    engine->stall = true;
    Feeder feed (*engine);
    feed.hops (1, 4);
    Feeder::waitFor ([&] { return engine->insideInference.load(); });

    feed.hops (6, 4);   // frames 2..7 join the one under inference
    EXPECT_EQ (engine->overrunCount.load(), 0u);
    EXPECT_TRUE (engine->lagging);

    for (uint64_t expected = 1; expected <= 5; ++expected)
    {
        feed.hops (1, 4);
        EXPECT_EQ (engine->overrunCount.load(), expected);
    }
    EXPECT_EQ (reports.load(), 0);   // nothing is reported while the worker is stuck

    engine->stall = false;
    Feeder::waitFor ([&] { return reports.load() == 1; });
    EXPECT_EQ (reportedNew, 5u);
    EXPECT_EQ (reportedTotal, 5u);

    // One frame under inference plus six queued give seven finished calls; settling afterwards
    // shows that no second report follows.
    Feeder::waitFor ([&] { return engine->finishedCalls.load() == 7; });
    settle();
    EXPECT_EQ (reports.load(), 1);
}

TEST (HandOver, NewestResultWinsAndAppliedStampJumps)
{
    auto engine = makePrepared (true);
    Feeder feed (*engine);

    engine->stall = true;
    feed.hops (1, 4);                                   // queues stamp 1
    Feeder::waitFor ([&] { return engine->insideInference.load(); });
    feed.hops (2, 4);                                   // stamps 2 and 3
    EXPECT_TRUE (engine->applied.empty());

    engine->stall = false;
    Feeder::waitFor ([&] { return engine->finishedCalls.load() == 3; });
    settle();

    // Three results came back, but the next hop applies only the one for hop 3.
    feed.hops (1, 4);                                   // takes only the newest result
    ASSERT_EQ (engine->applied.size(), 1u);
    EXPECT_EQ (engine->applied[0], 12.0f);              // frame of hop 3 ends with sample 12
    EXPECT_FALSE (engine->lagging);                     // stamp 3 applied, 3 was the last queued

    feed.hops (1, 4);                                   // stamp 4 is not back yet or is: either way
    // Five hops were fed in all, so the test waits for every frame to come back.
    Feeder::waitFor ([&] { return engine->finishedCalls.load() == 5; });
}

TEST (HandOver, LaggingAtTheSecondHopTellsWhetherTheFirstResultCameBack)
{
    {
        auto engine = makePrepared (true);
        Feeder feed (*engine);
        feed.hops (1, 4);
        Feeder::waitFor ([&] { return engine->finishedCalls.load() == 1; });
        settle();
        feed.hops (1, 4);
        EXPECT_FALSE (engine->lagging);
        ASSERT_EQ (engine->applied.size(), 1u);
        // The first frame ends with sample 4, so that is the value applied at the second hop.
        EXPECT_EQ (engine->applied[0], 4.0f);
    }
    {
        auto engine = makePrepared (true);
        engine->stall = true;
        Feeder feed (*engine);
        feed.hops (2, 4);
        EXPECT_TRUE (engine->lagging);
        EXPECT_TRUE (engine->applied.empty());
        // Clears the stall before the engine is destroyed, so the spinning inference call can
        // return.
        engine->stall = false;
    }
}

TEST (HandOver, StopWorkerIsIdempotentAndPrepareRestartsIt)
{
    // Stopping a worker that was never started is a no-op, even twice.
    TestEngine idle;
    idle.stopWorker();
    idle.stopWorker();

    auto engine = makePrepared (true);
    EXPECT_TRUE (engine->isWorkerRunning());
    engine->stopWorker();
    engine->stopWorker();
    EXPECT_FALSE (engine->isWorkerRunning());

    // Without a worker the prepared engine runs the synchronous path.
    Feeder feed (*engine);
    feed.hops (2, 4);
    EXPECT_EQ (engine->applied.size(), 2u);

    ASSERT_TRUE (engine->prepare (48000.0, 256));
    EXPECT_TRUE (engine->isWorkerRunning());
}

/** How often the worker thread of this process has gone to sleep (its voluntary context
    switches), or -1 when there is no such thread. */
long workerSleeps()
{
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::string name;
        std::getline (std::ifstream (task.path() / "comm"), name);
        if (name != "tavrisen-worker")
            continue;

        std::ifstream status (task.path() / "status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                return std::stol (line.substr (line.find (':') + 1));
    }
    return -1;
}

TEST (HandOver, TheWorkerSleepsUntilAFrameComes)
{
    auto engine = makePrepared (true);
    Feeder feed (*engine);
    feed.hops (1, 4);
    Feeder::waitFor ([&] { return engine->finishedCalls.load() == 1; });
    settle();

    // Bypassed, or the device stopped: no frames, and the worker stays asleep.
    const long idleStart = workerSleeps();
    ASSERT_GE (idleStart, 0) << "no thread named tavrisen-worker";
    std::this_thread::sleep_for (250ms);
    // While no frames arrive, the worker should sleep at most once more in 250 milliseconds,
    // rather than waking up on its own.
    EXPECT_LE (workerSleeps() - idleStart, 1);

    // One wake-up per frame, however long the wait for it.
    const long framesStart = workerSleeps();
    constexpr int numFrames = 10;
    for (int i = 0; i < numFrames; ++i)
    {
        feed.hops (1, 4);
        Feeder::waitFor ([&] { return engine->finishedCalls.load() == 2 + i; });
        std::this_thread::sleep_for (20ms);
    }
    // About one sleep per frame, with two to spare.
    EXPECT_LE (workerSleeps() - framesStart, numFrames + 2);
    EXPECT_EQ (engine->overrunCount.load(), 0u);
}

TEST (HandOver, DestroyingABusyEngineJoinsItsWorkerFirst)
{
    for (int round = 0; round < 20; ++round)
    {
        // A 64-sample frame with a 2-sample hop: 200 hops queue far more frames than the worker
        // can finish.
        auto engine = makePrepared (true, 64, 2);
        Feeder feed (*engine);
        feed.hops (200, 2);      // keeps the worker busy with a full ring
        // Here reset is unique_ptr's, which destroys the engine while its worker is still busy.
        engine.reset();          // sanitizers catch a worker that outlives its engine
    }
}

TEST (HandOver, ProcessAllocatesNothing)
{
    {
        // Confirms the counter is live: the one make_unique inside its scope must count as exactly
        // 1.
        tavrisen::test::ScopedAllocationCounter counter;
        auto probe = std::make_unique<int> (1);
        if (tavrisen::test::ScopedAllocationCounter::isAvailable())
            ASSERT_EQ (counter.count(), 1u) << "the allocation counter is not linked in";
    }

    for (bool threaded : { false, true })
    {
        // 20 blocks of 1000 samples at a 16-sample hop make 1250 hops, within the 4096 entries
        // reserved for applied results.
        auto engine = makePrepared (threaded, 64, 16);
        std::vector<float> block (1000, 0.25f);

        tavrisen::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 20; ++i)
            engine->process (block.data(), (int) block.size());
        if (tavrisen::test::ScopedAllocationCounter::isAvailable())
            EXPECT_EQ (counter.count(), 0u) << (threaded ? "threaded" : "synchronous");
    }
}

TEST (HandOver, MaskCopiesAreWholeUnderConcurrentWrites)
{
    // With a hop of 1, every sample writes the mask, 200000 writes in all.
    auto engine = makePrepared (false, 8, 1);   // a mask update on every sample
    std::atomic<bool> done { false };

    std::thread reader ([&] {
        float mask[TestEngine::bands];
        int copies = 0;
        // Keeps copying until the writer is done and at least 1000 copies were made; an odd
        // sequence number would mean a copy taken mid-write.
        while (! done.load() || copies < 1000)
        {
            const int sequence = engine->copyGainMask (mask);
            EXPECT_EQ (sequence % 2, 0);
            for (float m : mask)
                ASSERT_EQ (m, mask[0]) << "torn mask at sequence " << sequence;
            ++copies;
        }
    });

    Feeder feed (*engine);
    for (int i = 0; i < 200; ++i)
        feed.samples (1000);

    done = true;
    reader.join();
}

} // namespace
