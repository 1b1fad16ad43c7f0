// The host's persistence: the device set-up and the instance-graph document in the
// settings file, the older layouts still read at start-up, and the host status report.

#include "TRStandaloneHost.h"
#include "TRMemoryBlockText.h"
#include "TRSettingsDiagnostics.h"
#include "TRSettingsFile.h"

#include <limits>
#include <optional>

namespace
{
    using UpdateKind = juce::AudioProcessorGraph::UpdateKind;
    using NodeID = juce::AudioProcessorGraph::NodeID;
    using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

    const juce::String crlf ("\r\n");
    constexpr int documentVersion = 3;

    // Element tags are matched in any letter case; "type" values are not.
    bool hasTag (const juce::XmlElement& element, const char* tag)
    {
        // Compares the whole tag name ignoring letter case, so "filter", "Filter" and "FILTER" all
        // match, while the caller compares "type" attribute values exactly.
        return element.getTagName().equalsIgnoreCase (tag);
    }

    // Looks only at direct children and returns the first whose tag matches; null when none does.
    // The restore uses it to find an instance's STATE element.
    const juce::XmlElement* findFirstChild (const juce::XmlElement& element, const char* tag)
    {
        for (auto* child : element.getChildIterator())
            if (hasTag (*child, tag))
                return child;

        return nullptr;
    }

    NodeID readNodeID (const juce::XmlElement& element, const char* attribute)
    {
        // A missing attribute reads as 0. Connection endpoints come from here; connections that do
        // not fit the restored nodes are removed after all of them are added.
        return NodeID { (juce::uint32) element.getIntAttribute (attribute) };
    }

    /** A stored node id from 1 to 2^31 - 1; nothing for any other text. The graph numbers
        new nodes from the highest id it holds, so an id near 2^32 would make them wrap. */
    std::optional<juce::uint32> readStoredNodeId (const juce::XmlElement& element)
    {
        // Leading spaces and one '+' are allowed, and the digits end at the first other character.
        // For example " +42abc" gives 42, while "0", "-5", "abc" and "3000000000" give nothing.
        const auto text = element.getStringAttribute ("uid").trimStart();
        const auto digits = text.startsWithChar ('+') ? text.substring (1) : text;
        const auto numDigits = digits.initialSectionContainingOnly ("0123456789").length();

        // More than ten digits is refused before parsing, so the 64-bit parse below can never
        // overflow; ten digits can still exceed the range and are caught by the range check.
        if (numDigits == 0 || numDigits > 10)
            return std::nullopt;

        const auto value = digits.substring (0, numDigits).getLargeIntValue();
        if (value < 1 || value > std::numeric_limits<juce::int32>::max())
            return std::nullopt;

        return (juce::uint32) value;
    }

    const char* yesNo (bool value)  { return value ? "yes" : "no"; }

    // A driver's message may run over several lines; a report line holds one.
    juce::String toOneLine (const juce::String& text)
    {
        // For example "Device busy\n   \n retry" becomes "Device busy retry": each line is
        // trimmed, blank lines are dropped and the rest are joined with single spaces.
        auto lines = juce::StringArray::fromLines (text);
        lines.trim();
        lines.removeEmptyStrings();
        return lines.joinIntoString (" ");
    }

    // 48000 rather than 48000.0, as the report has always shown it.
    juce::String formatSampleRate (double sampleRate)
    {
        auto text = juce::String (sampleRate);
        // "44100.0" becomes "44100", while "44100.5" is kept as it is.
        return text.endsWith (".0") ? text.dropLastCharacters (2) : text;
    }
}

void TRStandaloneHost::saveSettings (const juce::String& reason, bool showReport)
{
    // Without a settings file nothing is written and no report is shown.
    if (settings == nullptr)
        return;

    // With no device state, an empty text is written so that an older set-up does not remain in
    // the file.
    const auto deviceState = createDeviceState();
    if (deviceState != nullptr)
        settings->setValue ("audioSetup", deviceState.get());
    else
        settings->setValue ("audioSetup", juce::String());

    // The document is rebuilt from the live graph on every save, so it holds only what the graph
    // holds now.
    juce::XmlElement document ("FILTERGRAPH");
    document.setAttribute ("version", documentVersion);

    // A node that is neither an I/O node nor a TRAudioProcessor still gets a FILTER with its uid
    // but no type; the restore skips such elements.
    for (auto* node : graph.getNodes())
    {
        auto* filter = document.createNewChildElement ("FILTER");
        filter->setAttribute ("uid", juce::String (node->nodeID.uid));

        if (node == inputNode.get())
        {
            filter->setAttribute ("type", "audioInput");
        }
        else if (node == outputNode.get())
        {
            filter->setAttribute ("type", "audioOutput");
        }
        else if (auto* processor = dynamic_cast<TRAudioProcessor*> (node->getProcessor()))
        {
            filter->setAttribute ("type", "tavRisen");
            filter->setAttribute ("model", (int) processor->currentModel.load());

            // Finds the instance by its node pointer. A node not in the list gets no channel
            // attributes, and the restore then reads them as 0 and not stereo.
            for (const auto& entry : instances)
            {
                if (entry.node.get() == node)
                {
                    // The user's choice, not its fit to a device that may lack those channels.
                    filter->setAttribute ("input", entry.chosen.inputChannel);
                    filter->setAttribute ("output", entry.chosen.outputChannel);
                    filter->setAttribute ("stereoOutput", entry.chosen.stereoOutput ? 1 : 0);
                    break;
                }
            }

            juce::MemoryBlock state;
            processor->getStateInformation (state);
            // The processor's binary state is stored as text inside a STATE child, which the
            // restore turns back into a block.
            filter->createNewChildElement ("STATE")->addTextElement (TRMemoryBlockText::toText (state));
        }
    }

    // Connections come from getSavedConnections for the device state just written, which may be
    // null, rather than being copied straight from the graph.
    for (const auto& connection : getSavedConnections (deviceState.get()))
    {
        auto* element = document.createNewChildElement ("CONNECTION");
        element->setAttribute ("srcFilter", juce::String (connection.source.nodeID.uid));
        element->setAttribute ("srcChannel", connection.source.channelIndex);
        element->setAttribute ("dstFilter", juce::String (connection.destination.nodeID.uid));
        element->setAttribute ("dstChannel", connection.destination.channelIndex);
    }

    settings->setValue ("instanceGraph", &document);

    // A value whose text did not change leaves nothing to write.
    const bool saved = settings->saveIfNeeded();

    // The save is recorded whether or not it succeeded.
    writeSettingsSaveReport (settings, reason, saved);

    // A failed save has already shown its own report.
    if (showReport && saved)
        showReportDialog ("Tavrisen settings save",
                          "Save reason: " + reason + crlf
                        + "Save result: SUCCESS" + crlf
                        + "Diagnostic log: " + getDiagnosticLogFile (settings).getFullPathName());
}

bool TRStandaloneHost::restoreInstanceGraph()
{
    if (settings == nullptr)
        return false;

    const auto text = settings->getValue ("instanceGraph");
    // The depth check runs before parsing. A copy of the file is kept only when none has been kept
    // yet, so a later start does not replace the first copy.
    if (isSettingsXmlTooDeep (text))
    {
        // As unreadable as a file that failed to load: the start-up's saves replace it.
        if (getKeptUnreadableSettingsFile (settings->getFile()) == juce::File())
            keepUnreadableSettingsFile (settings->getFile(), false);
        return false;
    }

    const auto document = juce::parseXML (text);
    // A document whose root is not FILTERGRAPH, such as the older TavrisenInstances list, returns
    // here before anything is cleared, so migrateLegacyInstances can still read it.
    if (document == nullptr || ! hasTag (*document, "FILTERGRAPH"))
        return false;

    const auto discardEverything = [this]
    {
        graph.clear (UpdateKind::async);
        instances.clear();
        inputNode = nullptr;
        outputNode = nullptr;
    };

    // The graph is emptied first so that stored ids cannot collide with nodes that already exist.
    discardEverything();

    // A node whose stored id is unusable gets a fresh one above every stored id.
    juce::uint32 nextFreshId = 1;
    for (auto* element : document->getChildIterator())
        if (hasTag (*element, "FILTER"))
            nextFreshId = std::max (nextFreshId, readStoredNodeId (*element).value_or (0) + 1);

    for (auto* element : document->getChildIterator())
    {
        if (! hasTag (*element, "FILTER"))
            continue;

        // The type is compared exactly; an unknown or missing type adds no node.
        const auto type = element->getStringAttribute ("type");
        std::unique_ptr<juce::AudioProcessor> processor;
        TRAudioProcessor* instance = nullptr;

        if (type == "audioInput")
        {
            processor = std::make_unique<IOProcessor> (IOProcessor::audioInputNode);
        }
        else if (type == "audioOutput")
        {
            processor = std::make_unique<IOProcessor> (IOProcessor::audioOutputNode);
        }
        else if (type == "tavRisen")
        {
            // Any model value other than liteModel, including a missing one, restores the full
            // model.
            const auto model = element->getIntAttribute ("model") == TRAudioProcessor::liteModel ? TRAudioProcessor::liteModel
                                                                                                  : TRAudioProcessor::fullModel;
            auto created = std::make_unique<TRAudioProcessor> (model);
            // A raw pointer is kept before ownership moves into the graph, so the state can be
            // applied once the node exists; it is used only after addNode succeeds.
            instance = created.get();
            processor = std::move (created);
        }
        else
        {
            continue;
        }

        // A taken id is refused, and the processor deleted.
        const auto storedId = readStoredNodeId (*element);
        // When two FILTERs share an id, the second is refused and skipped. Fresh ids lie above
        // every stored id, so they cannot collide with one.
        auto node = graph.addNode (std::move (processor), NodeID { storedId ? *storedId : nextFreshId++ }, UpdateKind::async);
        if (node == nullptr)
            continue;

        // If several elements have the same I/O type, the last one the graph accepts becomes the
        // node that is kept.
        if (type == "audioInput")
        {
            inputNode = node;
        }
        else if (type == "audioOutput")
        {
            outputNode = node;
        }
        else
        {
            // Without a STATE child the processor keeps its default state.
            if (const auto* state = findFirstChild (*element, "STATE"))
            {
                const auto block = TRMemoryBlockText::fromText (state->getAllSubText());
                instance->setStateInformation (block.getData(), (int) block.getSize());
            }

            InstanceEntry entry;
            entry.node = node;
            // Missing channel attributes read as 0 and not stereo.
            entry.chosen = { element->getIntAttribute ("input"),
                             element->getIntAttribute ("output"),
                             element->getBoolAttribute ("stereoOutput") };
            useChannels (entry, entry.chosen);
            instances.add (entry);
        }
    }

    if (inputNode == nullptr || outputNode == nullptr)
    {
        // A graph lacking either I/O node counts as unreadable, and the instances already created
        // are dropped with it.
        discardEverything();
        return false;
    }

    // Connections are added only after every node exists, because they refer to nodes by id.
    for (auto* element : document->getChildIterator())
    {
        if (! hasTag (*element, "CONNECTION"))
            continue;

        graph.addConnection ({ { readNodeID (*element, "srcFilter"), element->getIntAttribute ("srcChannel") },
                               { readNodeID (*element, "dstFilter"), element->getIntAttribute ("dstChannel") } },
                             UpdateKind::async);
    }

    // Connections that name missing nodes or channels the nodes do not have are dropped here.
    graph.removeIllegalConnections (UpdateKind::async);
    return true;
}

void TRStandaloneHost::migrateLegacyInstances()
{
    if (settings != nullptr)
    {
        // Read once: the first migrated instance already saves a new document over it.
        const auto legacyList = getSettingsXmlValue (*settings, "instanceGraph");

        // Only the older TavrisenInstances layout is read; each Instance becomes a full-model
        // instance through addInstance, which clamps its channels.
        if (legacyList != nullptr && hasTag (*legacyList, "TavrisenInstances"))
        {
            for (auto* element : legacyList->getChildIterator())
            {
                if (! hasTag (*element, "Instance"))
                    continue;

                const auto state = TRMemoryBlockText::fromText (element->getStringAttribute ("state"));
                addInstance (element->getIntAttribute ("input"), element->getIntAttribute ("output"),
                             &state, TRAudioProcessor::fullModel);
            }
        }
    }

    // Also reached with no settings file or with an empty or unreadable older list. A single
    // instance is then created on channels 0 and 0, with the saved "filterState" when it is not
    // empty and the processor's defaults otherwise.
    if (instances.isEmpty())
    {
        const auto state = TRMemoryBlockText::fromText (settings != nullptr ? settings->getValue ("filterState")
                                                                            : juce::String());
        addInstance (0, 0, state.getSize() > 0 ? &state : nullptr, TRAudioProcessor::fullModel);
    }
}

juce::String TRStandaloneHost::buildStatusReport() const
{
    const auto setup = deviceManager.getAudioDeviceSetup();

    juce::String report;
    report << "Saved audio setup found: " << yesNo (audioSetupFound) << crlf
           << "Saved audio setup restored: " << yesNo (audioSetupRestored) << crlf;

    // The error line appears only when opening the saved set-up failed, and it is folded onto one
    // line.
    if (audioSetupError.isNotEmpty())
        report << "Saved audio setup error: " << toOneLine (audioSetupError) << crlf;

    // The counts and device fields describe the state at the time of the call, while the yes/no
    // flags describe what the start-up did.
    report << "Saved instance graph restored: " << yesNo (graphRestored) << crlf
           << "Current Tavrisen instance count: " << instances.size() << crlf
           << "Created fallback default instance: " << yesNo (fallbackCreated) << crlf
           << "Current audio device type: " << deviceManager.getCurrentAudioDeviceType() << crlf
           << "Current audio input device: " << setup.inputDeviceName << crlf
           << "Current audio output device: " << setup.outputDeviceName << crlf
           << "Current sample rate: " << formatSampleRate (setup.sampleRate) << crlf
           << "Current buffer size: " << setup.bufferSize << crlf;
    return report;
}
