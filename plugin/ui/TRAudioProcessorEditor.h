#pragma once

#include "TRGainMaskDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TRAudioProcessor;

/** The compact diagnostic editor: the gain-mask display above a "Bypass" box and an
    "Amount" slider. It draws with the default look and feel.
*/
class TRAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TRAudioProcessorEditor (TRAudioProcessor& processor);
    ~TRAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    TRGainMaskDisplay& getDisplay() noexcept  { return display; }

private:
    TRAudioProcessor& processor;
    TRGainMaskDisplay display;
    juce::ToggleButton bypassButton;
    juce::Slider amountSlider;
    juce::Label amountLabel;
    juce::ButtonParameterAttachment bypassAttachment;
    juce::SliderParameterAttachment amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRAudioProcessorEditor)
};
