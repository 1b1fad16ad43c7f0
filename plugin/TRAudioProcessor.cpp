/*
 * Runs one dereverberation engine on a mono input and exposes peaks, an input snapshot and the
 * engine's gain mask to the user interface. Each block in processBlock goes through five steps:
 * the samples are sanitised, then recorded in a 2048-sample ring, then published as a snapshot
 * under a sequence counter, then either passed through or processed by the engine under
 * engineLock. setModel builds and prepares a replacement engine without holding engineLock, swaps
 * it in under that lock, and sets modelSwitchInProgress meanwhile so blocks pass through
 * untouched. The user-interface getters take engineLock briefly so the engine cannot be swapped or
 * freed under them. The saved state is 9 bytes: one for bypass, a float for amount, then an int
 * for the model.
 */
#include "TRAudioProcessor.h"
#include "TREditor.h"
#include "TFullDereverbEngine.h"
#include "TLiteDereverbEngine.h"
#include "TRModelContainer.h"

#include <cmath>

// Only an exact 1 gives Lite; 0, 2 or -1 all give Full.
std::unique_ptr<nre::TRDereverbEngine> createDereverbEngine (int model)
{
    if (model == TRAudioProcessor::liteModel)
        return std::make_unique<nre::TLiteDereverbEngine>();

    return std::make_unique<nre::TFullDereverbEngine>();
}

namespace
{
    // Folds every value but 1 into 0 (for example 7 becomes 0), so currentModel only ever holds 0
    // or 1 and comparisons with it stay exact.
    int normaliseModel (int model) noexcept
    {
        return model == TRAudioProcessor::liteModel ? TRAudioProcessor::liteModel
                                                    : TRAudioProcessor::fullModel;
    }

    // An empty block (numSamples 0) gives a peak of 0.
    float largestMagnitude (const float* samples, int numSamples) noexcept
    {
        float peak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::abs (samples[i]);
            if (magnitude > peak)   // a NaN never raises the peak
                peak = magnitude;
        }
        return peak;
    }

    // The host sees the 0 to 1.2 value as a percentage: 1.2 shows as "120", and typing "50" gives
    // 0.5.
    juce::AudioParameterFloatAttributes amountAttributes()
    {
        return juce::AudioParameterFloatAttributes()
            .withLabel ("%")
            .withStringFromValueFunction ([] (float value, int) { return juce::String (juce::roundToInt (value * 100.0f)); })
            .withValueFromStringFunction ([] (const juce::String& text) { return text.getFloatValue() / 100.0f; });
    }

    /** Clears a flag on every way out of a scope. */
    struct ScopedFlag
    {
        // The destructor clears the flag, so setModel's early failure returns also end the
        // pass-through state.
        explicit ScopedFlag (std::atomic<bool>& f) : flag (f)  { flag = true; }
        ~ScopedFlag()                                          { flag = false; }
        std::atomic<bool>& flag;
    };
}

// The model is normalised before the engine is built. The raw parameter pointers are kept before
// ownership passes to the processor through addParameter.
TRAudioProcessor::TRAudioProcessor (int model)
    : juce::AudioProcessor (BusesProperties()
                                .withInput (juce::translate ("Input"), juce::AudioChannelSet::mono(), true)
                                .withOutput (juce::translate ("Output"), juce::AudioChannelSet::mono(), true))
{
    currentModel = normaliseModel (model);
    engine = createDereverbEngine (currentModel);

    // Every snapshot slot starts at zero, so a reader before the first block gets silence.
    for (auto& sample : inputSnapshot)
        sample.store (0.0f, std::memory_order_relaxed);

    auto bypassParameter = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 },
                                                                       juce::translate ("Bypass"), false);
    auto amountParameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "isolation", 1 },
                                                                        juce::translate ("Amount"),
                                                                        juce::NormalisableRange<float> (0.0f, 1.2f),
                                                                        1.0f, amountAttributes());
    bypass = bypassParameter.get();
    amount = amountParameter.get();
    addParameter (bypassParameter.release());
    addParameter (amountParameter.release());

    engine->useWorkerThread = true;
    nre::loadEmbeddedModel (*engine, (nre::ModelChoice) currentModel.load());
}

TRAudioProcessor::~TRAudioProcessor() = default;

const juce::String TRAudioProcessor::getName() const  { return "Tavrisen"; }

// The rate and block size are kept so that setModel can prepare a replacement engine the same way.
// A failed prepare reports a latency of 0, and the host is told only when the value changes.
void TRAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumExpectedSamplesPerBlock;

    int latency = 0;
    {
        const juce::ScopedLock lock (engineLock);
        if (engine->prepare (sampleRate, maximumExpectedSamplesPerBlock))
            latency = engine->getLatencySamples();
    }

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void TRAudioProcessor::releaseResources() {}

// Keeps the engine's amount within 0 to 1.2 whatever the parameter returns.
float TRAudioProcessor::clampedAmount() const noexcept
{
    return juce::jlimit (0.0f, 1.2f, amount->get());
}

void TRAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Sanitising comes first, so the history, the peaks and the bypassed output all use the
    // cleaned samples. A buffer with no channels only resets the meters.
    const juce::ScopedNoDenormals noDenormals;

    if (buffer.getNumChannels() == 0)
    {
        inputPeak = 0.0f;
        outputPeak = 0.0f;
        return;
    }

    float* samples = buffer.getWritePointer (0);
    const int numSamples = buffer.getNumSamples();
    nre::sanitizeSamples (samples, numSamples);   // meters, snapshot and bypass never see NaN

    // snapshotSize is a power of two, so the mask wraps the index: 2047 + 1 becomes 0.
    for (int i = 0; i < numSamples; ++i)
    {
        inputHistory[inputHistoryWriteIndex] = samples[i];
        inputHistoryWriteIndex = (inputHistoryWriteIndex + 1) & (snapshotSize - 1);
    }
    inputPeak = largestMagnitude (samples, numSamples);

    // The snapshot is published on every block, bypassed ones included, so the display keeps
    // moving.
    publishInputSnapshot();

    // During a model switch the audio passes through as sanitised input, without waiting for
    // modelSwitchLock. The output peak then equals the input peak.
    if (bypass->get() || modelSwitchInProgress.load())
    {
        outputPeak = inputPeak.load();
        return;
    }

    {
        // The lock is held across process(), so setModel's swap and the user-interface getters
        // wait until the block is done.
        const juce::ScopedLock lock (engineLock);
        engine->amount = clampedAmount();
        engine->process (samples, numSamples);
    }

    outputPeak = largestMagnitude (samples, numSamples);
}

// Only the audio thread writes here. The counter is odd while the copy runs and even afterwards: 4
// becomes 5 during the copy, then 6.
void TRAudioProcessor::publishInputSnapshot() noexcept
{
    const uint32_t sequence = inputSnapshotSequence.load (std::memory_order_relaxed);
    inputSnapshotSequence.store (sequence + 1, std::memory_order_relaxed);

    // Release stores: a reader that sees a new sample also sees the odd counter.

    // Oldest first: the write index is where the oldest sample sits.
    const int oldest = inputHistoryWriteIndex;
    // With a write index of 100, slots 0 to 1947 take history[100..2047] and slots 1948 to 2047
    // take history[0..99].
    const int olderRun = snapshotSize - oldest;
    for (int i = 0; i < olderRun; ++i)
        inputSnapshot[i].store (inputHistory[oldest + i], std::memory_order_release);
    for (int i = 0; i < oldest; ++i)
        inputSnapshot[olderRun + i].store (inputHistory[i], std::memory_order_release);

    inputSnapshotSequence.store (sequence + 2, std::memory_order_release);
}

// Retries until the counter is even and the same before and after the copy, so a copy torn by a
// concurrent publish is thrown away. The even value returned lets a caller tell whether the
// snapshot is new since its last read.
uint32_t TRAudioProcessor::readInputSnapshot (float* destination) const
{
    for (;;)
    {
        const uint32_t before = inputSnapshotSequence.load (std::memory_order_acquire);
        for (int i = 0; i < snapshotSize; ++i)
            destination[i] = inputSnapshot[i].load (std::memory_order_acquire);
        const uint32_t after = inputSnapshotSequence.load (std::memory_order_relaxed);

        if (before == after && (before & 1) == 0)
            return after;
    }
}

double TRAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool TRAudioProcessor::acceptsMidi() const              { return false; }
bool TRAudioProcessor::producesMidi() const             { return false; }
bool TRAudioProcessor::hasEditor() const                { return true; }
int TRAudioProcessor::getNumPrograms()                  { return 1; }
int TRAudioProcessor::getCurrentProgram()               { return 0; }
void TRAudioProcessor::setCurrentProgram (int)          {}
const juce::String TRAudioProcessor::getProgramName (int) { return {}; }
void TRAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* TRAudioProcessor::createEditor()
{
    return new TREditor (*this);
}

bool TRAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
}

juce::String TRAudioProcessor::getModelName (int model)
{
    return juce::translate (normaliseModel (model) == liteModel ? "Lite" : "Full");
}

bool TRAudioProcessor::setModel (int model)
{
    return setModel (model, true);
}

// The first check avoids the lock when nothing changes. The second repeats it under
// modelSwitchLock, because another thread may have finished the same switch in between. A failure
// returns false before the swap, so the old engine keeps running.
bool TRAudioProcessor::setModel (int model, bool notifyHost)
{
    const int requested = normaliseModel (model);
    if (requested == currentModel.load())
        return true;

    const juce::ScopedLock switchLock (modelSwitchLock);
    if (requested == currentModel.load())
        return true;

    const ScopedFlag switching (modelSwitchInProgress);

    // Built, loaded and prepared off the engine lock: the audio thread cannot reach it yet.
    auto candidate = createDereverbEngine (requested);
    candidate->useWorkerThread = true;

    if (! nre::loadEmbeddedModel (*candidate, (nre::ModelChoice) requested))
        return false;

    // A candidate is prepared only if prepareToPlay has run. Otherwise it stays unprepared and
    // reports a latency of 0.
    if (preparedSampleRate > 0.0 && preparedBlockSize > 0
         && ! candidate->prepare (preparedSampleRate, preparedBlockSize))
        return false;

    candidate->amount = clampedAmount();
    const int latency = candidate->isPrepared() ? candidate->getLatencySamples() : 0;

    {
        const juce::ScopedLock lock (engineLock);
        // The swap and the model number change under one lock, so the audio thread sees either the
        // old pair or the new one.
        std::swap (engine, candidate);
        currentModel = requested;
    }

    candidate.reset();   // the old engine joins its worker here, outside the engine lock

    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // Change listeners hear of each successful switch. The host is left out when
    // setStateInformation calls this, because the host is then restoring state itself.
    sendChangeMessage();

    if (notifyHost)
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

    return true;
}

// The layout is 1 byte of bypass, a 4-byte float for amount and a 4-byte int for the model, 9
// bytes in all.
void TRAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream stream (destData, true);
    stream.writeByte (bypass->get() ? 1 : 0);
    stream.writeFloat (amount->get());
    stream.writeInt (currentModel.load());
}

void TRAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Five bytes are enough for bypass and amount. The model is read only when 4 more bytes
    // remain, so a 5-byte state leaves the model as it is. A parameter is set only when its value
    // differs, which spares the host needless notifications.
    if (data == nullptr || sizeInBytes < 5)
        return;

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);

    const bool on = stream.readByte() != 0;
    if (on != bypass->get())
        bypass->setValueNotifyingHost (on ? 1.0f : 0.0f);

    // A NaN would pass the range snapping and reach the engine: such a value is not applied.
    // An infinity counts as the bound it lies beyond; compared as it stands, it would
    // count as equal to every value.
    const auto& range = amount->getNormalisableRange();
    float value = stream.readFloat();
    if (std::isinf (value))
        value = value > 0.0f ? range.end : range.start;

    // snapToLegalValue clamps to 0 to 1.2, so a stored 1.5 becomes 1.2, which maps to 1.0
    // normalised.
    if (! std::isnan (value) && ! juce::approximatelyEqual (value, amount->get()))
        amount->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));

    if (stream.getNumBytesRemaining() >= 4)
        setModel (stream.readInt(), false);
}

// The mask getters lock engineLock only so that the engine cannot be swapped during the call. Each
// one briefly holds up processBlock.
void TRAudioProcessor::copyGainMask (float* destination) const
{
    const juce::ScopedLock lock (engineLock);
    engine->copyGainMask (destination);
}

int TRAudioProcessor::getNumMaskBands() const
{
    const juce::ScopedLock lock (engineLock);
    return engine->getNumMaskBands();
}

float TRAudioProcessor::getBandCentreHz (int band) const
{
    const juce::ScopedLock lock (engineLock);
    return engine->getBandCentreHz (band);
}

int TRAudioProcessor::copyMaskBands (float* gains, float* centresHz, int capacity) const
{
    float current[maxMaskBands];   // the engine writes all of its bands, whatever the caller holds

    const juce::ScopedLock lock (engineLock);
    // The band count is clamped to maxMaskBands so it stays within the local array. With 40 bands
    // and a capacity of 32, 32 are copied; a capacity of 0 or less copies none.
    const int numBands = juce::jlimit (0, maxMaskBands, engine->getNumMaskBands());
    engine->copyGainMask (current);

    const int copied = juce::jlimit (0, numBands, capacity);
    for (int band = 0; band < copied; ++band)
    {
        gains[band] = current[band];
        centresHz[band] = engine->getBandCentreHz (band);
    }
    return copied;
}

uint64_t TRAudioProcessor::getEngineOverrunCount() const
{
    const juce::ScopedLock lock (engineLock);
    // The counter is atomic, but the lock still keeps the engine alive while it is read.
    return engine->overrunCount.load();
}

bool TRAudioProcessor::isEngineLagging() const
{
    const juce::ScopedLock lock (engineLock);
    return engine->lagging;
}

// Broadcasts only when either name actually changes.
void TRAudioProcessor::setRoutingNames (juce::String inputName, juce::String outputName)
{
    if (inputName == inputRoutingName && outputName == outputRoutingName)
        return;

    inputRoutingName = std::move (inputName);
    outputRoutingName = std::move (outputName);
    sendChangeMessage();
}

bool TRAudioProcessor::hasRoutingName (bool isInput) const
{
    return (isInput ? inputRoutingName : outputRoutingName).isNotEmpty();
}

// Without a host-given name this falls back to the first bus's name, and to an empty string when
// there is no bus.
juce::String TRAudioProcessor::getRoutingName (bool isInput) const
{
    if (hasRoutingName (isInput))
        return isInput ? inputRoutingName : outputRoutingName;

    if (const auto* bus = getBus (isInput, 0))
        return bus->getName();

    return {};
}
