#pragma once

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class TRAudioProcessor;

/** A diagnostic view of one effect instance: the engine's current gain mask on a
    logarithmic frequency axis, over a slowly falling spectrum of the recent input.

    Each tick copies what it shows from the processor (the bands under one engine-lock
    acquisition, the input snapshot through its sequence lock); paint draws from those
    copies only and never calls the processor. Message thread only.
*/
class TRGainMaskDisplay : public juce::Component,
                          public juce::Timer
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr float lowestFrequencyHz = 50.0f;

    explicit TRGainMaskDisplay (TRAudioProcessor& processor);
    ~TRGainMaskDisplay() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    /** The spectrum part of a tick: snapshot, window, transform, smoothed levels. True when
        a level moved where the curve can show it. */
    bool updateSpectrum();

    /** x of a frequency for the bands copied at the last tick; 0 when they give no axis. */
    float frequencyToX (float hz) const;

    /** x of a frequency on a logarithmic axis from 50 Hz at 0 to topHz at width, clamped;
        0 when topHz is at or below 50 Hz, where the axis has no extent. */
    static float frequencyToX (float hz, float topHz, float width);
    float spectrumDbToY (float db) const;
    float maskDbToY (float db) const;

private:
    float topFrequencyHz() const;
    bool hasFrequencyAxis() const;

    TRAudioProcessor& processor;
    // Sized for the largest model: a model switch while the display is open must not overrun them.
    std::vector<float> mask;
    std::vector<float> bandCentresHz;
    // The next tick's copy, compared with what is shown before it replaces it.
    std::vector<float> nextMask;
    std::vector<float> nextBandCentresHz;
    int numBands = 0;
    bool bypassed = false;
    double sampleRate = 0.0;
    juce::dsp::FFT fft { fftOrder };
    std::vector<float> fftData;
    std::vector<float> window;
    std::vector<float> spectrumDb;
    float windowSum = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRGainMaskDisplay)
};
