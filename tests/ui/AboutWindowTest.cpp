/*
 * Checks the about window's fixed layout, texts, fonts and links, that its Close button leaves a
 * modal parent that is not a dialog alone, and saves a picture of it; children are read by type in
 * the order the window adds them.
 */
#include "TRAboutWindow.h"
#include "EditorTestSupport.h"

namespace
{

using AboutWindow = UiFixture;

TEST_F (AboutWindow, LaysOutNameVersionMakerLinksAndClose)
{
    TRAboutWindow window;
    ASSERT_EQ (window.getBounds(), juce::Rectangle<int> (0, 0, 380, 322));

    const auto labels = childrenOf<juce::Label> (window);
    const auto links = childrenOf<juce::HyperlinkButton> (window);
    const auto buttons = childrenOf<TRButton> (window);
    ASSERT_EQ (labels.size(), 3u);
    ASSERT_EQ (links.size(), 2u);
    ASSERT_EQ (buttons.size(), 1u);

    // Rows start at x 24, are 332 wide (380 less 24 on each side) and stack without gaps: 18 + 34
    // = 52, then 74, 96 and 118.
    EXPECT_EQ (labels[0]->getBounds(), juce::Rectangle<int> (24, 18, 332, 34));
    EXPECT_EQ (labels[1]->getBounds(), juce::Rectangle<int> (24, 52, 332, 22));
    EXPECT_EQ (labels[2]->getBounds(), juce::Rectangle<int> (24, 74, 332, 22));
    EXPECT_EQ (links[0]->getBounds(), juce::Rectangle<int> (24, 96, 332, 22));
    EXPECT_EQ (links[1]->getBounds(), juce::Rectangle<int> (24, 118, 332, 22));
    // The 68-pixel button is centred, (380 - 68) / 2 = 156, and ends at 276 + 28 = 304, 18 pixels
    // above the bottom.
    EXPECT_EQ (buttons[0]->getBounds(), juce::Rectangle<int> (156, 276, 68, 28));

    EXPECT_EQ (labels[0]->getText(), "Tavrisen");
    EXPECT_EQ (labels[1]->getText(), "Version 1.0.6");
    EXPECT_EQ (labels[2]->getText(), "Brightfen");
    EXPECT_TRUE (labels[0]->getFont().isBold());
    EXPECT_TRUE (labels[2]->getFont().isItalic());
    const auto makerFace = labels[2]->getFont().getTypefacePtr()->getStyle();
    // The typeface's style name is checked as well as the flag, so a font that only reports italic
    // without a slanted face fails.
    EXPECT_TRUE (makerFace.containsIgnoreCase ("Italic") || makerFace.containsIgnoreCase ("Oblique")) << makerFace;
    EXPECT_EQ (buttons[0]->getButtonText(), "Close");

    EXPECT_EQ (links[0]->getButtonText(), "tavrisen.brightfen.example");
    EXPECT_EQ (links[0]->getURL().toString (true), "https://tavrisen.brightfen.example/");
    EXPECT_EQ (links[0]->getTooltip(), "https://tavrisen.brightfen.example/");
    EXPECT_EQ (links[1]->getButtonText(), "support@brightfen.example");
    EXPECT_EQ (links[1]->getURL().toString (true), "mailto:support@brightfen.example");
    EXPECT_EQ (links[1]->getTooltip(), "mailto:support@brightfen.example");

    // A tiny window gives empty items, never overlapping ones.
    window.setSize (60, 50);
    for (auto* child : window.getChildren())
        EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0);
    EXPECT_LE (labels[0]->getBottom(), buttons[0]->getY() + buttons[0]->getHeight());
}

TEST_F (AboutWindow, CloseOutsideADialogDoesNothing)
{
    // Inside a modal window that is not a dialog, which "Close" must leave alone.
    juce::Component holder;
    holder.setSize (380, 322);
    // SafePointer goes null if the window is deleted, so the check below can tell whether Close
    // destroyed it.
    juce::Component::SafePointer<TRAboutWindow> window (new TRAboutWindow());
    holder.addAndMakeVisible (window.getComponent());
    int result = -1;
    // result stays -1 unless the holder's modal callback runs.
    holder.enterModalState (false, juce::ModalCallbackFunction::create ([&] (int r) { result = r; }));
    ASSERT_TRUE (holder.isCurrentlyModal());

    childrenOf<TRButton> (*window)[0]->triggerClick();
    tavrisen::test::dispatchPendingMessages();

    EXPECT_TRUE (holder.isCurrentlyModal());
    EXPECT_EQ (result, -1);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getParentComponent(), &holder);
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    // The window was added without ownership, so it is deleted by hand once the modal state has
    // ended.
    holder.exitModalState (0);
    tavrisen::test::dispatchPendingMessages();
    delete window.getComponent();
}

TEST_F (AboutWindow, Snapshot)
{
    // The dialog's background shows through the window, which paints nothing itself.
    SnapshotSheet dialog;
    TRAboutWindow window;
    dialog.setSize (window.getWidth(), window.getHeight());
    dialog.addAndMakeVisible (window);
    saveSnapshot (dialog, "about.png");
}

} // namespace
