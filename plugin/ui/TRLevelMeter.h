#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TRAudioProcessor;

/** A vertical peak meter on one side of a processor: instant rise, limited fall and a
    held peak, in green, yellow and red zones on a compressed decibel scale.
    Message thread only; the peak itself is read without a lock.
*/
class TRLevelMeter : public juce::Component,
                     public juce::Timer
{
public:
    static constexpr float floorDb = -60.0f;
    static constexpr int holdTicksAfterPeak = 48;
    static constexpr float levelFallPerTick = 0.625f;
    static constexpr float peakFallPerTick = 0.875f;
    static constexpr int tickIntervalMs = 16;
    /** While the bar and its peak rest on the floor a tick changes nothing, so the meter looks
        less often: a sound shows within this time instead of within one tick. */
    static constexpr int restingTickIntervalMs = 48;

    TRLevelMeter (TRAudioProcessor& processor, bool isInput);
    ~TRLevelMeter() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    static juce::Colour levelColour (float db);

    /** y of a level inside the bar: 0 dB at its top, -60 dB at its bottom, -18 dB at mid height. */
    static float dbToY (float db, juce::Rectangle<float> bar);

    /** The bar rectangle the current size gives. */
    juce::Rectangle<int> getBarBounds() const;

    float getLevelDb() const noexcept  { return levelDb; }
    float getPeakDb() const noexcept   { return peakDb; }

private:
    TRAudioProcessor& processor;
    const bool isInput;
    float levelDb = floorDb;
    float peakDb = floorDb;
    int holdTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRLevelMeter)
};
