#pragma once

#include "TRButton.h"
#include "TRLevelMeter.h"
#include "TRLookAndFeel.h"
#include "TRToggleButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TRAudioProcessor;

/** The effect's own editor: input and output meters with the channel names above them,
    and between them the wordmark, the "Model" box, the "Amount" knob and the engage /
    bypass switch; the about window opens from the corner button. It reads and writes the
    processor only, through parameter attachments, setModel and its change broadcasts.
*/
class TREditor : public juce::AudioProcessorEditor,
                 public juce::ChangeListener
{
public:
    static constexpr int fullItemId = 1;
    static constexpr int liteItemId = 2;

    explicit TREditor (TRAudioProcessor& processor);
    ~TREditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void updateRoutingLabels();
    void selectModelItem();

private:
    void handleModelChange();

    TRAudioProcessor& processor;
    TRLookAndFeel lookAndFeel { 15.0f, 15.0f };
    TRLevelMeter inputMeter;
    TRLevelMeter outputMeter;
    juce::Label inputRoutingLabel;
    juce::Label outputRoutingLabel;
    juce::ComboBox modelBox;
    juce::Slider amountSlider;
    juce::ImageComponent wordmark;
    TRButton aboutButton;
    TRToggleButton bypassToggle;
    juce::ParameterAttachment bypassAttachment;
    juce::SliderParameterAttachment amountAttachment;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TREditor)
};
