/*
 * Builds the editor's controls, lays them out, and keeps them in step with the processor in both
 * directions. The constructor wires each control. The knob and the switch go through parameter
 * attachments. The model box goes through setModel. The routing labels and the box are refreshed
 * from the processor's change broadcasts once the editor registers as a listener. resized places
 * every child from the current size with chains of jmin steps, so no size goes negative in a small
 * window. The destructor undoes the listener and look-and-feel registrations before the members
 * they point at are destroyed.
 */
#include "TREditor.h"
#include "TRAboutWindow.h"
#include "TRAudioProcessor.h"
#include "TRColours.h"
#include "TRIcons.h"
#include "TRRoutingText.h"

namespace
{
    constexpr int editorWidth = 420;
    constexpr int editorHeight = 380;
    constexpr int tooltipDelayMs = 700;
    // updateRoutingLabels measures against this same width and a 14 px height, so the two must
    // stay in step with resized.
    constexpr int routingLabelWidth = 88;

    // Shows the normalised amount as whole percent: 0.5 shows as "50 %".
    juce::String amountToText (double value)
    {
        // roundToInt rounds a half to the even integer: 0.125 shows as 12 %.
        return juce::String (juce::roundToInt ((float) value * 100.0f)) + " %";
    }

    // Keeps only digits and dots, so "12.5 %" gives 12.5 / 100 = 0.125; text with no digits gives
    // 0.
    double textToAmount (const juce::String& text)
    {
        return text.retainCharacters ("0123456789.").getDoubleValue() / 100.0;
    }
}

// The attachments are built after the slider and toggle because they are declared after them. The
// bypass lambda maps a parameter value below 0.5 to an engaged (on) toggle, and it does so without
// firing onClick.
TREditor::TREditor (TRAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      inputMeter (p, true),
      outputMeter (p, false),
      aboutButton ({}),
      bypassAttachment (*p.bypass,
                        [this] (float value) { bypassToggle.setToggleState (value < 0.5f, juce::dontSendNotification); },
                        nullptr),
      amountAttachment (*p.amount, amountSlider)
{
    // Children use this look-and-feel unless they set their own; the destructor must clear it
    // before the member is destroyed.
    setLookAndFeel (&lookAndFeel);

    // Tooltips need a TooltipWindow; this one belongs to the editor and waits 700 ms.
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);

    for (auto* child : std::initializer_list<juce::Component*> { &inputMeter, &outputMeter, &inputRoutingLabel, &outputRoutingLabel,
                                                                 &modelBox, &amountSlider, &wordmark, &aboutButton, &bypassToggle })
        addAndMakeVisible (child);

    // onlyReduceInSize never enlarges the image: at the default size the 900 x 300 wordmark fits
    // the 364 x 55 box at about 165 x 55, centred.
    wordmark.setImage (TRIcons::loadWordmark(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);

    const auto modelText = juce::translate ("Model");
    modelBox.setTitle (modelText);
    modelBox.setTooltip (modelText);
    modelBox.setTextWhenNothingSelected (modelText);
    modelBox.addItem (juce::translate ("Full"), fullItemId);
    modelBox.addItem (juce::translate ("Lite"), liteItemId);
    modelBox.onChange = [this] { handleModelChange(); };
    // onChange is already set, but selectModelItem selects without notification, so the initial
    // selection never calls setModel.
    selectModelItem();

    amountSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // true makes the 86 x 28 value box read-only.
    amountSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 86, 28);
    amountSlider.textFromValueFunction = amountToText;
    amountSlider.valueFromTextFunction = textToAmount;
    amountSlider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (TRColours::accent));
    amountSlider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (TRColours::outlineGrey));
    amountSlider.setColour (juce::Slider::thumbColourId, juce::Colour (TRColours::lightText));
    amountSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (TRColours::lightText));
    amountSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    amountSlider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    // The attachment set the slider's value before amountToText was installed, so the box text is
    // redrawn with it now.
    amountSlider.updateText();

    aboutButton.setTooltip (juce::translate ("About"));
    aboutButton.setContentInset (2);
    // create gives null for a missing or unparseable glyph; the button then has no icon.
    if (auto icon = TRIcons::create (TRIcons::infoLg))
        aboutButton.setIcon (std::move (icon));
    aboutButton.onClick = [this] { showAboutWindow (this); };

    // On means engaged; one click is one complete change gesture of "bypass".
    bypassToggle.onClick = [this] { bypassAttachment.setValueAsCompleteGesture (bypassToggle.getToggleState() ? 0.0f : 1.0f); };
    // Pushes the current bypass value through the lambda: a value of 1 leaves the toggle off, and
    // a click then sends 0 (engaged).
    bypassAttachment.sendInitialUpdate();

    for (auto* label : { &inputRoutingLabel, &outputRoutingLabel })
    {
        label->setJustificationType (juce::Justification::centred);
        label->setFont (juce::Font (10.0f, juce::Font::plain));
        label->setMinimumHorizontalScale (0.75f);
        label->setColour (juce::Label::textColourId, juce::Colour (TRColours::greyText));
        // Labels ignore the mouse at first; updateRoutingLabels lets one take hits only when it
        // needs a tooltip.
        label->setInterceptsMouseClicks (false, false);
    }
    updateRoutingLabels();

    // Registered only after every control is set up, because a broadcast calls updateRoutingLabels
    // and selectModelItem.
    processor.addChangeListener (this);

    // The wordmark's box overlaps the labels' row.
    inputRoutingLabel.toFront (false);
    outputRoutingLabel.toFront (false);

    setSize (editorWidth, editorHeight);
}

TREditor::~TREditor()
{
    // Unregistered first so that no broadcast reaches an editor whose members are going away.
    processor.removeChangeListener (this);
    setLookAndFeel (nullptr);
    tooltipWindow.reset();
}

void TREditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (TRColours::background));
}

void TREditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // The content area is the editor less 28 px each side and 10 px top and bottom, never
    // negative: 364 x 360 at 420 x 380.
    const int contentW = juce::jmax (0, w - 56);
    const int contentH = juce::jmax (0, h - 20);

    // The bottom bypass strip is taken first, 34 px or all the height if less, with the 230 x 30
    // switch centred in it: x 95, y 338 at the default size.
    const int strip = juce::jmin (34, contentH);
    bypassToggle.setBounds (28 + (contentW - 230) / 2, 10 + contentH - strip + (strip - 30) / 2, 230, 30);

    const int rest = contentH - strip;
    // The rest goes in order to gap, label, gap and meter, each capped by what is left, so a short
    // window loses meter height first: 326 px gives 12, 14, 4 and a 296 px meter from y 28.
    const int gapBelow = juce::jmin (12, rest);
    const int labelH = juce::jmin (14, rest - gapBelow);
    const int gapAbove = juce::jmin (4, rest - gapBelow - labelH);
    const int meterH = rest - gapBelow - labelH - gapAbove;
    const int meterY = 10 + labelH + gapAbove;

    // Widths follow the same pattern across: meter 54, gap 20, meter 54, gap 20, and the centre
    // column keeps the remainder, 216 px at the default width.
    const int inputW = juce::jmin (54, contentW);
    inputMeter.setBounds (28, meterY, inputW, meterH);
    inputRoutingLabel.setBounds (1, 10, routingLabelWidth, labelH);

    const int gapLeft = juce::jmin (20, contentW - inputW);
    const int outputW = juce::jmin (54, contentW - inputW - gapLeft);
    outputMeter.setBounds (28 + contentW - outputW, meterY, outputW, meterH);
    // At the default width the label starts at x 331, 7 px left of the output meter at 338.
    outputRoutingLabel.setBounds (contentW - outputW + 21, 10, routingLabelWidth, labelH);

    const int gapRight = juce::jmin (20, contentW - inputW - gapLeft - outputW);
    const int centreW = contentW - inputW - gapLeft - outputW - gapRight;

    wordmark.setBounds (28, 10, w - 56, 55);
    modelBox.setBounds ((w - 120) / 2, 68, 120, 26);
    aboutButton.setBounds (w - 30, h - 30, 20, 20);

    // The knob is square, at most 220, the centre width, or the meter height less 22, and never
    // below 0: min (220, 216, 274) = 216 at the default size, placed at 102, 98.
    const int knob = juce::jmax (0, juce::jmin (220, centreW, meterH - 22));
    amountSlider.setBounds (28 + inputW + gapLeft + (centreW - knob) / 2, meterY + 30 + (meterH - knob) / 2, knob, knob);
}

void TREditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only the processor's broadcasts count; each one refreshes both the labels and the model box.
    if (source != &processor)
        return;

    updateRoutingLabels();
    selectModelItem();
}

void TREditor::updateRoutingLabels()
{
    for (const bool isInput : { true, false })
    {
        auto& label = isInput ? inputRoutingLabel : outputRoutingLabel;
        // The meter's caption names the side: a label that repeated it would say it twice.
        const auto name = processor.hasRoutingName (isInput) ? processor.getRoutingName (isInput) : juce::String();
        const auto shown = TRRoutingText::shorten (name);
        // Setting the text only when it differs avoids a repaint on every broadcast.
        if (label.getText() != shown)
            label.setText (shown, juce::dontSendNotification);

        // Shortened or squeezed: the whole name on hover, for which the label must be hit.
        const float room = (float) label.getBorderSize().subtractedFrom (juce::Rectangle<int> (routingLabelWidth, 14)).getWidth();
        // The tooltip is dropped only when shorten left the name as it is and the name fits the
        // label's inner width at its font; an empty name counts as whole.
        const bool whole = shown == name && label.getFont().getStringWidthFloat (shown) <= room;
        label.setTooltip (whole ? juce::String() : name);
        label.setInterceptsMouseClicks (! whole, false);
    }
}

void TREditor::selectModelItem()
{
    // Any model other than liteModel shows as Full.
    const int id = processor.currentModel.load() == TRAudioProcessor::liteModel ? liteItemId : fullItemId;
    // Selecting without notification keeps this from calling handleModelChange.
    if (modelBox.getSelectedId() != id)
        modelBox.setSelectedId (id, juce::dontSendNotification);
}

void TREditor::handleModelChange()
{
    const int requested = modelBox.getSelectedId() == liteItemId ? TRAudioProcessor::liteModel : TRAudioProcessor::fullModel;
    // setModel reports whether the switch happened; on false the box is set back to the model in
    // use, without another onChange.
    if (! processor.setModel (requested, true))
        selectModelItem();   // the old engine stays: show the model really in use
}
