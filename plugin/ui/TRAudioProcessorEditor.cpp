/*
 * Shows the gain-mask display above a bottom row holding the Bypass box, the Amount label and the
 * slider. Two parameter attachments tie the processor's parameters to those controls. The
 * attachments are declared after the controls, so the controls already exist when the attachments
 * are built.
 */
#include "TRAudioProcessorEditor.h"
#include "TRAudioProcessor.h"
#include "TRColours.h"

TRAudioProcessorEditor::TRAudioProcessorEditor (TRAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      display (p),
      bypassButton (juce::translate ("Bypass")),
      bypassAttachment (*p.bypass, bypassButton),
      amountAttachment (*p.amount, amountSlider)
{
    addAndMakeVisible (display);
    addAndMakeVisible (bypassButton);

    amountSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    amountSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 22);
    addAndMakeVisible (amountSlider);

    amountLabel.setText (juce::translate ("Amount"), juce::dontSendNotification);
    amountLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (amountLabel);

    setSize (420, 380);
}

TRAudioProcessorEditor::~TRAudioProcessorEditor() = default;

void TRAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (TRColours::background));
}

// At 420 by 380 the content is 400 by 360. The row sits at y 336 and is 34 high, with the button
// at 90 wide, the label at 60 and the slider at 250. The display gets 326 − 8 = 318 in height, and
// every size shrinks toward 0 rather than going negative.
void TRAudioProcessorEditor::resized()
{
    constexpr int margin = 10;
    const int contentW = juce::jmax (0, getWidth() - 2 * margin);
    const int contentH = juce::jmax (0, getHeight() - 2 * margin);

    const int rowH = juce::jmin (34, contentH);
    const int rowY = margin + contentH - rowH;

    const int toggleW = juce::jmin (90, contentW);
    const int labelW = juce::jmin (60, contentW - toggleW);
    bypassButton.setBounds (margin, rowY, toggleW, rowH);
    amountLabel.setBounds (margin + toggleW, rowY, labelW, rowH);
    amountSlider.setBounds (margin + toggleW + labelW, rowY, contentW - toggleW - labelW, rowH);

    const int above = contentH - rowH;
    display.setBounds (margin, margin, contentW, above - juce::jmin (8, above));
}
