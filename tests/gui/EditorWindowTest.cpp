#include "TRAudioProcessor.h"
#include "TRAudioProcessorEditor.h"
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
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->isShowing(); }, 5000));
    pumpMessages (150);   // the display's and the window's own timers run meanwhile

    editor->removeFromDesktop();
    editor.reset();
    pumpMessages (20);
}

} // namespace
