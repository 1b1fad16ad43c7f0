/*
 * Draws one instance's row in the list and lets its routing be changed. update binds the row to an
 * instance index, listing channels in the input box and channels then stereo pairs in the output
 * box. The box handler turns the chosen IDs back into a channel and stereo flag for the host. A
 * timer polls the processor's meter peaks, overrun count and lag, holds the indicators for several
 * ticks and repaints only what changed. paint uses the same helpers that the timer compares.
 */
#include "TRInstanceRow.h"
#include "TRColours.h"
#include "TRRoutingText.h"

#include <cmath>

namespace
{
    constexpr float selectedAlpha = 0.72f;
    constexpr int labelWidth = 18;
    constexpr int numberX = 4;
    constexpr int numberMinWidth = 20;
    constexpr int infoX = 23;
    constexpr int infoGap = 3;
    // The number and info strip; resized starts the boxes just below it.
    constexpr int topStripHeight = 26;

    const juce::juce_wchar middleDot = 0x00b7;

    constexpr juce::uint32 ruleColour = 0x73a9aaac;
    constexpr juce::uint32 meterBackground = 0x8c000000;
    constexpr juce::uint32 meterHot = 0xffff1000;
    constexpr juce::uint32 meterWarm = 0xffc0f000;
    constexpr juce::uint32 meterCool = 0xff47c98f;

    bool isBypassed (const TRAudioProcessor& processor)
    {
        return processor.bypass->get();   // bypassed from 0.5 up
    }

    float getPlainAmount (const TRAudioProcessor& processor)
    {
        const juce::RangedAudioParameter& amount = *processor.amount;
        // The normalised value, clamped to 0–1, converted to the parameter's own units; the row
        // shows it times 100 as a percent.
        return amount.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, amount.getValue()));
    }

    juce::Font getNumberFont()  { return juce::Font (11.0f, juce::Font::bold); }

    /** The whole text of the chosen item: a stereo pair's box shows it shortened. */
    juce::String getChoiceText (const juce::ComboBox& box, const juce::StringArray& names)
    {
        const int id = box.getSelectedId();
        const int n = names.size();
        // Output IDs above n are stereo pairs: with 4 names, ID 6 is pair 1, names 2 and 3.
        // indexOfItemId turns away an ID the box doesn't hold.
        if (id > n && box.indexOfItemId (id) >= 0)
            return names[2 * (id - n - 1)] + TRRoutingText::pairSeparator + names[2 * (id - n - 1) + 1];
        return box.getText();
    }
}

bool TRInstanceRow::RoutingBox::keyPressed (const juce::KeyPress& key)
{
    // Arrow keys are left unhandled so that they reach the enclosing list and don't step through
    // the routing choices.
    for (const int code : { juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::leftKey, juce::KeyPress::rightKey })
        if (key.isKeyCode (code))
            return false;

    return juce::ComboBox::keyPressed (key);
}

bool TRInstanceRow::RoutingBox::keyStateChanged (bool)
{
    // Key state changes are likewise never claimed by the box.
    return false;
}

void TRInstanceRow::BoxLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    // While the label is being edited, only the background is filled and no text is drawn.
    if (! label.isBeingEdited())
        drawComboBoxLabelText (g, label, label.getText());
}

TRInstanceRow::TRInstanceRow (TRStandaloneHost& h)
    : host (h)
{
    // A click leaves the keyboard with the list of rows, never in a routing box.
    setMouseClickGrabsKeyboardFocus (false);

    for (auto* box : { &inputBox, &outputBox })
    {
        addAndMakeVisible (*box);
        box->setLookAndFeel (&lookAndFeel);
        // Both boxes share one handler, which reads both selections.
        box->onChange = [this] { applyRouting(); };
        box->setMouseClickGrabsKeyboardFocus (false);
        // A right click on a box asks for the instance's menu like one on the row.
        box->addMouseListener (this, true);
    }

    inputBox.setTextWhenNothingSelected (TRANS ("Input"));
    outputBox.setTextWhenNothingSelected (TRANS ("Output"));

    // Timer polling is what drives the meters and indicators.
    startTimer (timerIntervalMs);
}

TRInstanceRow::~TRInstanceRow()
{
    // Stopped first so that no tick runs while the boxes are being detached.
    stopTimer();
    inputBox.removeMouseListener (this);
    outputBox.removeMouseListener (this);
    inputBox.setLookAndFeel (nullptr);
    outputBox.setLookAndFeel (nullptr);
}

bool TRInstanceRow::isBoundToInstance() const
{
    // False for -1 or for an index past the host's instances.
    return juce::isPositiveAndBelow (instanceIndex, host.getNumInstances());
}

void TRInstanceRow::update (int index)
{
    const bool rebound = index != instanceIndex;
    if (rebound)
    {
        // Rebinding clears meters and indicators so that nothing from the previous instance shows.
        inputLevelDb = outputLevelDb = levelFloorDb;
        laggingShown = false;
        lagTicks = overloadTicks = 0;
        lastOverrunCount = 0;
    }

    instanceIndex = index;

    // The refills and selections below can't reach applyRouting.
    const juce::ScopedValueSetter<bool> refilling (updating, true);

    const auto outputNames = host.getChannelNames (false);
    populateChannelChoices (inputBox, host.getChannelNames (true));
    populateOutputChoices (outputBox, outputNames);

    if (const auto* entry = host.getInstance (index))
    {
        inputBox.setSelectedId (entry->inputChannel + 1, juce::dontSendNotification);
        // A single channel has ID channel + 1; a pair starting at output 2 with 4 output names has
        // ID 2 / 2 + 4 + 1 = 6.
        outputBox.setSelectedId (entry->stereoOutput ? entry->outputChannel / 2 + outputNames.size() + 1
                                                     : entry->outputChannel + 1,
                                 juce::dontSendNotification);
        inputBox.setTooltip (inputBox.getText());
        // The tooltip carries the full pair text that the box may show shortened.
        outputBox.setTooltip (getChoiceText (outputBox, outputNames));
    }

    // Frames the engine dropped before this row showed it are not this row's news.
    if (rebound)
        if (auto* processor = host.getInstanceProcessor (index))
            lastOverrunCount = readOverrunCount (*processor);

    // The state paint shows, kept as the timer's baseline.
    shownInfo = readInfoState();
    repaint();
}

void TRInstanceRow::setSelected (bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return;

    selected = shouldBeSelected;
    repaint();
}

void TRInstanceRow::populateChannelChoices (juce::ComboBox& box, const juce::StringArray& names)
{
    box.clear (juce::dontSendNotification);
    // IDs are positions plus one; empty names are skipped but keep their numbers.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            box.addItem (names[i], i + 1);
}

void TRInstanceRow::populateOutputChoices (juce::ComboBox& box, const juce::StringArray& names)
{
    populateChannelChoices (box, names);

    const int n = names.size();
    // With fewer than two names there is no pair, and no separator is added.
    if (n / 2 <= 0)
        return;

    box.addSeparator();
    // Pair k joins channels 2k and 2k + 1 under ID n + 1 + k. With 5 names the pairs 0–1 and 2–3
    // get IDs 6 and 7, and channel 4 has no pair.
    for (int k = 0; k < n / 2; ++k)
        box.addItem (TRRoutingText::joinPair (names[2 * k], names[2 * k + 1]), n + 1 + k);
}

void TRInstanceRow::applyRouting()
{
    if (updating || inputBox.getSelectedId() <= 0 || outputBox.getSelectedId() <= 0)
        return;

    // Selecting the row refreshes it from the host at once, which would put the stored
    // routing back into the boxes: the user's choice is read first.
    const int inputId = inputBox.getSelectedId();
    const int outputId = outputBox.getSelectedId();
    // Kept in locals because onSelect may refresh this row.
    const int index = instanceIndex;
    auto& targetHost = host;

    if (onSelect)
        onSelect (index);

    const int n = targetHost.getChannelNames (false).size();
    const bool stereo = outputId > n;
    // ID 6 with 4 names gives the pair at 2 × (6 − 4 − 1) = 2; ID 3 gives mono channel 2.
    const int outputChannel = stereo ? 2 * (outputId - n - 1) : outputId - 1;

    // Checked after onSelect, since the index may no longer name an instance.
    if (! juce::isPositiveAndBelow (index, targetHost.getNumInstances()))
        return;

    targetHost.setInstanceRouting (index, inputId - 1, outputChannel, stereo);
}

uint64_t TRInstanceRow::readOverrunCount (TRAudioProcessor& processor) const
{
    return processor.getEngineOverrunCount();
}

bool TRInstanceRow::readLagging (TRAudioProcessor& processor) const
{
    return processor.isEngineLagging();
}

void TRInstanceRow::timerCallback()
{
    // An unbound row has nothing to poll.
    auto* processor = isBoundToInstance() ? host.getInstanceProcessor (instanceIndex) : nullptr;
    if (processor == nullptr)
        return;   // nothing of the row can have changed

    // The drawn state before this tick, compared against the drawn state after it.
    const auto inputFill = getMeterFill (inputMeterArea, inputLevelDb);
    const auto outputFill = getMeterFill (outputMeterArea, outputLevelDb);
    const auto numberColour = getNumberColour();

    // A rise shows at once; a fall is at most 1.5 dB a tick and never below the reading.
    const auto follow = [] (float& shown, float peak)
    {
        const float reading = gainToDecibels (peak);
        // Example: a steady reading of −40 dB pulls the shown −30 down to −31.5, −33 and so on
        // until it reaches −40.
        shown = reading > shown ? reading : std::max (shown - levelFallPerTickDb, reading);
    };
    follow (inputLevelDb, processor->inputPeak.load());
    follow (outputLevelDb, processor->outputPeak.load());

    // Any rise in the count since the last tick lights the overload colour for indicatorHoldTicks
    // ticks; after that it counts down.
    const auto overruns = readOverrunCount (*processor);
    if (overruns > lastOverrunCount)
        overloadTicks = indicatorHoldTicks;
    else if (overloadTicks > 0)
        --overloadTicks;
    lastOverrunCount = overruns;

    // A bypassed engine is not fed, so its lag means nothing.
    const bool lagging = ! isBypassed (*processor) && readLagging (*processor);
    if (lagging)
        lagTicks = indicatorHoldTicks;
    else if (lagTicks > 0)
        --lagTicks;
    // The lag colour stays for up to indicatorHoldTicks ticks after the lag ends.
    laggingShown = lagTicks > 0;

    // Only what moved is painted again: an idle row costs its window nothing.
    const auto info = readInfoState();
    // A change of model, bypass or rounded amount repaints the whole top strip; otherwise only a
    // change of number colour repaints the number.
    if (info != shownInfo)
    {
        shownInfo = info;
        repaint (0, 0, getWidth(), topStripHeight);
    }
    else if (getNumberColour() != numberColour)
    {
        repaint (getNumberBounds());
    }

    // Meters repaint only when their drawn width or colour changes, not on every small move in dB.
    if (getMeterFill (inputMeterArea, inputLevelDb) != inputFill)
        repaint (inputMeterArea);
    if (getMeterFill (outputMeterArea, outputLevelDb) != outputFill)
        repaint (outputMeterArea);
}

void TRInstanceRow::mouseDown (const juce::MouseEvent& event)
{
    // Reached also by clicks on the routing boxes, whose own handling has run by now.
    if (auto* list = findParentComponentOfClass<juce::ListBox>(); list != nullptr && list->isShowing())
        list->grabKeyboardFocus();

    // A right click asks for the menu at the screen position; any other button selects.
    if (event.mods.isRightButtonDown())
    {
        if (onMenuRequested)
            onMenuRequested (instanceIndex, event.getScreenPosition());
    }
    else if (onSelect)
    {
        onSelect (instanceIndex);
    }
}

void TRInstanceRow::resized()
{
    // The top 26 pixels are left for the number and info line, with 4 pixel side margins.
    auto work = juce::Rectangle<int> (4, 26, std::max (getWidth() - 8, 0), std::max (getHeight() - 26, 0));

    auto inputStrip = work.removeFromTop (28);
    inputLabelArea = inputStrip.removeFromLeft (labelWidth);
    inputBox.setBounds (inputStrip);
    // A 2 pixel meter under the box only, not under its label.
    inputMeterArea = work.removeFromTop (2).withTrimmedLeft (labelWidth);

    work.removeFromTop (8);

    // The output strip comes after an 8 pixel gap and is 25 pixels high, with its own meter below.
    auto outputStrip = work.removeFromTop (25);
    outputLabelArea = outputStrip.removeFromLeft (labelWidth);
    outputBox.setBounds (outputStrip);
    outputMeterArea = work.removeFromTop (2).withTrimmedLeft (labelWidth);
}

float TRInstanceRow::gainToDecibels (float gain)
{
    // Zero, negative and NaN gains all fail this test and give the floor.
    if (! (gain > 0.0f))
        return levelFloorDb;

    // Gain 0.5 gives about −6.02 dB; any gain of 1 or more gives 0.
    return juce::jlimit (levelFloorDb, 0.0f, 20.0f * std::log10 (gain));
}

juce::Colour TRInstanceRow::getNumberColour() const
{
    // Overload outranks lag.
    if (overloadTicks > 0)
        return juce::Colour (overloadColour);
    if (laggingShown)
        return juce::Colour (lagColour);
    return juce::Colour (TRColours::lightText);
}

juce::String TRInstanceRow::getNumberText() const
{
    return "#" + juce::String (instanceIndex + 1);
}

juce::Rectangle<int> TRInstanceRow::getNumberBounds() const
{
    // JUCE drops the glyphs that do not fit a box: "#10" in a box for "#1" reads "#1".
    const int width = (int) std::ceil (getNumberFont().getStringWidthFloat (getNumberText()));
    // At least numberMinWidth wide, and wider when the text needs it.
    return { numberX, 2, std::max (numberMinWidth, width), 22 };
}

juce::Rectangle<int> TRInstanceRow::getInfoBounds() const
{
    const int textRight = numberX + (int) std::ceil (getNumberFont().getStringWidthFloat (getNumberText()));
    // The info line starts at infoX unless the number's text reaches past it; then it starts
    // infoGap pixels after the text.
    const int left = std::max (infoX, textRight + infoGap);
    return { left, 2, std::max (getWidth() - 4 - left, 0), 22 };
}

TRInstanceRow::InfoState TRInstanceRow::readInfoState() const
{
    auto* processor = isBoundToInstance() ? host.getInstanceProcessor (instanceIndex) : nullptr;
    if (processor == nullptr)
        return {};

    // The amount is rounded to a whole percent as paint shows it, so float jitter causes no
    // repaint. Unbound rows compare as a default state.
    return { processor->currentModel.load(), isBypassed (*processor),
             juce::roundToInt (getPlainAmount (*processor) * 100.0f) };
}

juce::AttributedString TRInstanceRow::makeInfoLine (const juce::Font& font) const
{
    juce::AttributedString line;
    line.setJustification (juce::Justification::centredRight);
    line.setWordWrap (juce::AttributedString::none);

    auto* processor = isBoundToInstance() ? host.getInstanceProcessor (instanceIndex) : nullptr;
    if (processor == nullptr)
        return line;

    const bool bypassed = isBypassed (*processor);
    const auto light = juce::Colour (TRColours::lightText);
    const auto grey = juce::Colour (TRColours::greyText);
    const auto dot = juce::String::charToString (middleDot);

    // Model, on or off, and amount, separated by grey dots.
    line.append (TRAudioProcessor::getModelName (processor->currentModel.load()), font, light);
    line.append (dot, font, grey);
    // "Off" uses the overload colour, and a bypassed amount turns grey.
    line.append (bypassed ? TRANS ("Off") : TRANS ("On"), font, bypassed ? juce::Colour (overloadColour) : light);
    line.append (dot, font, grey);
    line.append (juce::String (juce::roundToInt (getPlainAmount (*processor) * 100.0f)) + "%", font, bypassed ? grey : light);
    return line;
}

juce::AttributedString TRInstanceRow::buildInfoLine() const
{
    juce::Font font (11.0f, juce::Font::plain);
    auto line = makeInfoLine (font);
    if (line.getText().isEmpty())
        return line;

    juce::TextLayout natural;
    // Laid out on effectively unlimited width to measure the line's natural width.
    natural.createLayout (line, 1.0e6f);
    const float naturalWidth = natural.getNumLines() > 0 ? natural.getLine (0).getLineBoundsX().getLength() : 0.0f;

    // A long translation is squeezed to fit rather than cut off.
    const float available = (float) getInfoBounds().getWidth();
    if (available < naturalWidth)
    {
        // A 150 pixel line in 120 pixels gets a scale of 0.8; the line is then built again with
        // the scaled font.
        font.setHorizontalScale (available / naturalWidth);
        line = makeInfoLine (font);
    }

    return line;
}

void TRInstanceRow::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();

    if (selected)
        g.fillAll (getLookAndFeel().findColour (juce::TextEditor::highlightColourId).withMultipliedAlpha (selectedAlpha));

    g.setColour (getNumberColour());
    g.setFont (getNumberFont());
    g.drawText (getNumberText(), getNumberBounds(), juce::Justification::centredLeft, false);

    const auto info = buildInfoLine();
    if (info.getText().isNotEmpty())
        info.draw (g, getInfoBounds().toFloat());

    g.setColour (juce::Colour (TRColours::greyText));
    g.setFont (juce::Font (9.5f, juce::Font::bold));
    g.drawText (TRANS ("In"), inputLabelArea, juce::Justification::centredLeft, false);
    g.drawText (TRANS ("Out"), outputLabelArea, juce::Justification::centredLeft, false);

    drawMeter (g, inputMeterArea, inputLevelDb);
    drawMeter (g, outputMeterArea, outputLevelDb);

    if (width > 0)
    {
        g.setColour (juce::Colour (ruleColour));
        // A one pixel rule along the bottom edge separates rows.
        g.fillRect (0, height - 1, width, 1);
    }
}

TRInstanceRow::MeterFill TRInstanceRow::getMeterFill (juce::Rectangle<int> area, float levelDb)
{
    // −60 dB or lower gives an empty meter and 0 dB a full one; −30 dB fills 50 of 100 pixels.
    // Levels from −6 dB are hot, from −18 dB warm, and lower ones cool.
    const float fraction = juce::jlimit (0.0f, 1.0f, (levelDb + 60.0f) / 60.0f);
    // Halves round to even, as the default floating-point rounding does.
    return { std::max (0, (int) std::nearbyint ((float) area.getWidth() * fraction)),
             levelDb >= -6.0f ? meterHot : levelDb >= -18.0f ? meterWarm : meterCool };
}

void TRInstanceRow::drawMeter (juce::Graphics& g, juce::Rectangle<int> area, float levelDb) const
{
    g.setColour (juce::Colour (meterBackground));
    g.fillRect (area);

    // The same fill that the timer compares, so what is painted matches its repaint decisions.
    const auto fill = getMeterFill (area, levelDb);
    g.setColour (juce::Colour (fill.colour));
    g.fillRect (area.getX(), area.getY(), fill.width, area.getHeight());
}
