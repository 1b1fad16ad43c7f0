/*
 * Carries out the instance commands: adding from a model menu, bypassing or removing from a row's
 * context menu, and removing after a confirmation box. Each menu or box goes through the
 * replaceable presenters and answers later through a SafePointer, so an answer that arrives after
 * the content is gone does nothing. Removal remembers the instance by its node ID rather than its
 * row. Every change goes through the host, after which the list is refreshed and a row is
 * reselected.
 */
#include "TRPlatformInfo.h"
#include "TRStandaloneContent.h"

namespace
{
    // Remove is added to the box first, so it is index 0 of the two buttons in the numbering
    // TRPlatformInfo converts the result to.
    constexpr int removeButtonIndex = 0;
    constexpr int numRemoveBoxButtons = 2;

    bool isBypassed (const TRAudioProcessor& processor)
    {
        return processor.bypass->get();   // bypassed from 0.5 up
    }

    juce::String makeInstanceLabel (int row)
    {
        // Counted from one: row 0 is labelled "Instance #1".
        return TRANS ("Instance") + " #" + juce::String (row + 1);
    }
}

void TRStandaloneContent::showModelMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addSectionHeader (TRANS ("Model"));
    menu.addItem (fullItem, TRANS ("Full"));
    menu.addItem (liteItem, TRANS ("Lite"));

    presentMenu (menu, juce::PopupMenu::Options().withTargetComponent (&addButton),
                 [safe = SafePointer<TRStandaloneContent> (this)] (int result)
                 {
                     if (safe != nullptr)
                         safe->handleAddMenuResult (result);
                 });
}

void TRStandaloneContent::handleAddMenuResult (int result)
{
    // A result of 0 means the menu was dismissed; any other result except liteItem adds the full
    // model.
    if (result == 0)
        return;

    // The host takes the -1 channels as channel 0, then fits them to the device.
    host->addInstance (-1, -1, nullptr, result == liteItem ? TRAudioProcessor::liteModel : TRAudioProcessor::fullModel);
    instanceList.updateContent();
    // The host appends, so the last row is the new instance.
    selectInstance (host->getNumInstances() - 1);
}

void TRStandaloneContent::confirmRemoveInstance (int row)
{
    // At most one confirmation is open at a time; a second request while one is open is dropped.
    if (! juce::isPositiveAndBelow (row, host->getNumInstances()) || removeConfirmationOpen)
        return;

    const auto* entry = host->getInstance (row);
    if (entry == nullptr || entry->node == nullptr)
        return;

    // The templates are translated first, so a translation keeps its place holder.
    const auto label = makeInstanceLabel (row);
    const auto title = TRANS ("Remove {instance}?").replace ("{instance}", label);
    const auto message = TRANS ("Are you sure you want to remove {instance}? This cannot be undone.").replace ("{instance}", label);

    removeConfirmationOpen = true;
    removeTarget = entry->node->nodeID;

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton (TRANS ("Remove"))
                             .withButton (TRANS ("Cancel"))
                             .withAssociatedComponent (this);

    presentMessageBox (options, [safe = SafePointer<TRStandaloneContent> (this)] (int result)
                       {
                           if (safe != nullptr)
                               safe->handleRemoveResult (result);
                       });
}

void TRStandaloneContent::handleRemoveResult (int result)
{
    // Both are cleared before the answer is checked, so Cancel or a dismissed box also allows a
    // new confirmation.
    removeConfirmationOpen = false;
    const auto target = std::exchange (removeTarget, std::nullopt);

    // The platform numbers the buttons its own way; only an explicit "Remove" removes, and
    // only the instance the box asked about, wherever it sits now.
    if (TRPlatformInfo::getPressedButtonIndex (result, numRemoveBoxButtons) != removeButtonIndex || ! target.has_value())
        return;

    // This is -1 if the instance has left in the meantime, and then nothing is removed.
    const int row = findInstanceOf (*target);
    if (row >= 0)
        removeInstanceAt (row);
}

int TRStandaloneContent::findInstanceOf (juce::AudioProcessorGraph::NodeID nodeID) const
{
    for (int i = 0; i < host->getNumInstances(); ++i)
        if (const auto* entry = host->getInstance (i); entry->node != nullptr && entry->node->nodeID == nodeID)
            return i;

    return -1;
}

void TRStandaloneContent::removeInstanceAt (int row)
{
    // The editor goes, unregistered, before its processor does.
    if (isShowingEditorOf (host->getInstanceProcessor (row)))
        closeEditor();

    host->removeInstance (row);
    instanceList.updateContent();
    // Selects the row that moved into the freed place, or the new last row: removing index 2 of
    // three selects row 1. Removing the only instance gives -1, so nothing is selected.
    selectInstance (std::min (row, host->getNumInstances() - 1));
}

void TRStandaloneContent::showInstanceMenu (int row, juce::Point<int> screenPosition)
{
    if (! juce::isPositiveAndBelow (row, host->getNumInstances()))
        return;

    // Selected first, so the editor beside the menu belongs to the instance the menu acts on.
    selectInstance (row);

    auto* processor = host->getInstanceProcessor (row);
    if (processor == nullptr)
        return;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addItem (bypassItem, isBypassed (*processor) ? TRANS ("Engage") : TRANS ("Bypass"));
    menu.addSeparator();
    menu.addItem (removeItem, TRANS ("Remove Instance"));

    // A 1×1 area at the click point anchors the menu there.
    presentMenu (menu, juce::PopupMenu::Options().withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 }),
                 [safe = SafePointer<TRStandaloneContent> (this), row] (int result)
                 {
                     if (safe != nullptr)
                         safe->handleInstanceMenuResult (row, result);
                 });
}

void TRStandaloneContent::handleInstanceMenuResult (int row, int result)
{
    if (result == bypassItem)
    {
        // Read again now: the command always asks for the opposite of the current state.
        if (auto* processor = host->getInstanceProcessor (row))
            host->setInstanceBypass (row, ! isBypassed (*processor));
    }
    else if (result == removeItem)
    {
        // Removal from the menu still goes through the confirmation box.
        confirmRemoveInstance (row);
    }
}
