/*
 * Tests the full editor: where every child sits at the standard size, the amount knob's percent
 * text in both directions, one bypass gesture per click, the model box switching the processor and
 * reverting when the switch fails, and routing labels that follow the processor's names.
 * EditorParts sorts the editor's children by type once so each test can reach them, and
 * routingLabel tells the two labels apart by their position. Snapshots of several states and of
 * the Japanese table close the file. The Japanese test restores the mappings and faces itself,
 * since this fixture does not.
 */
#include "TREditor.h"
#include "TRToggleButton.h"
#include "TRTranslations.h"
#include "EditorTestSupport.h"

namespace
{

using namespace tavrisen::test;
using Editor = UiFixture;

/** The editor's children by their kind, in the order the editor added them. */
struct EditorParts
{
    // Casts in this order and the first match wins; the toggle is tried before TRButton, so a
    // toggle that is also a TRButton is not taken for the about button. A second combo box,
    // slider, image or button replaces the earlier one.
    explicit EditorParts (TREditor& editor)
    {
        for (auto* child : editor.getChildren())
        {
            if (auto* m = dynamic_cast<TRLevelMeter*> (child))             meters.push_back (m);
            else if (auto* l = dynamic_cast<juce::Label*> (child))         labels.push_back (l);
            else if (auto* b = dynamic_cast<juce::ComboBox*> (child))      modelBox = b;
            else if (auto* s = dynamic_cast<juce::Slider*> (child))        amountSlider = s;
            else if (auto* i = dynamic_cast<juce::ImageComponent*> (child)) wordmark = i;
            else if (auto* t = dynamic_cast<TRToggleButton*> (child))      bypassToggle = t;
            else if (auto* a = dynamic_cast<TRButton*> (child))            aboutButton = a;
        }
    }

    // Tests check this before dereferencing any member, since a missing child stays nullptr.
    bool complete() const
    {
        return meters.size() == 2 && labels.size() == 2 && modelBox && amountSlider && wordmark && bypassToggle && aboutButton;
    }

    std::vector<TRLevelMeter*> meters;
    std::vector<juce::Label*> labels;
    juce::ComboBox* modelBox = nullptr;
    juce::Slider* amountSlider = nullptr;
    juce::ImageComponent* wordmark = nullptr;
    TRToggleButton* bypassToggle = nullptr;
    TRButton* aboutButton = nullptr;
};

/** The labels come to the front at the end of construction, so they are found by side. */
juce::Label* routingLabel (EditorParts& parts, bool isInput)
{
    // Compares the two labels' x positions; with labels at 331 and 1, the input is index 1.
    const bool firstIsInput = parts.labels[0]->getX() < parts.labels[1]->getX();
    return parts.labels[isInput == firstIsInput ? 0 : 1];
}

TEST_F (Editor, LaysOutEveryChildAtTheStandardSize)
{
    TRAudioProcessor processor (TRAudioProcessor::fullModel);
    TREditor editor (processor);
    EditorParts parts (editor);
    ASSERT_TRUE (parts.complete());
    ASSERT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 420, 380));

    // Labels 88 wide at x 1 and 331 leave one pixel at each edge of the 420-wide editor.
    EXPECT_EQ (routingLabel (parts, true)->getBounds(), juce::Rectangle<int> (1, 10, 88, 14));
    EXPECT_EQ (routingLabel (parts, false)->getBounds(), juce::Rectangle<int> (331, 10, 88, 14));
    EXPECT_EQ (parts.wordmark->getBounds(), juce::Rectangle<int> (28, 10, 364, 55));
    EXPECT_EQ (parts.modelBox->getBounds(), juce::Rectangle<int> (150, 68, 120, 26));
    // Meters 54 wide at 28 and 338 mirror each other: 420 − 82 = 338.
    EXPECT_EQ (parts.meters[0]->getBounds(), juce::Rectangle<int> (28, 28, 54, 296));
    EXPECT_EQ (parts.meters[1]->getBounds(), juce::Rectangle<int> (338, 28, 54, 296));
    // The knob, model box and switch are each centred: 102 + 216 = 318 leaves 102 on the right.
    EXPECT_EQ (parts.amountSlider->getBounds(), juce::Rectangle<int> (102, 98, 216, 216));
    EXPECT_EQ (parts.bypassToggle->getBounds(), juce::Rectangle<int> (95, 338, 230, 30));
    // A 10-pixel margin to the bottom-right corner: 390 + 20 = 410 and 350 + 20 = 370.
    EXPECT_EQ (parts.aboutButton->getBounds(), juce::Rectangle<int> (390, 350, 20, 20));

    // The labels sit above the wordmark, whose box overlaps their row.
    EXPECT_GT (editor.getIndexOfChildComponent (routingLabel (parts, true)), editor.getIndexOfChildComponent (parts.wordmark));
    // Both start true, so the test shows that the call set both to false; clicks fall through the
    // label to what lies beneath it.
    bool clicks = true, childClicks = true;
    routingLabel (parts, true)->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks || childClicks);

    editor.setSize (40, 30);   // smaller than the margins: nothing negative
    for (auto* child : editor.getChildren())
        EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0);
}

TEST_F (Editor, KnobShowsAndReadsPercent)
{
    TRAudioProcessor processor (TRAudioProcessor::liteModel);
    TREditor editor (processor);
    auto& knob = *EditorParts (editor).amountSlider;

    struct Shown { double value; const char* text; };
    // Shown as whole percent: 0.125 appears as 12 %.
    for (const Shown c : { Shown { 1.0, "100 %" }, Shown { 1.2, "120 %" }, Shown { 0.125, "12 %" }, Shown { 0.0, "0 %" } })
        EXPECT_EQ (knob.getTextFromValue (c.value), c.text) << c.value;

    struct Read { const char* text; double value; };
    // Text is read as percent: "85 %" gives 0.85; the minus and the comma are not taken as such,
    // so "-20" gives 0.2 and "12,5" gives 1.25; text without digits gives 0.
    for (const Read c : { Read { "85 %", 0.85 }, Read { "-20", 0.2 }, Read { "12,5", 1.25 }, Read { "abc", 0.0 } })
        EXPECT_NEAR (knob.getValueFromText (c.text), c.value, 1e-9) << c.text;

    // The range runs from 0 to 120 %, and a double-click returns to 100 %.
    EXPECT_EQ (knob.getMinimum(), 0.0);
    EXPECT_NEAR (knob.getMaximum(), 1.2, 1e-6);
    EXPECT_NEAR (knob.getDoubleClickReturnValue(), 1.0, 1e-6);
    // The knob's own text box shows the starting value.
    for (auto* child : knob.getChildren())
        if (auto* textBox = dynamic_cast<juce::Label*> (child))
            EXPECT_EQ (textBox->getText(), "100 %");

    // Set through the normalised value; the knob follows at once, without any message dispatch.
    processor.amount->setValueNotifyingHost (processor.amount->convertTo0to1 (0.6f));
    EXPECT_NEAR (knob.getValue(), 0.6, 1e-6);
}

TEST_F (Editor, SwitchClickIsOneBypassGestureAndFollowsOutsideChanges)
{
    TRAudioProcessor processor (TRAudioProcessor::liteModel);
    TREditor editor (processor);
    auto& toggle = *EditorParts (editor).bypassToggle;
    // The switch shows the inverse of the bypass parameter.
    ASSERT_TRUE (toggle.getToggleState());   // engaged

    GestureCounter gestures;
    processor.addListener (&gestures);
    toggle.triggerClick();
    dispatchPendingMessages();
    EXPECT_TRUE (processor.bypass->get());
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    // A single change, inside the single gesture.
    EXPECT_EQ (gestures.changes, 1);

    // From elsewhere (the host's command, a restored state): the switch moves and does nothing more.
    processor.bypass->setValueNotifyingHost (0.0f);
    dispatchPendingMessages();
    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_EQ (gestures.begins, 1);
    // changes counts the click's change and this one; begins stays at 1.
    EXPECT_EQ (gestures.changes, 2);

    toggle.triggerClick();
    dispatchPendingMessages();
    EXPECT_TRUE (processor.bypass->get());
    // Each click opens a gesture of its own.
    EXPECT_EQ (gestures.begins, 2);
    processor.removeListener (&gestures);
}

TEST_F (Editor, ModelBoxSwitchesTheProcessorAndRevertsWhenTheSwitchFails)
{
    TRAudioProcessor processor (TRAudioProcessor::fullModel);
    TREditor editor (processor);
    auto& box = *EditorParts (editor).modelBox;
    // The box's ids map to the two models, listed Full then Lite.
    EXPECT_EQ (box.getSelectedId(), TREditor::fullItemId);
    EXPECT_EQ (box.getItemText (0), "Full");
    EXPECT_EQ (box.getItemText (1), "Lite");
    EXPECT_EQ (box.getTooltip(), "Model");

    // The switch happens through the box's change callback, which completes only after dispatch.
    box.setSelectedId (TREditor::liteItemId);   // as a choice in the pop-up does
    dispatchPendingMessages();
    EXPECT_EQ (processor.currentModel.load(), TRAudioProcessor::liteModel);
    EXPECT_EQ (box.getSelectedId(), TREditor::liteItemId);

    // Lite has no configuration for 32 kHz: the switch back to Lite after Full fails there.
    box.setSelectedId (TREditor::fullItemId);
    dispatchPendingMessages();
    ASSERT_EQ (processor.currentModel.load(), TRAudioProcessor::fullModel);
    // Prepared at 32 kHz while on Full, so the following switch to Lite must fail.
    processor.setRateAndBufferSizeDetails (32000.0, 256);
    processor.prepareToPlay (32000.0, 256);

    box.setSelectedId (TREditor::liteItemId);
    dispatchPendingMessages();
    EXPECT_EQ (processor.currentModel.load(), TRAudioProcessor::fullModel);
    // The failed switch leaves Full in the processor, and the box goes back to Full to match it.
    EXPECT_EQ (box.getSelectedId(), TREditor::fullItemId);

    // A switch made elsewhere (a restored state) shows in the box.
    processor.releaseResources();
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor.setModel (TRAudioProcessor::liteModel, false));
    dispatchPendingMessages();
    EXPECT_EQ (box.getSelectedId(), TREditor::liteItemId);
}

TEST_F (Editor, RoutingLabelsFollowTheProcessorsRoutingNames)
{
    TRAudioProcessor processor (TRAudioProcessor::liteModel);
    TREditor editor (processor);
    EditorParts parts (editor);
    auto* input = routingLabel (parts, true);
    auto* output = routingLabel (parts, false);
    EXPECT_TRUE (input->getText().isEmpty());   // the meters' captions name the sides
    EXPECT_TRUE (output->getText().isEmpty());

    // The names reach the labels only once pending messages are dispatched.
    processor.setRoutingNames ("Mic 3", "Out 1 + 2");
    dispatchPendingMessages();
    EXPECT_EQ (input->getText(), "Mic 3");
    EXPECT_EQ (output->getText(), "Out 1 + 2");

    // Another broadcaster's change is none of the editor's business.
    juce::ChangeBroadcaster other;
    // The foreign callback leaves "Mic 3" in place; the processor's own notification, delivered by
    // the dispatch, clears the labels.
    processor.setRoutingNames ({}, {});
    editor.changeListenerCallback (&other);
    EXPECT_EQ (input->getText(), "Mic 3");
    dispatchPendingMessages();
    EXPECT_TRUE (input->getText().isEmpty());
}

TEST_F (Editor, AStereoPairReadsOnOneLineWithTheWholeNameOnHover)
{
    TRAudioProcessor processor (TRAudioProcessor::liteModel);
    TREditor editor (processor);
    EditorParts parts (editor);
    auto* input = routingLabel (parts, true);
    auto* output = routingLabel (parts, false);

    processor.setRoutingNames ("capture_1", "playback_3 + playback_4");
    dispatchPendingMessages();

    // The pair's shared prefix is dropped from the second channel name, and the full name goes to
    // the tooltip.
    EXPECT_EQ (output->getText(), "playback_3 + 4");
    EXPECT_EQ (output->getTooltip(), "playback_3 + playback_4");
    EXPECT_EQ (processor.getRoutingName (false), "playback_3 + playback_4");   // the stored name stays whole
    // The squeezed text must fit the label's width less its border.
    const float room = (float) output->getBorderSize().subtractedFrom (output->getLocalBounds()).getWidth();
    EXPECT_LE (output->getFont().getStringWidthFloat (output->getText()), room);
    // Starts false, so the expectation proves the call set it to true.
    bool clicks = false, childClicks = true;
    output->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_TRUE (clicks);   // a tooltip needs the label under the pointer

    EXPECT_EQ (input->getText(), "capture_1");
    EXPECT_TRUE (input->getTooltip().isEmpty());

    // A name too long even when squeezed keeps its whole text on hover.
    processor.setRoutingNames ("system:capture_1_of_the_front_panel", "Out 1 + 2");
    dispatchPendingMessages();
    // A name that cannot fit even when squeezed keeps its full text as the tooltip; a short name
    // gets no tooltip.
    EXPECT_EQ (input->getTooltip(), "system:capture_1_of_the_front_panel");
    EXPECT_EQ (output->getText(), "Out 1 + 2");
    EXPECT_TRUE (output->getTooltip().isEmpty());

    processor.setRoutingNames ("capture_1", "playback_3 + playback_4");
    dispatchPendingMessages();
    SnapshotSheet sheet;
    sheet.setSize (420, 380);
    sheet.addAndMakeVisible (editor);
    saveSnapshot (sheet, "editor-stereo-routing.png");
}

// Writes the peaks straight into the processor and ticks each meter once, so snapshots show levels
// without any audio running.
void showLevels (TREditor& editor, TRAudioProcessor& processor, float inputPeak, float outputPeak)
{
    processor.inputPeak = inputPeak;
    processor.outputPeak = outputPeak;
    for (auto* meter : EditorParts (editor).meters)
        meter->timerCallback();
}

TEST_F (Editor, Snapshots)
{
    {
        TRAudioProcessor processor (TRAudioProcessor::fullModel);
        processor.setRoutingNames ("Microphone 1", "Speakers 1 + 2");
        TREditor editor (processor);
        dispatchPendingMessages();
        showLevels (editor, processor, 0.7f, 0.35f);
        saveSnapshot (editor, "editor-full-engaged.png");
    }
    {
        TRAudioProcessor processor (TRAudioProcessor::liteModel);
        // Bypass on and amount at 45 %, set through its normalised value.
        processor.bypass->setValueNotifyingHost (1.0f);
        processor.amount->setValueNotifyingHost (processor.amount->convertTo0to1 (0.45f));
        TREditor editor (processor);
        showLevels (editor, processor, 0.2f, 0.2f);
        saveSnapshot (editor, "editor-lite-bypassed.png");
    }
}

TEST_F (Editor, JapaneseSnapshot)
{
    // As the application does at start-up on a Japanese system: the table and a typeface with its characters.
    using TRTranslations::Table;
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (TRTranslations::getTableText (Table::japanese), false));
    ASSERT_TRUE (TRTranslations::useTypefaceFor (Table::japanese));
    {
        TRAudioProcessor processor (TRAudioProcessor::fullModel);
        TREditor editor (processor);
        EditorParts parts (editor);
        // The tooltip is the translated word and differs from the English, which shows the table
        // took effect.
        EXPECT_EQ (parts.modelBox->getTooltip(), juce::translate ("Model"));
        EXPECT_NE (parts.modelBox->getTooltip(), "Model");
        showLevels (editor, processor, 0.5f, 0.25f);
        saveSnapshot (editor, "editor-ja.png");
    }
    // Restores English and the program's faces, and clears the default look and feel's sans-serif
    // typeface and its name, so later tests draw with the platform's faces.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    TRLookAndFeel::setTextTypefaces (nullptr, nullptr);
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (nullptr);
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
}

} // namespace
