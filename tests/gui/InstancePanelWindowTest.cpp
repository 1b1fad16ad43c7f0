/*
 * Drives the instance panel in a real desktop window on a fake 2x4 host. The fixture places the
 * panel, gives it keyboard focus and opens the add menu or the remove box through the panel's
 * buttons; the tests answer them with key presses and button clicks, then check the host's
 * instances, the selection, the shown editor and the captured dialogs. The open menu is found as
 * any other showing desktop window, the alert box among top-level windows, and a button by its
 * caption among a parent's direct children. TearDown dismisses menus and takes the panel off the
 * desktop before the host fixture's own teardown.
 */
#include "../standalone/HostTestFixture.h"
#include "TRInstanceRow.h"
#include "TRStandaloneContent.h"
#include "WindowTestSupport.h"

using namespace tavrisen::test;

namespace
{
    /** The showing desktop window that is not the given one: an open menu. */
    juce::Component* findOtherWindow (const juce::Component& except)
    {
        auto& desktop = juce::Desktop::getInstance();
        // The first showing desktop component other than the given one is returned; hidden ones
        // are passed over, so a window still listed but not shown does not count as open.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i); window != &except && window->isShowing())
                return window;
        return nullptr;
    }

    juce::AlertWindow* findAlertWindow()
    {
        // Searches top-level windows rather than desktop components, and returns the first
        // AlertWindow that is showing.
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                if (alert->isShowing())
                    return alert;
        return nullptr;
    }

    juce::Button* findButton (juce::Component& parent, const juce::String& text)
    {
        // Only direct children are searched, and the caption must match exactly; nullptr if none
        // does.
        for (auto* child : parent.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                return button;
        return nullptr;
    }

    void press (juce::Component& window, int keyCode)
    {
        // Calls the window's own keyPressed, not through the display, so the key reaches that
        // window whichever component holds the focus.
        window.keyPressed (juce::KeyPress (keyCode));
    }
}

/** The panel in a real window under the virtual display: its add menu and its remove box are
    the platform's own, opened by the buttons and answered by keys and clicks. */
class InstancePanelWindow : public HostTest
{
protected:
    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no X display";
        startHostOn ("Fake 2x4 A-D");

        panel = std::make_unique<TRStandaloneContent> (*host, false);
        // Away from the pointer, and without a title bar, whose late move notice would count
        // as input to another window: an open menu closes on any such input.
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 2.0f, 2.0f });
        // At 40,40, clear of the pointer parked at 2,2 just above.
        panel->setTopLeftPosition (40, 40);
        // No style flags, so the window has no title bar.
        panel->addToDesktop (0);
        panel->setVisible (true);
        // The tests assume a placed, visible panel, so the fixture stops here if it never comes to
        // be placed.
        ASSERT_TRUE (waitUntilPlaced (*panel));
    }

    /** Menus close at once when none of the program's windows has the keyboard focus, which,
        with no window manager to hand it back after a menu, the test takes as a click would. */
    bool takeFocus()
    {
        // The instance list takes the focus; the routing-box test later expects it to keep it.
        panel->getInstanceList().grabKeyboardFocus();
        return pumpMessagesUntil ([] { return juce::Component::getCurrentlyFocusedComponent() != nullptr
                                              && juce::Process::isForegroundProcess(); }, windowEventLimit);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        if (panel != nullptr)
            panel->removeFromDesktop();
        panel.reset();
        pumpMessages (50);
        HostTest::TearDown();
    }

    juce::Component* openAddMenu()
    {
        if (! takeFocus())
            return nullptr;

        panel->getAddButton().triggerClick();
        juce::Component* menu = nullptr;
        // The assignment inside the lambda keeps the window that ended the wait.
        pumpMessagesUntil ([&] { return (menu = findOtherWindow (*panel)) != nullptr; }, windowEventLimit);
        // The SafePointer turns null if the menu is deleted while more messages are pumped, so a
        // menu that closed at once, as one does without focus, yields nullptr instead of a
        // dangling pointer.
        const juce::Component::SafePointer<juce::Component> open (menu);
        pumpMessages (50);
        return open.getComponent();
    }

    juce::AlertWindow* openRemoveBox()
    {
        if (! takeFocus())
            return nullptr;

        panel->getRemoveButton().triggerClick();
        juce::AlertWindow* alert = nullptr;
        // Same steps as openAddMenu, but the box is looked up among top-level windows.
        pumpMessagesUntil ([&] { return (alert = findAlertWindow()) != nullptr; }, windowEventLimit);
        pumpMessages (50);
        return alert;
    }

    DialogCapture dialogs;
    std::unique_ptr<TRStandaloneContent> panel;
};

TEST_F (InstancePanelWindow, AddMenuAnswersWithTheChosenModel)
{
    auto* menu = openAddMenu();
    ASSERT_NE (menu, nullptr);
    // Escape first: the menu closes without a choice, and the host keeps its single instance.
    press (*menu, juce::KeyPress::escapeKey);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findOtherWindow (*panel) == nullptr; }, windowEventLimit));
    ASSERT_TRUE (deliverMessagesPostedSoFar());   // the menu's answer among them
    EXPECT_EQ (host->getNumInstances(), 1);

    menu = openAddMenu();
    ASSERT_NE (menu, nullptr);
    press (*menu, juce::KeyPress::downKey);   // "Full"; the "Model" header is skipped
    press (*menu, juce::KeyPress::downKey);   // "Lite"
    press (*menu, juce::KeyPress::returnKey);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->getNumInstances() == 2; }, windowEventLimit));
    ASSERT_TRUE (deliverMessagesPostedSoFar());

    // The new instance sits at index 1, is selected, and is the one the panel's editor shows.
    EXPECT_EQ (host->getInstanceProcessor (1)->currentModel.load(), TRAudioProcessor::liteModel);
    EXPECT_EQ (panel->getInstanceList().getSelectedRow (0), 1);
    ASSERT_NE (panel->getEditor(), nullptr);
    EXPECT_EQ (panel->getEditor()->getAudioProcessor(), host->getInstanceProcessor (1));
    ASSERT_EQ (dialogs.dialogs.size(), 1u);
}

TEST_F (InstancePanelWindow, RemoveBoxRemovesOnlyOnRemove)
{
    // A second instance, whose messages are delivered before the captured dialogs are cleared, so
    // only what the three answers below produce is counted at the end.
    host->addInstance (-1, -1, nullptr, TRAudioProcessor::fullModel);
    ASSERT_TRUE (deliverMessagesPostedSoFar());
    dialogs.dialogs.clear();
    // With the first row selected the box names "#1", so the number shown is the index plus one.
    panel->selectInstance (0);
    // Kept to check that the former second instance moves to index 0 after the remove.
    auto* second = host->getInstanceProcessor (1);

    {
        SCOPED_TRACE ("Escape");
        auto* alert = openRemoveBox();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Remove Instance #1?");
        press (*alert, juce::KeyPress::escapeKey);
        // Waits on the panel's own flag rather than on the box's window.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! panel->isRemoveConfirmationOpen(); }, windowEventLimit));
        EXPECT_EQ (host->getNumInstances(), 2);
    }
    {
        SCOPED_TRACE ("Cancel");
        auto* alert = openRemoveBox();
        ASSERT_NE (alert, nullptr);
        auto* cancel = findButton (*alert, "Cancel");
        ASSERT_NE (cancel, nullptr);
        cancel->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! panel->isRemoveConfirmationOpen(); }, windowEventLimit));
        EXPECT_EQ (host->getNumInstances(), 2);
    }
    {
        SCOPED_TRACE ("Remove");
        auto* alert = openRemoveBox();
        ASSERT_NE (alert, nullptr);
        auto* remove = findButton (*alert, "Remove");
        ASSERT_NE (remove, nullptr);
        remove->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return host->getNumInstances() == 1; }, windowEventLimit));
        EXPECT_FALSE (panel->isRemoveConfirmationOpen());
        EXPECT_EQ (host->getInstanceProcessor (0), second);
        EXPECT_EQ (panel->getInstanceList().getSelectedRow (0), 0);
    }
    // One dialog captured since the clear, over all three answers.
    EXPECT_EQ (dialogs.dialogs.size(), 1u);
}

TEST_F (InstancePanelWindow, AClickedRoutingBoxOpensItsListWhileTheKeyboardStaysWithTheRows)
{
    ASSERT_TRUE (takeFocus());
    auto* row = dynamic_cast<TRInstanceRow*> (panel->getInstanceList().getComponentForRowNumber (0));
    ASSERT_NE (row, nullptr);
    auto& box = row->getOutputBox();

    // A click as the display delivers it, through the window.
    const auto at = panel->getLocalPoint (&box, box.getLocalBounds().getCentre()).toFloat();
    const auto time = juce::Time::currentTimeMillis();
    // A press with the left button down, then a release with no buttons at the same point 30 ms
    // later, fed to the peer as the display's events would be.
    for (const auto& mods : { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        panel->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, time + (mods.isAnyMouseButtonDown() ? 0 : 30));

    juce::Component* menu = nullptr;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return (menu = findOtherWindow (*panel)) != nullptr; }, windowEventLimit));
    EXPECT_TRUE (box.isPopupActive());
    // The list keeps the focus takeFocus gave it, though the click landed on the box.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &panel->getInstanceList());

    // Dismissed without a choice: the routing stays, nothing is saved.
    press (*menu, juce::KeyPress::escapeKey);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findOtherWindow (*panel) == nullptr; }, windowEventLimit));
    ASSERT_TRUE (deliverMessagesPostedSoFar());
    // Output channel 0 unchanged and no dialog captured: escaping the list chose nothing.
    EXPECT_EQ (host->getInstance (0)->outputChannel, 0);
    EXPECT_TRUE (dialogs.dialogs.empty());
}
