#pragma once

#include "TRDereverbEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/** The engine for a model choice: Lite for 1, Full for every other value. Fresh, nothing loaded. */
std::unique_ptr<nre::TRDereverbEngine> createDereverbEngine (int model);

/** One instance of the effect: a mono processor running one dereverberation engine,
    with the "bypass" and "isolation" parameters, model switching, the nine-byte state,
    and what the user interface reads: peaks, the input snapshot, the gain mask and
    the names of the device channels the instance is wired to.
*/
class TRAudioProcessor : public juce::AudioProcessor,
                         public juce::ChangeBroadcaster
{
public:
    /** 0 Full, 1 Lite; every other value means Full. */
    using Model = int;
    static constexpr Model fullModel = 0;
    static constexpr Model liteModel = 1;

    static constexpr int snapshotSize = 2048;
    static constexpr int stateSize = 9;
    static constexpr int maxMaskBands = nre::TRDereverbEngine::maxMaskBands;

    explicit TRAudioProcessor (int model);
    ~TRAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Switches to the model, keeping the audio running; true when the processor
        runs the requested model afterwards. A failed switch keeps the old engine. */
    bool setModel (int model, bool notifyHost);
    bool setModel (int model);
    static juce::String getModelName (int model);

    /** The last 2048 input samples, oldest first; returns the snapshot's sequence value. */
    uint32_t readInputSnapshot (float* destination) const;

    void copyGainMask (float* destination) const;
    int getNumMaskBands() const;
    float getBandCentreHz (int band) const;

    /** The band count, band centres (Hz) and current gain mask, copied together under one
        engine-lock acquisition, so a display paints a consistent picture from its copy and
        never holds up the audio thread while it draws. Copies at most capacity bands into
        each array and returns how many it copied. */
    int copyMaskBands (float* gains, float* centresHz, int capacity) const;
    uint64_t getEngineOverrunCount() const;
    bool isEngineLagging() const;

    void setRoutingNames (juce::String inputName, juce::String outputName);
    juce::String getRoutingName (bool isInput) const;

    /** Whether the host named a device channel for that side; getRoutingName falls back to
        the bus name when it has not. */
    bool hasRoutingName (bool isInput) const;

    std::atomic<int32_t> currentModel { 0 };
    juce::AudioParameterBool* bypass = nullptr;
    juce::AudioParameterFloat* amount = nullptr;
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

private:
    float clampedAmount() const noexcept;
    void publishInputSnapshot() noexcept;

    juce::CriticalSection modelSwitchLock;
    std::atomic<bool> modelSwitchInProgress { false };
    juce::CriticalSection engineLock;
    std::unique_ptr<nre::TRDereverbEngine> engine;
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;

    juce::String inputRoutingName;
    juce::String outputRoutingName;

    float inputHistory[snapshotSize] = {};
    int32_t inputHistoryWriteIndex = 0;
    std::atomic<uint32_t> inputSnapshotSequence { 0 };
    std::atomic<float> inputSnapshot[snapshotSize];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRAudioProcessor)
};
