#include "TRAudioProcessor.h"
#include "TRAudioProcessorEditor.h"
#include "TRPlatformInfo.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace tavrisen::test;

TEST (EditorWindow, CompactEditorRunsInARealWindow)
{
    ASSERT_TRUE (juce::JUCEApplicationBase::isStandaloneApp());
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no X display";

    TRAudioProcessor processor (TRAudioProcessor::liteModel);
    auto editor = std::make_unique<TRAudioProcessorEditor> (processor);
    editor->setOpaque (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    ASSERT_NE (editor->getPeer(), nullptr);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->isShowing(); }, windowEventLimit));
    pumpMessages (150);   // the display's and the window's own timers run meanwhile

    editor->removeFromDesktop();
    editor.reset();
    pumpMessages (20);
}

// The virtual display reports no refresh rate, where the framework would repaint at 100 Hz.
TEST (EditorWindow, ADisplayWithoutARefreshRateRepaintsAt60Hz)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no X display";
    TRPlatformInfo::assumeRefreshRateWhereNoneIsReported (60.0);

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        EXPECT_GE (display.verticalFrequencyHz.value_or (0.0), 1.0);

    const double rate = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->verticalFrequencyHz.value_or (0.0);

    juce::Component window;
    window.setSize (200, 100);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return window.isShowing(); }, windowEventLimit));

    // Timed from the first tick to the last of a second's worth: a loaded machine delays the
    // ticks, never brings them sooner, and a timer that is late does not catch up.
    const int counted = juce::roundToInt (rate);
    int ticks = 0;
    double firstTick = 0.0, lastTick = 0.0;
    const juce::VBlankAttachment vBlank (&window, [&]
    {
        lastTick = juce::Time::getMillisecondCounterHiRes();
        if (ticks++ == 0)
            firstTick = lastTick;
    });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ticks > counted; }, windowEventLimit)) << ticks << " ticks";

    EXPECT_GE (lastTick - firstTick, 1000.0 * counted / (rate * 1.2));

    window.removeFromDesktop();
    pumpMessages (20);
}

} // namespace
