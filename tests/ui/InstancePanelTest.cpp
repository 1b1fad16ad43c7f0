/*
 * Tests TRStandaloneContent, the panel that lists a host's instances in rows beside the selected
 * instance's editor, against a port-named host on a fake 2x4 device. The fixture replaces the
 * panel's menu and message-box presenters with recorders, so a test can inspect a shown menu or
 * box and call its answer later. It also notes how many saves the log held when the panel was
 * made, so only later save reasons are checked. The tests cover layout, selection and the single
 * active editor, adding, bypassing and removing through menus and the confirmation box, routing
 * heard on the device's outputs, keyboard and mouse input through a headless window, and
 * snapshots.
 */
#include "PortNamedHost.h"
#include "Snapshot.h"
#include "TRAudioProcessorEditor.h"
#include "TRButton.h"
#include "TRInstanceRow.h"
#include "TRLookAndFeel.h"
#include "TRPlatformInfo.h"
#include "TRStandaloneContent.h"
#include "UiTestSupport.h"

#include <cmath>

using namespace tavrisen::test;

namespace
{
    float rms (const std::vector<float>& samples, size_t from = 0)
    {
        double sum = 0.0;
        for (size_t i = from; i < samples.size(); ++i)
            sum += (double) samples[i] * samples[i];
        // Root mean square from index from to the end. The max with 1 keeps an empty range from
        // dividing by zero: when from equals the size, the result is 0.
        return (float) std::sqrt (sum / (double) std::max<size_t> (1, samples.size() - from));
    }

    /** A voice-like test signal on one input channel. */
    std::vector<std::vector<float>> makeInputs (int numChannels, int signalChannel, int block)
    {
        // Every channel is one device buffer long and silent, except signalChannel.
        std::vector<std::vector<float>> inputs ((size_t) numChannels, std::vector<float> ((size_t) FakeAudioDevice::bufferSize, 0.0f));
        for (int i = 0; i < FakeAudioDevice::bufferSize; ++i)
        {
            // Time counts from block × bufferSize, so consecutive blocks continue the 220 Hz and
            // 1370 Hz tones without a phase jump.
            const double t = (double) (block * FakeAudioDevice::bufferSize + i) / FakeAudioDevice::sampleRate;
            inputs[(size_t) signalChannel][(size_t) i] = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                                                + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1370.0 * t));
        }
        return inputs;
    }
}

class InstancePanel : public PortNamedHostTest
{
protected:
    // Every test starts on the fake device, so device().processBlock drives the instances the
    // panel shows.
    void SetUp() override  { startHostOn ("Fake 2x4 A-D"); }

    void TearDown() override
    {
        // The window goes before the panel it holds, and both go before the host is torn down,
        // because the panel was built on the host.
        window.reset();
        panel.reset();
        HostTest::TearDown();
    }

    // Appends after the instances the host already has. The host starts with one, so addInstances
    // (2) makes three rows.
    void addInstances (int count, TRAudioProcessor::Model model = TRAudioProcessor::fullModel)
    {
        for (int i = 0; i < count; ++i)
            host->addInstance (-1, -1, nullptr, model);
    }

    void makePanel (bool diagnosticMode = false)
    {
        panel = std::make_unique<TRStandaloneContent> (*host, diagnosticMode);
        // Menus and boxes are recorded instead of shown, together with their callbacks, so a test
        // answers one later by calling answer with a chosen result.
        panel->presentMenu = [this] (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> callback)
        { menus.push_back ({ menu, options, std::move (callback) }); };
        panel->presentMessageBox = [this] (const juce::MessageBoxOptions& options, std::function<void (int)> callback)
        { boxes.push_back ({ options, std::move (callback) }); };
        // Pumps the messages the panel posts while it is built, then clears the dialogs and counts
        // the earlier saves, so later checks see only what the test caused.
        pumpMessages (20);
        dialogs.dialogs.clear();
        reasonsBefore = getSaveReasons (temp.readLog()).size();
    }

    TRInstanceRow* rowAt (int index)
    {
        // Null when the list has no component for that row, as past the last instance.
        return dynamic_cast<TRInstanceRow*> (panel->getInstanceList().getComponentForRowNumber (index));
    }

    /** The reasons of the saves since the panel was made. */
    juce::StringArray newSaveReasons()
    {
        auto reasons = getSaveReasons (temp.readLog());
        // Drops the first reasonsBefore entries; this relies on the log only growing after
        // makePanel.
        reasons.removeRange (0, reasonsBefore);
        return reasons;
    }

    std::vector<TRAudioProcessor*> processors() const
    {
        std::vector<TRAudioProcessor*> result;
        for (int i = 0; i < host->getNumInstances(); ++i)
            result.push_back (host->getInstanceProcessor (i));
        return result;
    }

    /** The panel's editor belongs to the selected row, and no other processor claims one. */
    void expectEditorOf (int row)
    {
        SCOPED_TRACE ("editor of row " + std::to_string (row));
        EXPECT_EQ (panel->getInstanceList().getSelectedRow (0), row);
        ASSERT_NE (panel->getEditor(), nullptr);
        EXPECT_EQ (panel->getEditor()->getAudioProcessor(), host->getInstanceProcessor (row));
        EXPECT_EQ (panel->getEditor()->getParentComponent(), &panel->getEditorHolder());
        for (int i = 0; i < host->getNumInstances(); ++i)
            EXPECT_EQ (host->getInstanceProcessor (i)->getActiveEditor(), i == row ? panel->getEditor() : nullptr) << i;
    }

    struct ShownMenu
    {
        // A recorded menu. The add-menu test answers 0 to dismiss it; other results are item ids.
        juce::PopupMenu menu;
        juce::PopupMenu::Options options;
        std::function<void (int)> answer;
    };

    struct ShownBox
    {
        // A recorded box. Its answer takes the platform's button index, which
        // TRPlatformInfo::getPressedButtonIndex maps.
        juce::MessageBoxOptions options;
        std::function<void (int)> answer;
    };

    /** Puts the panel in a window of its own, where clicks and keys reach it as the user's do. */
    void openWindow()
    {
        window = std::make_unique<HeadlessWindow>();
        window->setSize (panel->getWidth(), panel->getHeight());
        window->addAndMakeVisible (*panel);
        window->open();
    }

    void click (juce::Component& target, juce::Point<int> position, juce::ModifierKeys::Flags button)
    {
        // openWindow must have run, since the peer comes from the window. The position is
        // converted from target coordinates to window coordinates, then a press with the button
        // held and a release 30 ms later go through the peer, the path real mouse input takes.
        auto* peer = window->getPeer();
        const auto at = window->getLocalPoint (&target, position).toFloat();
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys (button),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 30);
    }

    void press (int keyCode)
    {
        // Keys go through the peer as well, so they reach whichever component has keyboard focus.
        window->getPeer()->handleKeyPress (juce::KeyPress (keyCode));
    }

    struct Routing
    {
        int input, output;
        bool stereo;
        // Compared field by field, so a test can check that input changed no instance's routing.
        bool operator== (const Routing& other) const { return input == other.input && output == other.output && stereo == other.stereo; }
    };

    std::vector<Routing> routings() const
    {
        std::vector<Routing> result;
        for (int i = 0; i < host->getNumInstances(); ++i)
            result.push_back ({ host->getInstance (i)->inputChannel, host->getInstance (i)->outputChannel, host->getInstance (i)->stereoOutput });
        return result;
    }

    DialogCapture dialogs;
    std::unique_ptr<TRStandaloneContent> panel;
    std::unique_ptr<HeadlessWindow> window;
    std::vector<ShownMenu> menus;
    std::vector<ShownBox> boxes;
    int reasonsBefore = 0;
};

TEST_F (InstancePanel, LaysOutListButtonsAndTheFirstInstancesEditor)
{
    makePanel();

    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 560, 420));
    EXPECT_EQ (panel->getAddButton().getBounds(), juce::Rectangle<int> (48, 385, 28, 28));
    EXPECT_EQ (panel->getRemoveButton().getBounds(), juce::Rectangle<int> (84, 385, 28, 28));
    EXPECT_EQ (panel->getInstanceList().getBounds(), juce::Rectangle<int> (0, 0, 120, 378));
    EXPECT_EQ (panel->getEditorHolder().getBounds(), juce::Rectangle<int> (120, 0, 440, 420));
    EXPECT_EQ (panel->getInstanceList().getRowHeight(), 100);
    EXPECT_EQ (panel->getInstanceList().findColour (juce::ListBox::backgroundColourId), juce::Colour (0xff13191e));
    EXPECT_EQ (panel->getAddButton().getTooltip(), "Add Instance");
    EXPECT_EQ (panel->getRemoveButton().getTooltip(), "Remove Instance");
    EXPECT_EQ (dynamic_cast<TRButton&> (panel->getAddButton()).getContentInset(), 7);
    EXPECT_TRUE (panel->getAddButton().isEnabled());
    EXPECT_TRUE (panel->getRemoveButton().isEnabled());

    expectEditorOf (0);
    auto* editor = panel->getEditor();
    // The editor is centred in the 440-wide holder, 10 pixels from its top, and the preferred
    // height adds 10 pixels above and below it.
    EXPECT_EQ (editor->getPosition(), juce::Point<int> ((440 - editor->getWidth()) / 2, 10));
    EXPECT_EQ (panel->getPreferredHeight(), editor->getHeight() + 20);
    ASSERT_NE (rowAt (0), nullptr);
    EXPECT_TRUE (rowAt (0)->isSelected());
    EXPECT_EQ (rowAt (0)->getBounds().getWidth(), 120);

    // Clicking the selected row again keeps the editor as it is.
    panel->selectInstance (0);
    EXPECT_EQ (panel->getEditor(), editor);

    // At 100 wide the buttons move 20 pixels left, and the holder keeps x 120 with zero width,
    // which leaves the editor centred on its left edge.
    panel->setSize (100, 420);
    EXPECT_EQ (panel->getAddButton().getX(), 28);
    EXPECT_EQ (panel->getRemoveButton().getX(), 64);
    EXPECT_EQ (panel->getEditorHolder().getBounds(), juce::Rectangle<int> (120, 0, 0, 420));
    EXPECT_EQ (editor->getX(), -editor->getWidth() / 2);

    // At 30 high the buttons sit at y 1, and the list's height is clamped to zero.
    panel->setSize (560, 30);
    EXPECT_EQ (panel->getAddButton().getY(), 1);
    EXPECT_EQ (panel->getInstanceList().getHeight(), 0);
}

TEST_F (InstancePanel, DiagnosticModeShowsTheCompactEditorUnregistered)
{
    addInstances (1);
    makePanel (true);

    for (int row : { 0, 1 })
    {
        panel->selectInstance (row);
        auto* editor = dynamic_cast<TRAudioProcessorEditor*> (panel->getEditor());
        ASSERT_NE (editor, nullptr) << row;
        EXPECT_EQ (editor->getAudioProcessor(), host->getInstanceProcessor (row));
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (10, 10, 420, 380));
        EXPECT_EQ (panel->getPreferredHeight(), 400);
        // In diagnostic mode the editor is never registered with its processor, so every processor
        // reports none.
        for (auto* processor : processors())
            EXPECT_EQ (processor->getActiveEditor(), nullptr);
    }

    // Removing the shown row falls back to row 0's processor.
    panel->removeInstanceAt (1);
    EXPECT_EQ (dynamic_cast<TRAudioProcessorEditor*> (panel->getEditor())->getAudioProcessor(), host->getInstanceProcessor (0));
}

TEST_F (InstancePanel, ChoosingAStereoPairOnAnotherRowSelectsItAndRoutesIt)
{
    addInstances (1);
    makePanel();
    expectEditorOf (0);

    auto* row = rowAt (1);
    ASSERT_NE (row, nullptr);
    EXPECT_FALSE (row->isSelected());
    // Id 6 is the C + D pair. Choosing it on an unselected row both selects that row and routes
    // it, with one save and one save dialog.
    row->getOutputBox().setSelectedId (6, juce::sendNotificationSync);   // "C + D"

    expectEditorOf (1);
    const auto* entry = host->getInstance (1);
    EXPECT_EQ (entry->inputChannel, 0);
    EXPECT_EQ (entry->outputChannel, 2);
    EXPECT_TRUE (entry->stereoOutput);
    EXPECT_EQ (host->getInstanceProcessor (1)->getRoutingName (false), "C + D");
    EXPECT_EQ (newSaveReasons(), juce::StringArray ("changed instance channel routing"));
    ASSERT_EQ (dialogs.dialogs.size(), 1u);
    EXPECT_EQ (dialogs.dialogs[0].first, "Tavrisen settings save");

    pumpMessages (30);
    EXPECT_EQ (rowAt (1)->getOutputBox().getSelectedId(), 6);
    EXPECT_TRUE (rowAt (1)->isSelected());
    EXPECT_FALSE (rowAt (0)->isSelected());

    // The first instance keeps output A; the second plays on C and D, nothing on B.
    std::vector<std::vector<float>> outputs;
    std::vector<float> c, d;
    // Two hundred blocks with signal on input 1. Channel B must stay silent in every block, while
    // C and D, the stereo pair, collect identical samples.
    for (int block = 0; block < 200; ++block)
    {
        device().processBlock (makeInputs (2, 0, block), outputs);
        c.insert (c.end(), outputs[2].begin(), outputs[2].end());
        d.insert (d.end(), outputs[3].begin(), outputs[3].end());
        EXPECT_EQ (rms (outputs[1]), 0.0f) << block;
    }
    EXPECT_GT (rms (c, c.size() / 2), 0.01f);
    EXPECT_EQ (c, d);
    // outputs holds only the last block, and channel A must carry the first instance's signal
    // there.
    EXPECT_GT (rms (outputs[0]), 0.0f);
}

TEST_F (InstancePanel, AddMenuAppendsTheChosenModelSelectedWithItsEditor)
{
    makePanel();
    panel->showModelMenu();
    ASSERT_EQ (menus.size(), 1u);
    // The first entry is the title Model with id 0; Full and Lite answer 1 and 2, the values
    // handleAddMenuResult takes.
    EXPECT_EQ (listItems (menus[0].menu), (std::vector<MenuEntry> { { "Model", 0, false, true }, { "Full", 1 }, { "Lite", 2 } }));
    EXPECT_EQ (menus[0].options.getTargetComponent(), &panel->getAddButton());

    menus[0].answer (0);   // dismissed
    pumpMessages (20);
    EXPECT_EQ (host->getNumInstances(), 1);
    EXPECT_TRUE (newSaveReasons().isEmpty());
    EXPECT_TRUE (dialogs.dialogs.empty());
    expectEditorOf (0);

    // Result 2 adds a Lite instance directly, as choosing Lite from the menu would.
    panel->handleAddMenuResult (2);
    ASSERT_EQ (host->getNumInstances(), 2);
    auto* added = host->getInstanceProcessor (1);
    EXPECT_EQ (added->currentModel.load(), TRAudioProcessor::liteModel);
    expectEditorOf (1);
    EXPECT_EQ (newSaveReasons(), juce::StringArray ("added Tavrisen instance"));
    EXPECT_EQ (dialogs.dialogs.size(), 1u);

    // Wired: named after its channels, and fed by the device.
    EXPECT_EQ (added->getRoutingName (true), "In 1");
    EXPECT_EQ (added->getRoutingName (false), "A");
    std::vector<std::vector<float>> outputs;
    device().processBlock (makeInputs (2, 0, 0), outputs);
    // One device block with signal on input 1 must reach the new instance's input meter.
    EXPECT_GT (added->inputPeak.load(), 0.1f);

    pumpMessages (30);
    expectEditorOf (1);
    ASSERT_NE (rowAt (1), nullptr);
    EXPECT_TRUE (rowAt (1)->buildInfoLine().getText().startsWith ("Lite"));
}

TEST_F (InstancePanel, InstanceMenuBypassesAndEngagesAndTheRowShowsIt)
{
    addInstances (1);
    makePanel();

    panel->showInstanceMenu (1, { 200, 300 });
    expectEditorOf (1);   // selected before the menu opens
    ASSERT_EQ (menus.size(), 1u);
    // Bypass answers 1 and Remove Instance answers 2, with a separator between them. The menu is
    // anchored to a 1 × 1 area at the given screen point.
    EXPECT_EQ (listItems (menus[0].menu), (std::vector<MenuEntry> { { "Bypass", 1 }, { {}, 0, true }, { "Remove Instance", 2 } }));
    EXPECT_EQ (menus[0].options.getTargetScreenArea(), juce::Rectangle<int> (200, 300, 1, 1));

    menus[0].answer (1);
    EXPECT_TRUE (host->getInstanceProcessor (1)->bypass->get());
    EXPECT_EQ (newSaveReasons(), juce::StringArray ("changed instance bypass state"));
    pumpMessages (30);
    // The row's info line must show Off between its separators once the timer has refreshed it.
    EXPECT_TRUE (rowAt (1)->buildInfoLine().getText().contains (juce::String::fromUTF8 ("\xc2\xb7Off\xc2\xb7")));
    expectEditorOf (1);

    panel->showInstanceMenu (1, { 200, 300 });
    ASSERT_EQ (menus.size(), 2u);
    EXPECT_EQ (listItems (menus[1].menu)[0].text, "Engage");
    // Answering 0 changes nothing; only 1 engages again, and the two changes make two saves.
    menus[1].answer (0);
    EXPECT_TRUE (host->getInstanceProcessor (1)->bypass->get());
    menus[1].answer (1);
    EXPECT_FALSE (host->getInstanceProcessor (1)->bypass->get());
    EXPECT_EQ (newSaveReasons().size(), 2);

    // A position without an instance opens nothing.
    panel->showInstanceMenu (2, { 0, 0 });
    EXPECT_EQ (menus.size(), 2u);
}

TEST_F (InstancePanel, RemoveBoxNamesTheInstanceAndOnlyAnExplicitRemoveRemoves)
{
    addInstances (2);
    makePanel();

    // The remove button asks about the selected row 0, which is shown to the user as Instance #1.
    panel->getRemoveButton().onClick();
    ASSERT_EQ (boxes.size(), 1u);
    const auto& options = boxes[0].options;
    EXPECT_EQ (options.getTitle(), "Remove Instance #1?");
    EXPECT_EQ (options.getMessage(), "Are you sure you want to remove Instance #1? This cannot be undone.");
    ASSERT_EQ (options.getNumButtons(), 2);
    EXPECT_EQ (options.getButtonText (0), "Remove");
    EXPECT_EQ (options.getButtonText (1), "Cancel");
    EXPECT_EQ (options.getIconType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (options.getAssociatedComponent(), panel.get());
    EXPECT_TRUE (panel->isRemoveConfirmationOpen());

    // One box at a time, whoever asks.
    panel->confirmRemoveInstance (2);
    panel->showInstanceMenu (1, {});
    menus.back().answer (2);
    EXPECT_EQ (boxes.size(), 1u);
    expectEditorOf (1);
    panel->selectInstance (0);

    // This platform's boxes report 1 for the first button and 0 for the second, Escape and closing.
    ASSERT_EQ (TRPlatformInfo::getPressedButtonIndex (0, 2), 1);
    const auto second = host->getInstanceProcessor (1);
    // 0 is Cancel on this platform, so all three instances stay and nothing is saved.
    boxes[0].answer (0);
    EXPECT_FALSE (panel->isRemoveConfirmationOpen());
    EXPECT_EQ (host->getNumInstances(), 3);
    EXPECT_TRUE (newSaveReasons().isEmpty());

    panel->confirmRemoveInstance (0);
    ASSERT_EQ (boxes.size(), 2u);
    boxes[1].answer (1);   // "Remove"
    ASSERT_EQ (host->getNumInstances(), 2);
    // With row 0 removed, the former second instance moves up to row 0 and gets the editor.
    EXPECT_EQ (host->getInstanceProcessor (0), second);
    expectEditorOf (0);
    EXPECT_EQ (newSaveReasons(), juce::StringArray ("removed Tavrisen instance"));
    EXPECT_EQ (dialogs.dialogs.size(), 1u);
}

TEST_F (InstancePanel, RemovingSelectsTheNearestRowAndTheLastLeavesNothing)
{
    addInstances (2);
    makePanel();
    const auto initial = processors();

    // Selects, asks and answers Remove, then pumps so the list's asynchronous updates land.
    const auto removeThroughBox = [&] (int row)
    {
        panel->selectInstance (row);
        panel->confirmRemoveInstance (row);
        ASSERT_FALSE (boxes.empty());
        boxes.back().answer (1);
        pumpMessages (20);
    };

    removeThroughBox (1);   // the middle one: the former third moves up and is selected
    EXPECT_EQ (processors(), (std::vector<TRAudioProcessor*> { initial[0], initial[2] }));
    expectEditorOf (1);

    removeThroughBox (1);   // the last one: the new last row
    expectEditorOf (0);

    // Held here, the last processor outlives its removal, so it can show what it was left with.
    const juce::AudioProcessorGraph::Node::Ptr last = host->getInstance (0)->node;
    ASSERT_NE (last->getProcessor()->getActiveEditor(), nullptr);
    removeThroughBox (0);
    EXPECT_EQ (host->getNumInstances(), 0);
    EXPECT_EQ (last->getProcessor()->getActiveEditor(), nullptr);
    EXPECT_EQ (panel->getInstanceList().getSelectedRow (0), -1);
    EXPECT_FALSE (panel->getRemoveButton().isEnabled());
    EXPECT_EQ (panel->getEditor(), nullptr);
    EXPECT_EQ (panel->getEditorHolder().getNumChildComponents(), 0);
    // With nothing to show, the preferred height falls back to the panel's 420.
    EXPECT_EQ (panel->getPreferredHeight(), 420);

    const auto boxCount = boxes.size();
    // With no instances left, the remove button asks nothing.
    panel->getRemoveButton().onClick();
    EXPECT_EQ (boxes.size(), boxCount);

    // A panel made for an empty host starts the same way.
    panel.reset();
    makePanel();
    EXPECT_EQ (panel->getInstanceList().getSelectedRow (0), -1);
    EXPECT_FALSE (panel->getRemoveButton().isEnabled());
    EXPECT_EQ (panel->getEditor(), nullptr);
}

TEST_F (InstancePanel, TheBoxRemovesTheInstanceItAskedAboutWhereverItMoved)
{
    addInstances (3);
    makePanel();
    const auto initial = processors();

    panel->selectInstance (1);
    panel->confirmRemoveInstance (1);
    // The box asked about initial[1]. After row 0 goes, that instance sits at row 0, and the
    // answer still removes it rather than whatever is now at row 1.
    panel->removeInstanceAt (0);   // rows move up while the box is open
    boxes.back().answer (1);
    EXPECT_EQ (processors(), (std::vector<TRAudioProcessor*> { initial[2], initial[3] }));

    // Gone before the answer: nothing else is removed in its place.
    panel->confirmRemoveInstance (1);
    panel->removeInstanceAt (1);
    // initial[3] was at row 1 and is already gone when the answer comes.
    boxes.back().answer (1);
    EXPECT_EQ (processors(), (std::vector<TRAudioProcessor*> { initial[2] }));
    EXPECT_FALSE (panel->isRemoveConfirmationOpen());
}

TEST_F (InstancePanel, TheEditorIsReleasedByItsOwnProcessorWhenRowsMove)
{
    addInstances (2);
    makePanel();
    const auto initial = processors();

    panel->selectInstance (2);
    expectEditorOf (2);
    panel->removeInstanceAt (0);

    // The editor's instance now sits at row 1; no processor keeps a stale editor.
    EXPECT_EQ (processors(), (std::vector<TRAudioProcessor*> { initial[1], initial[2] }));
    expectEditorOf (0);
    EXPECT_EQ (initial[2]->getActiveEditor(), nullptr);

    // A second removal leaves one instance, and the panel shows its editor.
    panel->removeInstanceAt (0);
    EXPECT_EQ (processors(), (std::vector<TRAudioProcessor*> { initial[2] }));
    expectEditorOf (0);
}

TEST_F (InstancePanel, HostChangesKeepTheSelectionAndTheEditor)
{
    addInstances (2);
    makePanel();
    panel->selectInstance (1);
    auto* editor = panel->getEditor();

    host->setInstanceBypass (1, true);
    // Host-side bypass and routing changes refresh the rows, but they must neither recreate the
    // editor nor move the selection.
    host->setInstanceRouting (2, 1, 3, false);
    pumpMessages (30);
    EXPECT_EQ (panel->getEditor(), editor);
    expectEditorOf (1);

    // Fewer instances than the selection needs: the new last row.
    panel->selectInstance (2);
    panel->closeEditor();   // as the remove command does before the host lets an instance go
    host->removeInstance (2);
    pumpMessages (30);
    expectEditorOf (1);
}

TEST_F (InstancePanel, SnapshotOfThreeInstancesWithTheFirstOnesEditor)
{
    // Routes the first instance as a stereo pair from output index 2 before the panel exists; its
    // output box must read C + D.
    host->setInstanceRouting (0, 0, 2, true);
    addInstances (1);
    addInstances (1, TRAudioProcessor::liteModel);
    host->setInstanceBypass (1, true);

    // The application's look and feel is every window's default.
    TRLookAndFeel lookAndFeel (15.0f, 15.0f);
    // Set before makePanel so the panel and rows are built with it. It is cleared after the panel
    // is destroyed, because lookAndFeel is a local that must outlive every component using it.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    makePanel();

    // Levels as a running voice would leave them.
    const float peaks[3][2] { { 0.5f, 0.3f }, { 0.12f, 0.12f }, { 0.9f, 0.05f } };
    for (int i = 0; i < 3; ++i)
    {
        auto* processor = host->getInstanceProcessor (i);
        processor->inputPeak = peaks[i][0];
        processor->outputPeak = peaks[i][1];
        ASSERT_NE (rowAt (i), nullptr);
        // A row tick reads the peaks set just above, so the meters show them in the snapshot.
        rowAt (i)->timerCallback();
    }

    expectEditorOf (0);
    EXPECT_EQ (rowAt (0)->getOutputBox().getText(), "C + D");
    EXPECT_TRUE (rowAt (1)->buildInfoLine().getText().contains ("Off"));
    EXPECT_TRUE (rowAt (2)->buildInfoLine().getText().startsWith ("Lite"));
    saveSnapshot (*panel, "instances.png");

    panel.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST_F (InstancePanel, AClickOnARowLeavesTheKeyboardWithTheListWhereArrowsSelectRows)
{
    addInstances (2);
    makePanel();
    openWindow();
    const auto before = routings();

    // A left click on the row number must hand keyboard focus to the list, not to the row.
    click (*rowAt (1), { 10, 12 }, juce::ModifierKeys::leftButtonModifier);   // on the number
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &panel->getInstanceList());
    expectEditorOf (1);

    press (juce::KeyPress::downKey);
    expectEditorOf (2);
    press (juce::KeyPress::upKey);
    press (juce::KeyPress::upKey);
    expectEditorOf (0);

    // A routing box that has the keyboard (reached with Tab) leaves the arrows to the list as well.
    rowAt (0)->getInputBox().grabKeyboardFocus();
    ASSERT_TRUE (rowAt (0)->getInputBox().hasKeyboardFocus (false));
    press (juce::KeyPress::downKey);
    press (juce::KeyPress::rightKey);
    expectEditorOf (1);

    pumpMessages (30);
    // Arrow keys, even with a routing box focused, must change no routing, save nothing and open
    // no dialog.
    EXPECT_TRUE (routings() == before);
    EXPECT_TRUE (newSaveReasons().isEmpty());
    EXPECT_TRUE (dialogs.dialogs.empty());
}

TEST_F (InstancePanel, ARightClickAnywhereOnARowOpensItsInstanceMenu)
{
    addInstances (1);
    makePanel();
    openWindow();
    auto* row = rowAt (1);
    ASSERT_NE (row, nullptr);
    const auto before = routings();

    const juce::Point<int> places[] { { 60, 10 },                                          // the info strip
                                      row->getInputBox().getBounds().getCentre(),          // the boxes
                                      row->getOutputBox().getBounds().getCentre(),
                                      row->getOutputBox().getBounds().getTopLeft() + juce::Point<int> (8, 8),
                                      { 8, 40 } };                                         // the "In" gutter
    for (const auto place : places)
    {
        SCOPED_TRACE (place.toString());
        panel->selectInstance (0);
        const auto count = menus.size();
        // Each right click must record row 1's instance menu, anchored at the clicked point in
        // screen coordinates, and select row 1, even over its combo boxes.
        click (*row, place, juce::ModifierKeys::rightButtonModifier);
        ASSERT_EQ (menus.size(), count + 1);
        EXPECT_EQ (listItems (menus.back().menu).front().text, "Bypass");
        EXPECT_EQ (menus.back().options.getTargetScreenArea().getPosition(), row->localPointToGlobal (place));
        expectEditorOf (1);
    }
    EXPECT_TRUE (routings() == before);
    EXPECT_TRUE (newSaveReasons().isEmpty());
}

TEST_F (InstancePanel, SnapshotOfTwelveRowsOnAServersPorts)
{
    // Restarts the host on a device with named ports, so the output boxes show those names.
    startHostWithPortNames();
    for (int i = 1; i < 12; ++i)
        host->addInstance (-1, -1, nullptr, i % 3 == 2 ? TRAudioProcessor::liteModel : TRAudioProcessor::fullModel);
    ASSERT_EQ (host->getNumInstances(), 12);
    for (int i = 0; i < 12; ++i)
        host->setInstanceRouting (i, i % 2, i % 4 == 3 ? 2 * (i / 4) : i % 8, i % 4 == 3);
    host->setInstanceBypass (4, true);

    TRLookAndFeel lookAndFeel (15.0f, 15.0f);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    makePanel();
    // 1242 pixels high: twelve 100-pixel rows plus room for the buttons below the list.
    panel->setSize (560, 12 * 100 + 42);   // every row in view
    panel->selectInstance (9);

    for (int i = 0; i < 12; ++i)
    {
        auto* processor = host->getInstanceProcessor (i);
        processor->inputPeak = 0.05f + 0.08f * (float) i;
        processor->outputPeak = 0.03f + 0.05f * (float) i;
        ASSERT_NE (rowAt (i), nullptr) << i;
        rowAt (i)->timerCallback();
    }

    EXPECT_EQ (rowAt (3)->getOutputBox().getText(), "playback_1 + 2");
    EXPECT_EQ (rowAt (11)->getOutputBox().getText(), "playback_5 + 6");
    // The two-digit number on the twelfth row must get more than 20 pixels of width.
    EXPECT_GT (rowAt (11)->getNumberBounds().getWidth(), 20);
    expectEditorOf (9);
    saveSnapshot (*panel, "instances-twelve-rows.png");

    // The panel goes before the look and feel it used, and then the default is cleared.
    panel.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
