/*
 * Lays out a fixed-width column of instance rows with the add and remove buttons under it and, to
 * its right, a holder that shows one editor at a time. The host is the source of truth: the list
 * asks it for rows and processors, and each of its change messages refreshes the list and
 * reselects a clamped row. Every path that selects an instance ends in showEditorFor, which keeps
 * at most one editor, remembered with its row.
 */
#include "TRStandaloneContent.h"
#include "TRAudioProcessorEditor.h"
#include "TRColours.h"
#include "TRIcons.h"
#include "TRInstanceRow.h"

namespace
{
    // Two seconds, so a repaint always lands before the three idle seconds after which the back
    // buffer is freed.
    constexpr int keepBufferIntervalMs = 2000;
}

TRStandaloneContent::TRStandaloneContent (TRStandaloneHost& h, bool diagnostic)
    : host (&h), diagnosticMode (diagnostic)
{
    presentMenu = [] (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> callback)
    {
        juce::PopupMenu shown (menu);
        shown.showMenuAsync (options, std::move (callback));
    };
    presentMessageBox = [] (const juce::MessageBoxOptions& options, std::function<void (int)> callback)
    {
        juce::NativeMessageBox::showAsync (options, std::move (callback));
    };

    addButton.setIcon (TRIcons::create (TRIcons::plusLg));
    removeButton.setIcon (TRIcons::create (TRIcons::dashLg));
    addButton.setContentInset (buttonContentInset);
    removeButton.setContentInset (buttonContentInset);

    addButton.setTooltip (TRANS ("Add Instance"));
    removeButton.setTooltip (TRANS ("Remove Instance"));

    addButton.onClick = [this] { showModelMenu(); };
    removeButton.onClick = [this] { confirmRemoveInstance (instanceList.getSelectedRow (0)); };

    addAndMakeVisible (addButton);
    addAndMakeVisible (removeButton);
    addAndMakeVisible (instanceList);
    addAndMakeVisible (editorHolder);

    instanceList.setModel (this);
    instanceList.setMultipleSelectionEnabled (false);
    instanceList.setRowHeight (rowHeight);
    instanceList.setOutlineThickness (0);
    instanceList.setColour (juce::ListBox::backgroundColourId, juce::Colour (listBackground));

    host->addChangeListener (this);
    startTimer (keepBufferIntervalMs);

    setSize (defaultWidth, defaultHeight);

    // Opens the first instance's editor; with no instances, the remove button is disabled and no
    // editor is shown.
    selectInstance (host->getNumInstances() > 0 ? 0 : -1);
}

TRStandaloneContent::~TRStandaloneContent()
{
    // The timer and the listener go first, so neither can call into the content while its members
    // are torn down.
    stopTimer();
    host->removeChangeListener (this);
    closeEditor();
    // The list must not ask a half-destroyed model for rows.
    instanceList.setModel (nullptr);
}

void TRStandaloneContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (TRColours::background));
    g.setColour (juce::Colour (TRColours::outlineGrey));
    // The divider is the column's last pixel, at x = 119 for the 120-pixel column.
    g.fillRect (listWidth - 1, 0, 1, getHeight());
}

void TRStandaloneContent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    const int columnWidth = std::min (w, listWidth);
    const int stripHeight = std::min (h, buttonStripHeight);
    // Centres the buttons in the bottom strip: at a height of 420, buttonY = 378 + 21 - 14 = 385.
    const int buttonY = (h - stripHeight) + stripHeight / 2 - buttonSize / 2;

    // The 28-pixel buttons sit 72 and 36 pixels in from the column's right edge, with an 8-pixel
    // gap between them.
    addButton.setBounds (columnWidth - 72, buttonY, buttonSize, buttonSize);
    removeButton.setBounds (columnWidth - 36, buttonY, buttonSize, buttonSize);
    instanceList.setBounds (0, 0, columnWidth, h - stripHeight);
    // The holder starts at the full list width even when the column was clamped, and its width is
    // never negative.
    editorHolder.setBounds (listWidth, 0, std::max (0, w - listWidth), h);

    // The editor keeps its own size and is centred across the holder: a 400-wide editor in the
    // default window's 440-wide holder sits at x = 20.
    if (editor != nullptr)
        editor->setTopLeftPosition ((editorHolder.getWidth() - editor->getWidth()) / 2, editorTop);
}

int TRStandaloneContent::getNumRows()
{
    return host->getNumInstances();
}

void TRStandaloneContent::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
}

juce::Component* TRStandaloneContent::refreshComponentForRow (int row, bool isRowSelected, juce::Component* existing)
{
    // The list owns whatever is returned here; a component that is not an instance row is deleted
    // and replaced.
    auto* instanceRow = dynamic_cast<TRInstanceRow*> (existing);
    if (instanceRow == nullptr)
    {
        delete existing;
        instanceRow = new TRInstanceRow (*host);
        // Rows pass their own current position, so a reused row needs no new callbacks.
        instanceRow->onSelect = [this] (int index) { selectInstance (index); };
        instanceRow->onMenuRequested = [this] (int index, juce::Point<int> position) { showInstanceMenu (index, position); };
    }

    instanceRow->update (row);
    instanceRow->setSelected (isRowSelected);
    return instanceRow;
}

void TRStandaloneContent::selectedRowsChanged (int lastRowSelected)
{
    removeButton.setEnabled (juce::isPositiveAndBelow (lastRowSelected, host->getNumInstances()));
    showEditorFor (lastRowSelected);
}

void TRStandaloneContent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != host)
        return;

    // Keeps the selected position, pulled back to the new last row: with row 3 selected and two
    // instances left, min(3, 1) = 1. With nothing selected or no instances, this is -1 and all
    // rows are deselected.
    const int selected = instanceList.getSelectedRow (0);
    const int target = std::min (selected, host->getNumInstances() - 1);

    instanceList.updateContent();
    removeButton.setEnabled (juce::isPositiveAndBelow (target, host->getNumInstances()));
    selectInstance (target);
}

void TRStandaloneContent::selectInstance (int row)
{
    if (juce::isPositiveAndBelow (row, host->getNumInstances()))
    {
        instanceList.selectRow (row);
        removeButton.setEnabled (true);
    }
    else
    {
        instanceList.deselectAllRows();
        removeButton.setEnabled (false);
    }

    // The list reports no change for a row that was already selected.
    showEditorFor (row);
}

bool TRStandaloneContent::isShowingEditorOf (const juce::AudioProcessor* processor) const
{
    // True only for an editor made for exactly this processor; a null processor never matches.
    return editor != nullptr && processor != nullptr && editor->getAudioProcessor() == processor;
}

void TRStandaloneContent::showEditorFor (int row)
{
    // Null for an out-of-range row, including -1, in which case the editor is only closed.
    auto* processor = host->getInstanceProcessor (row);

    // The same position may name another instance once rows have moved.
    if (row == editorRow && isShowingEditorOf (processor))
        return;

    closeEditor();

    if (processor == nullptr)
        return;

    // If no editor is made below, the early return still fails next time, because it also needs a
    // live editor.
    editorRow = row;

    if (diagnosticMode)
    {
        // Diagnostic mode always uses this editor, even for a processor that has its own.
        editor = std::make_unique<TRAudioProcessorEditor> (*processor);
    }
    else if (processor->hasEditor())
    {
        // An editor that something else already shows is not taken over.
        if (processor->getActiveEditor() == nullptr)
            editor.reset (processor->createEditorIfNeeded());
    }
    else
    {
        // A processor without its own editor gets the framework's generic parameter editor.
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (*processor);
    }

    if (editor != nullptr)
        editorHolder.addAndMakeVisible (*editor);

    resized();
}

void TRStandaloneContent::closeEditor()
{
    if (editor != nullptr)
    {
        // Unregistered from the processor it was made for, wherever that instance now sits.
        editor->getAudioProcessor()->editorBeingDeleted (editor.get());
        editor.reset();
    }

    editorRow = -1;
}

int TRStandaloneContent::getPreferredHeight() const
{
    // The editor's height with editorTop above and below it, for example 300 + 2 × 10 = 320; with
    // no editor, the current height stands.
    return editor != nullptr ? editor->getHeight() + 2 * editorTop : getHeight();
}

void TRStandaloneContent::timerCallback()
{
    // A pixel of the divider, painted as it already is.
    if (isShowing())
        repaint (listWidth - 1, getHeight() - 1, 1, 1);
}
