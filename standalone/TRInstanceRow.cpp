#include "TRInstanceRow.h"
#include "TRColours.h"

#include <cmath>

namespace
{
    constexpr float selectedAlpha = 0.72f;
    constexpr int labelWidth = 18;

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
        return amount.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, amount.getValue()));
    }
}

TRInstanceRow::TRInstanceRow (TRStandaloneHost& h)
    : host (h)
{
    for (auto* box : { &inputBox, &outputBox })
    {
        addAndMakeVisible (*box);
        box->setLookAndFeel (&lookAndFeel);
        box->onChange = [this] { applyRouting(); };
    }

    inputBox.setTextWhenNothingSelected (TRANS ("Input"));
    outputBox.setTextWhenNothingSelected (TRANS ("Output"));

    startTimer (timerIntervalMs);
}

TRInstanceRow::~TRInstanceRow()
{
    stopTimer();
    inputBox.setLookAndFeel (nullptr);
    outputBox.setLookAndFeel (nullptr);
}

bool TRInstanceRow::isBoundToInstance() const
{
    return juce::isPositiveAndBelow (instanceIndex, host.getNumInstances());
}

void TRInstanceRow::update (int index)
{
    const bool rebound = index != instanceIndex;
    if (rebound)
    {
        inputLevelDb = outputLevelDb = levelFloorDb;
        laggingShown = false;
        lagTicks = overloadTicks = 0;
        lastOverrunCount = 0;
    }

    instanceIndex = index;

    const juce::ScopedValueSetter<bool> refilling (updating, true);

    const auto outputNames = host.getChannelNames (false);
    populateChannelChoices (inputBox, host.getChannelNames (true));
    populateOutputChoices (outputBox, outputNames);

    if (const auto* entry = host.getInstance (index))
    {
        inputBox.setSelectedId (entry->inputChannel + 1, juce::dontSendNotification);
        outputBox.setSelectedId (entry->stereoOutput ? entry->outputChannel / 2 + outputNames.size() + 1
                                                     : entry->outputChannel + 1,
                                 juce::dontSendNotification);
        inputBox.setTooltip (inputBox.getText());
        outputBox.setTooltip (outputBox.getText());
    }

    // Frames the engine dropped before this row showed it are not this row's news.
    if (rebound)
        if (auto* processor = host.getInstanceProcessor (index))
            lastOverrunCount = readOverrunCount (*processor);

    repaint();
}

void TRInstanceRow::setSelected (bool shouldBeSelected)
{
    selected = shouldBeSelected;
    repaint();
}

void TRInstanceRow::populateChannelChoices (juce::ComboBox& box, const juce::StringArray& names)
{
    box.clear (juce::dontSendNotification);
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            box.addItem (names[i], i + 1);
}

void TRInstanceRow::populateOutputChoices (juce::ComboBox& box, const juce::StringArray& names)
{
    populateChannelChoices (box, names);

    const int n = names.size();
    if (n / 2 <= 0)
        return;

    box.addSeparator();
    for (int k = 0; k < n / 2; ++k)
        box.addItem (names[2 * k] + " + " + names[2 * k + 1], n + 1 + k);
}

void TRInstanceRow::applyRouting()
{
    if (updating || inputBox.getSelectedId() <= 0 || outputBox.getSelectedId() <= 0)
        return;

    // Selecting the row refreshes it from the host at once, which would put the stored
    // routing back into the boxes: the user's choice is read first.
    const int inputId = inputBox.getSelectedId();
    const int outputId = outputBox.getSelectedId();
    const int index = instanceIndex;
    auto& targetHost = host;

    if (onSelect)
        onSelect (index);

    const int n = targetHost.getChannelNames (false).size();
    const bool stereo = outputId > n;
    const int outputChannel = stereo ? 2 * (outputId - n - 1) : outputId - 1;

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
    if (auto* processor = isBoundToInstance() ? host.getInstanceProcessor (instanceIndex) : nullptr)
    {
        // A rise shows at once; a fall is at most 1.5 dB a tick and never below the reading.
        const auto follow = [] (float& shown, float peak)
        {
            const float reading = gainToDecibels (peak);
            shown = reading > shown ? reading : std::max (shown - levelFallPerTickDb, reading);
        };
        follow (inputLevelDb, processor->inputPeak.load());
        follow (outputLevelDb, processor->outputPeak.load());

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
        laggingShown = lagTicks > 0;
    }

    repaint();
}

void TRInstanceRow::mouseDown (const juce::MouseEvent& event)
{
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
    auto work = juce::Rectangle<int> (4, 26, std::max (getWidth() - 8, 0), std::max (getHeight() - 26, 0));

    auto inputStrip = work.removeFromTop (28);
    inputLabelArea = inputStrip.removeFromLeft (labelWidth);
    inputBox.setBounds (inputStrip);
    inputMeterArea = work.removeFromTop (2).withTrimmedLeft (labelWidth);

    work.removeFromTop (8);

    auto outputStrip = work.removeFromTop (25);
    outputLabelArea = outputStrip.removeFromLeft (labelWidth);
    outputBox.setBounds (outputStrip);
    outputMeterArea = work.removeFromTop (2).withTrimmedLeft (labelWidth);
}

float TRInstanceRow::gainToDecibels (float gain)
{
    if (! (gain > 0.0f))
        return levelFloorDb;

    return juce::jlimit (levelFloorDb, 0.0f, 20.0f * std::log10 (gain));
}

juce::Colour TRInstanceRow::getNumberColour() const
{
    if (overloadTicks > 0)
        return juce::Colour (overloadColour);
    if (laggingShown)
        return juce::Colour (lagColour);
    return juce::Colour (TRColours::lightText);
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

    line.append (TRAudioProcessor::getModelName (processor->currentModel.load()), font, light);
    line.append (dot, font, grey);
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
    natural.createLayout (line, 1.0e6f);
    const float naturalWidth = natural.getNumLines() > 0 ? natural.getLine (0).getLineBoundsX().getLength() : 0.0f;

    // A long translation is squeezed to fit rather than cut off.
    const float available = (float) std::max (getWidth() - 27, 0);
    if (available < naturalWidth)
    {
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
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText ("#" + juce::String (instanceIndex + 1), juce::Rectangle<int> (4, 2, 20, 22),
                juce::Justification::centredLeft, false);

    const auto info = buildInfoLine();
    if (info.getText().isNotEmpty())
        info.draw (g, juce::Rectangle<float> (23.0f, 2.0f, (float) std::max (width - 27, 0), 22.0f));

    g.setColour (juce::Colour (TRColours::greyText));
    g.setFont (juce::Font (9.5f, juce::Font::bold));
    g.drawText (TRANS ("In"), inputLabelArea, juce::Justification::centredLeft, false);
    g.drawText (TRANS ("Out"), outputLabelArea, juce::Justification::centredLeft, false);

    drawMeter (g, inputMeterArea, inputLevelDb);
    drawMeter (g, outputMeterArea, outputLevelDb);

    if (width > 0)
    {
        g.setColour (juce::Colour (ruleColour));
        g.fillRect (0, height - 1, width, 1);
    }
}

void TRInstanceRow::drawMeter (juce::Graphics& g, juce::Rectangle<int> area, float levelDb) const
{
    g.setColour (juce::Colour (meterBackground));
    g.fillRect (area);

    const float fraction = juce::jlimit (0.0f, 1.0f, (levelDb + 60.0f) / 60.0f);
    g.setColour (juce::Colour (levelDb >= -6.0f ? meterHot : levelDb >= -18.0f ? meterWarm : meterCool));

    // Halves round to even, as the default floating-point rounding does.
    const int barWidth = std::max (0, (int) std::nearbyint ((float) area.getWidth() * fraction));
    g.fillRect (area.getX(), area.getY(), barWidth, area.getHeight());
}
