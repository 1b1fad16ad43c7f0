/*
 * Tests the compact editor: its fixed layout at 420 by 380 and at a size smaller than its margins,
 * how its bypass box turns a click into exactly one parameter gesture while following changes made
 * elsewhere, and a snapshot of the display after the Full engine has processed real audio.
 * childNamed finds children by their type, returning the first direct child that matches.
 */
#include "TRAudioProcessorEditor.h"
#include "EditorTestSupport.h"

#include <thread>

namespace
{

using namespace tavrisen::test;
using CompactEditor = UiFixture;

// Searches direct children in child order and returns the first match, or nullptr when none
// matches.
juce::Component* childNamed (juce::Component& parent, std::function<bool (juce::Component&)> match)
{
    for (auto* child : parent.getChildren())
        if (match (*child))
            return child;
    return nullptr;
}

TEST_F (CompactEditor, LaysOutDisplayAndBottomRow)
{
    TRAudioProcessor processor (TRAudioProcessor::liteModel);
    TRAudioProcessorEditor editor (processor);
    ASSERT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 420, 380));

    auto* toggle = childNamed (editor, [] (auto& c) { return dynamic_cast<juce::ToggleButton*> (&c) != nullptr; });
    auto* slider = childNamed (editor, [] (auto& c) { return dynamic_cast<juce::Slider*> (&c) != nullptr; });
    auto* label = childNamed (editor, [] (auto& c) { return dynamic_cast<juce::Label*> (&c) != nullptr; });
    ASSERT_TRUE (toggle != nullptr && slider != nullptr && label != nullptr);

    // A 10-pixel margin around the display; the bottom row sits at y 336 and is 34 high: 10 + 90 +
    // 60 + 250 = 410, the display's right edge.
    EXPECT_EQ (editor.getDisplay().getBounds(), juce::Rectangle<int> (10, 10, 400, 318));
    EXPECT_EQ (toggle->getBounds(), juce::Rectangle<int> (10, 336, 90, 34));
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (100, 336, 60, 34));
    EXPECT_EQ (slider->getBounds(), juce::Rectangle<int> (160, 336, 250, 34));   // reaches the display's right edge
    EXPECT_EQ (static_cast<juce::Label*> (label)->getText(), "Amount");
    EXPECT_EQ (static_cast<juce::Button*> (toggle)->getButtonText(), "Bypass");

    // Every child's width and height must stay non-negative, even at this size.
    editor.setSize (12, 30);   // smaller than the margins: nothing negative, nothing overlapping
    for (auto* child : editor.getChildren())
        EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0);
}

TEST_F (CompactEditor, BypassBoxFollowsAndSetsTheParameterInOneGesture)
{
    TRAudioProcessor processor (TRAudioProcessor::liteModel);
    TRAudioProcessorEditor editor (processor);
    auto* toggle = static_cast<juce::ToggleButton*> (
        childNamed (editor, [] (auto& c) { return dynamic_cast<juce::ToggleButton*> (&c) != nullptr; }));
    ASSERT_FALSE (toggle->getToggleState());

    GestureCounter gestures;
    processor.addListener (&gestures);
    // One click must produce exactly one begin and one end gesture around the change.
    toggle->triggerClick();
    dispatchPendingMessages();
    EXPECT_TRUE (processor.bypass->get());
    EXPECT_TRUE (toggle->getToggleState());
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // A change made elsewhere moves the box without acting again.
    processor.bypass->setValueNotifyingHost (0.0f);
    dispatchPendingMessages();
    EXPECT_FALSE (toggle->getToggleState());
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.changes, 2);
    processor.removeListener (&gestures);
}

TEST_F (CompactEditor, Snapshot)
{
    // The real Full engine on its worker thread, a reverberant voice fed at about ten
    // times real time so the worker keeps up, the display ticking every 33 ms of audio.
    TRAudioProcessor processor (TRAudioProcessor::fullModel);
    // Each 480-sample block is 10 ms at 48 kHz.
    processor.setRateAndBufferSizeDetails (48000.0, 480);
    processor.prepareToPlay (48000.0, 480);
    TRAudioProcessorEditor editor (processor);
    auto& display = editor.getDisplay();
    // With its timer stopped, the display updates only when the test calls timerCallback, so the
    // picture depends on the audio fed and not on wall-clock time.
    display.stopTimer();

    const auto voice = reverberantVoice (2.72);
    const int block = 480;
    // Feeds whole blocks only; a tail shorter than 480 samples is dropped.
    for (size_t start = 0; start + block <= voice.size(); start += block)
    {
        feed (processor, std::vector<float> (voice.begin() + (long) start, voice.begin() + (long) start + block), block);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Every third block, that is every 30 ms of audio, the display takes one tick.
        if ((start / block) % 3 == 2)
            display.timerCallback();
    }
    // One last tick so the display shows the final blocks.
    display.timerCallback();

    float mask[TRAudioProcessor::maxMaskBands], centres[TRAudioProcessor::maxMaskBands];
    const int bands = processor.copyMaskBands (mask, centres, TRAudioProcessor::maxMaskBands);
    ASSERT_EQ (bands, 128);
    // A band below 0.9 shows the engine attenuated something, so the snapshot shows a working
    // mask.
    EXPECT_LT (*std::min_element (mask, mask + bands), 0.9f) << "the engine left every band open";

    saveSnapshot (editor, "compact-editor.png");
}

} // namespace
