#pragma once

#include "TRButton.h"
#include "TRLookAndFeel.h"
#include "TRStandaloneHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

/** The main window's content: the list of the host's instances with the add and remove
    buttons under it, and beside it the editor of the selected instance. Adds, bypasses
    and removes instances through the host's own operations, each of which saves.
    Message thread only.
*/
class TRStandaloneContent : public juce::Component,
                            public juce::ListBoxModel,
                            public juce::ChangeListener,
                            private juce::Timer
{
public:
    static constexpr int defaultWidth = 560;
    static constexpr int defaultHeight = 420;
    static constexpr int listWidth = 120;
    static constexpr int buttonStripHeight = 42;
    static constexpr int buttonSize = 28;
    static constexpr int buttonContentInset = 7;
    static constexpr int rowHeight = 100;
    static constexpr int editorTop = 10;

    static constexpr juce::uint32 listBackground = 0xff13191e;

    // Item ids of the two menus.
    static constexpr int fullItem = 1, liteItem = 2;
    static constexpr int bypassItem = 1, removeItem = 2;

    TRStandaloneContent (TRStandaloneHost& host, bool diagnosticMode);
    ~TRStandaloneContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForRow (int row, bool isRowSelected, juce::Component* existing) override;
    void selectedRowsChanged (int lastRowSelected) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void selectInstance (int row);
    void showEditorFor (int row);
    void closeEditor();
    int getPreferredHeight() const;

    // The instance commands. Menus and the box answer later through the handlers below.
    void showModelMenu();
    void confirmRemoveInstance (int row);
    void removeInstanceAt (int row);
    void showInstanceMenu (int row, juce::Point<int> screenPosition);

    void handleAddMenuResult (int result);
    void handleInstanceMenuResult (int row, int result);
    /** result: what the platform's message box reported. */
    void handleRemoveResult (int result);

    bool isRemoveConfirmationOpen() const     { return removeConfirmationOpen; }
    juce::AudioProcessorEditor* getEditor() const  { return editor.get(); }
    juce::ListBox& getInstanceList()          { return instanceList; }
    juce::Component& getEditorHolder()        { return editorHolder; }
    juce::Button& getAddButton()              { return addButton; }
    juce::Button& getRemoveButton()           { return removeButton; }

    /** How menus and message boxes reach the screen; tests put their own in place. */
    using MenuPresenter = std::function<void (const juce::PopupMenu&, const juce::PopupMenu::Options&,
                                              std::function<void (int)>)>;
    using MessageBoxPresenter = std::function<void (const juce::MessageBoxOptions&, std::function<void (int)>)>;
    MenuPresenter presentMenu;
    MessageBoxPresenter presentMessageBox;

private:
    /** Paints one pixel now and then. JUCE's X11 window frees its back buffer after three
        seconds without a paint and moves the window again when it makes a new one; on an X
        server without a window manager the window can then stay unpainted. The rows and
        meters paint only what changes, so an idle window would otherwise lose its buffer. */
    void timerCallback() override;

    int findInstanceOf (juce::AudioProcessorGraph::NodeID nodeID) const;
    bool isShowingEditorOf (const juce::AudioProcessor* processor) const;

    TRStandaloneHost* host = nullptr;
    bool diagnosticMode = false;
    TRButton addButton { "Add Instance" };
    TRButton removeButton { "Remove Instance" };
    juce::ListBox instanceList;
    juce::Component editorHolder;
    TRLookAndFeel lookAndFeel { 15.0f, 15.0f };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int32_t editorRow = -1;
    bool removeConfirmationOpen = false;
    // The instance the open confirmation asks about; rows may move while it is open.
    std::optional<juce::AudioProcessorGraph::NodeID> removeTarget;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRStandaloneContent)
};
