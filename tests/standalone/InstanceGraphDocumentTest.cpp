/*
 * Tests how the host reads, repairs and writes the instance graph document kept in its settings.
 * Each test starts a host on a fake device with a hand-built document. It then checks the
 * instances created, the status-report lines, the document saved back, and the save reasons
 * recorded in the diagnostic log. The helpers build elements as text, so saved documents are
 * compared as exact strings. The cases cover lenient reading of tags and attributes, skipped
 * entries, rejection and fallback, migration of older formats, and saves that are skipped or fail.
 */
#include "HostTestFixture.h"

#include <optional>

using namespace tavrisen::test;

namespace
{
    // The exact text a fresh host on a two-channel device writes. It holds both I/O nodes, one
    // default instance with id 3, a connection from input channel 0 to that instance, and one from
    // the instance to output 0. The STATE text is compared as it is written.
    const char* const exampleDocument =
        "<FILTERGRAPH version=\"3\">"
          "<FILTER uid=\"1\" type=\"audioInput\"/>"
          "<FILTER uid=\"2\" type=\"audioOutput\"/>"
          "<FILTER uid=\"3\" type=\"tavRisen\" model=\"0\" input=\"0\" output=\"0\" stereoOutput=\"0\">"
            "<STATE>9......9C.....</STATE>"
          "</FILTER>"
          "<CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"3\" dstChannel=\"0\"/>"
          "<CONNECTION srcFilter=\"3\" srcChannel=\"0\" dstFilter=\"2\" dstChannel=\"0\"/>"
        "</FILTERGRAPH>";

    juce::String ioNodes()
    {
        return "<FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>";
    }

    // Builds one instance element from an id and raw attribute text. The STATE child is added only
    // when state is non-empty.
    juce::String instance (int uid, const juce::String& attributes, const juce::String& state = {})
    {
        return "<FILTER uid=\"" + juce::String (uid) + "\" type=\"tavRisen\" " + attributes + ">"
             + (state.isNotEmpty() ? "<STATE>" + state + "</STATE>" : juce::String()) + "</FILTER>";
    }

    // Overlapping matches are counted too, because each search resumes one character after the
    // previous hit. Text that holds no match gives 0.
    int countOccurrences (const juce::String& text, const juce::String& part)
    {
        int count = 0;
        for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + 1, part))
            ++count;
        return count;
    }
}

class InstanceGraphDocument : public HostTest {};

// After one save the stored document equals exampleDocument character for character, and reopening
// the file from disk gives the same single line back.
TEST_F (InstanceGraphDocument, FreshGraphWithOneInstanceIsWrittenExactly)
{
    startHostOn ("Fake 2x2");
    host->saveSettings ("test", false);

    EXPECT_EQ (getDocument(), exampleDocument);
    EXPECT_TRUE (settings->getValue ("audioSetup").startsWith ("<DEVICESETUP deviceType=\"Fake\""));

    // Stored as written on disk, without a header or line breaks.
    const auto onDisk = temp.open();
    EXPECT_EQ (onDisk->getValue ("instanceGraph"), exampleDocument);
}

// Each opening varies the version or the tag case. The inner tags mix cases as well, the first
// instance has no output attribute and a padded input value, and the second instance carries two
// STATE children. All four passes share the same expectations, so neither the version nor the tag
// case changes what is read.
TEST_F (InstanceGraphDocument, VersionIsNeverReadAndTagsMatchInAnyCase)
{
    const juce::String bodies[] {
        "<FILTERGRAPH version=\"3\">",
        "<FILTERGRAPH version=\"2\">",
        "<FILTERGRAPH>",
        "<filtergraph version=\"7\">",
    };

    for (const auto& opening : bodies)
    {
        // A lower-case opening gets a lower-case closing, so each document stays well-formed XML.
        const auto closing = opening.startsWith ("<filtergraph") ? "</filtergraph>" : "</FILTERGRAPH>";
        const auto document = opening
            + "<filter uid=\"1\" type=\"audioInput\"/><Filter uid=\"2\" type=\"audioOutput\"/>"
            + "<FILTER uid=\"5\" type=\"tavRisen\" model=\"0\" input=\" 2x\" stereoOutput=\"0\"/>"
            + "<FILTER uid=\"7\" type=\"tavRisen\" model=\"1\" input=\"3\" output=\"4\" stereoOutput=\"t\">"
            + "<state>" + makeStateText (true, 0.5f, 1) + "</state><STATE>" + makeStateText (false, 1.0f, 1) + "</STATE></FILTER>"
            + closing;

        // Each pass starts a fresh host. The TearDown call at the end of the loop clears the
        // previous host and settings file before the next pass opens new ones.
        startHostOn ("Fake 8x8", document);
        SCOPED_TRACE (opening);

        EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "yes");
        ASSERT_EQ (host->getNumInstances(), 2);

        const auto* first = host->getInstance (0);
        EXPECT_EQ (first->node->nodeID.uid, 5u);
        // input=" 2x" must read as 2, so the number is parsed despite the space before it and the
        // letter after it.
        EXPECT_EQ (first->inputChannel, 2);
        EXPECT_EQ (first->outputChannel, 0);    // missing reads as 0
        EXPECT_FALSE (first->stereoOutput);
        EXPECT_EQ (host->getInstanceProcessor (0)->currentModel.load(), TRAudioProcessor::fullModel);

        const auto* second = host->getInstance (1);
        EXPECT_EQ (second->node->nodeID.uid, 7u);
        EXPECT_EQ (second->inputChannel, 3);
        EXPECT_EQ (second->outputChannel, 4);
        EXPECT_TRUE (second->stereoOutput);
        auto* processor = host->getInstanceProcessor (1);
        EXPECT_EQ (processor->currentModel.load(), TRAudioProcessor::liteModel);
        EXPECT_TRUE (processor->bypass->get());         // the first STATE counts
        // 0.5 also comes from the first STATE; the second STATE would have given 1.0.
        EXPECT_FLOAT_EQ (processor->amount->get(), 0.5f);

        // Saved back with the stored ids and as version 3.
        host->saveSettings ("test", false);
        const auto saved = getDocument();
        // Saving normalises the document. The version becomes 3, tags are upper case, input is
        // written as the plain 2, the missing output as 0, stereoOutput "t" as "1", and only the
        // first STATE is written back.
        EXPECT_TRUE (saved.startsWith ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/>"));
        EXPECT_TRUE (saved.contains ("<FILTER uid=\"5\" type=\"tavRisen\" model=\"0\" input=\"2\" output=\"0\" stereoOutput=\"0\">"));
        EXPECT_TRUE (saved.contains ("<FILTER uid=\"7\" type=\"tavRisen\" model=\"1\" input=\"3\" output=\"4\" stereoOutput=\"1\">"
                                     "<STATE>" + makeStateText (true, 0.5f, 1) + "</STATE>"));

        // Called by hand so the next pass opens fresh settings and a fresh host. GoogleTest still
        // calls TearDown once more after the test, which resets pointers that are already empty.
        TearDown();
    }
}

// Thirteen instances with ids from 10 upward, one for each case. Leading spaces are passed over,
// as "  yes" shows. A first character of t, T, y, Y or 1 gives true, while "2", "no", an empty
// value and a missing attribute all give false.
TEST_F (InstanceGraphDocument, StereoFlagReadsItsFirstCharacter)
{
    struct Case { std::optional<const char*> text; bool stereo; };
    const std::vector<Case> cases {
        { "t", true }, { "T", true }, { "y", true }, { "Y", true }, { "1", true }, { "  yes", true }, { "true", true },
        { "2", false }, { "f", false }, { "0", false }, { "", false }, { "no", false }, { std::nullopt, false },
    };

    juce::String document = "<FILTERGRAPH version=\"3\">" + ioNodes();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // A nullopt case leaves the attribute out altogether, unlike the empty-string case, which
        // writes stereoOutput="".
        const auto flag = cases[i].text.has_value() ? "stereoOutput=\"" + juce::String (*cases[i].text) + "\"" : juce::String();
        document += instance (10 + (int) i, "model=\"0\" input=\"0\" output=\"2\" " + flag);
    }
    document += "</FILTERGRAPH>";

    startHostOn ("Fake 8x8", document);

    ASSERT_EQ (host->getNumInstances(), (int) cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ (host->getInstance ((int) i)->stereoOutput, cases[i].stereo) << cases[i].text.value_or ("missing");
}

// After the I/O nodes, only the first instance with id 3 is kept: the second use of id 3, the type
// that differs only in case and the unknown type are all dropped. The second audioInput entry
// takes over as the graph's input.
TEST_F (InstanceGraphDocument, UnknownTypesAndTakenIdsAreSkipped)
{
    const auto document = "<FILTERGRAPH version=\"3\">" + ioNodes()
        + instance (3, "model=\"0\" input=\"1\" output=\"1\"")
        + instance (3, "model=\"1\" input=\"2\" output=\"2\"")                          // id taken
        + "<FILTER uid=\"4\" type=\"TavRisen\" model=\"0\" input=\"3\" output=\"3\"/>"  // type differs in case
        + "<FILTER uid=\"6\" type=\"compressor\"/>"
        + "<FILTER uid=\"9\" type=\"audioInput\"/>"                                     // the last input node wins
        + "<CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"3\" dstChannel=\"0\"/>"
        + "</FILTERGRAPH>";

    startHostOn ("Fake 4x4 without Out 3", document);

    EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "yes");
    ASSERT_EQ (host->getNumInstances(), 1);
    // The kept entry's input="1" applies; the duplicate's input="2" is never used.
    EXPECT_EQ (host->getInstance (0)->inputChannel, 1);

    host->saveSettings ("test", false);
    const auto saved = getDocument();
    // The earlier input node stays in the graph, written with its id alone; the wiring
    // uses the input node that won, numbered among the channels the saved set-up enables
    // (input 1 alone).
    EXPECT_TRUE (saved.startsWith ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
                                   "<FILTER uid=\"3\" type=\"tavRisen\""));
    EXPECT_TRUE (saved.contains ("<FILTER uid=\"9\" type=\"audioInput\"/>"));
    EXPECT_TRUE (saved.contains ("<CONNECTION srcFilter=\"9\" srcChannel=\"0\" dstFilter=\"3\" dstChannel=\"0\"/>"));
    // No connection from the earlier input node survives, even though the document wired uid 1 to
    // the instance.
    EXPECT_FALSE (saved.contains ("srcFilter=\"1\""));
}

// "AudioInput" differs in case from the type that is read, so the document has no input node and
// is discarded whole. The report then shows neither a restore nor a fallback, yet one full-model
// instance exists.
TEST_F (InstanceGraphDocument, DocumentWithoutAnInputNodeIsRejectedWhole)
{
    const auto document = "<FILTERGRAPH version=\"3\">"
                          "<FILTER uid=\"1\" type=\"AudioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
        + instance (3, "model=\"1\" input=\"1\" output=\"1\"") + instance (4, "model=\"1\" input=\"0\" output=\"1\"")
        + "</FILTERGRAPH>";

    startHostOn ("Fake 2x2", document);

    EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "no");
    EXPECT_EQ (getStatusValue ("Created fallback default instance: "), "no");
    ASSERT_EQ (host->getNumInstances(), 1);
    EXPECT_EQ (host->getInstanceProcessor (0)->currentModel.load(), TRAudioProcessor::fullModel);

    host->saveSettings ("test", false);
    const auto saved = getDocument();
    // Three FILTER elements: the two I/O nodes and one instance. Exactly one of them is an input
    // node spelled as the saved form has it.
    EXPECT_EQ (countOccurrences (saved, "<FILTER "), 3);
    EXPECT_EQ (countOccurrences (saved, "type=\"audioInput\""), 1);
    EXPECT_EQ (countOccurrences (saved, "type=\"tavRisen\""), 1);
}

// A valid document with only the I/O nodes is restored and then receives one instance with uid 3,
// the next id after the I/O nodes' 1 and 2. Adding it causes exactly one logged save.
TEST_F (InstanceGraphDocument, RestoredGraphWithoutInstancesGetsTheFallbackInstance)
{
    startHostOn ("Fake 2x2", "<FILTERGRAPH version=\"3\">" + ioNodes() + "</FILTERGRAPH>");

    EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "yes");
    EXPECT_EQ (getStatusValue ("Created fallback default instance: "), "yes");
    ASSERT_EQ (host->getNumInstances(), 1);
    EXPECT_EQ (host->getInstance (0)->node->nodeID.uid, 3u);
    EXPECT_EQ (getSaveReasons (temp.readLog()), juce::StringArray ({ "added Tavrisen instance" }));
}

// The older list format: element names match in any case and each state comes from an attribute.
// Output 5 on a device with three outputs is clamped to 2, the last output counted from zero. Each
// migrated instance is saved once, with no dialog, and the file ends up holding a version 3
// document with both instances.
TEST_F (InstanceGraphDocument, LegacyInstanceListIsMigratedAndSavedAsVersion3)
{
    const auto legacy = "<TavrisenInstances>"
                        "<Instance state=\"" + makeStateText (false, 0.25f, 0) + "\" input=\"1\" output=\"1\"/>"
                        "<instance state=\"" + makeStateText (true, 1.0f, 1) + "\" input=\"0\" output=\"5\"/>"
                        "</TavrisenInstances>";
    // Opened before the host starts, so any dialog shown during migration would be captured.
    DialogCapture dialogs;

    startHostOn ("Fake 2x3", legacy);

    EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "no");
    ASSERT_EQ (host->getNumInstances(), 2);
    EXPECT_EQ (host->getInstance (0)->inputChannel, 1);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 1);
    EXPECT_FLOAT_EQ (host->getInstanceProcessor (0)->amount->get(), 0.25f);
    EXPECT_EQ (host->getInstance (1)->outputChannel, 2);      // clamped to the device
    EXPECT_EQ (host->getInstanceProcessor (1)->currentModel.load(), TRAudioProcessor::liteModel);
    EXPECT_TRUE (host->getInstanceProcessor (1)->bypass->get());

    EXPECT_TRUE (dialogs.dialogs.empty());
    EXPECT_EQ (getSaveReasons (temp.readLog()), juce::StringArray ({ "added Tavrisen instance", "added Tavrisen instance" }));

    const auto onDisk = temp.open()->getValue ("instanceGraph");
    EXPECT_TRUE (onDisk.startsWith ("<FILTERGRAPH version=\"3\">"));
    EXPECT_EQ (countOccurrences (onDisk, "type=\"tavRisen\""), 2);
}

// When the stored graph is not XML, the older filterState property seeds one instance. That
// property is left in place beside the new version 3 document.
TEST_F (InstanceGraphDocument, LegacySingleStateIsMigratedAndKept)
{
    const auto state = makeStateText (true, 0.75f, 0);
    temp.write ({ { "instanceGraph", "this is not XML" }, { "filterState", state } });

    startHost();

    ASSERT_EQ (host->getNumInstances(), 1);
    EXPECT_TRUE (host->getInstanceProcessor (0)->bypass->get());
    EXPECT_FLOAT_EQ (host->getInstanceProcessor (0)->amount->get(), 0.75f);
    EXPECT_EQ (settings->getValue ("filterState"), state);
    EXPECT_TRUE (getDocument().startsWith ("<FILTERGRAPH version=\"3\">"));
}

// Deleting the file after the first save shows that the second save writes nothing: the file stays
// absent, yet the log still records the second reason as a success.
TEST_F (InstanceGraphDocument, SavingTwiceWithoutAChangeWritesOnce)
{
    startHostOn ("Fake 2x2");
    host->saveSettings ("first", false);

    ASSERT_TRUE (temp.getFile().deleteFile());
    host->saveSettings ("second", false);

    EXPECT_FALSE (temp.getFile().exists());
    EXPECT_TRUE (temp.readLog().contains ("Save reason: second\nSave result: SUCCESS\n"));
}

// A folder with a child in it takes the settings file's name, so the save that setInstanceRouting
// triggers fails. The failure is logged and shown once, and after the folder is removed a plain
// retry writes the pending routing.
TEST_F (InstanceGraphDocument, FailedWriteIsReportedAndKeptForTheNextSave)
{
    startHostOn ("Fake 2x2");
    DialogCapture dialogs;

    // The settings file's name taken by a folder that cannot be removed: the write fails,
    // the log beside it works.
    ASSERT_TRUE (temp.getFile().deleteFile());
    ASSERT_TRUE (temp.getFile().getChildFile ("occupied").create());
    host->setInstanceRouting (0, 1, 1, false);

    EXPECT_TRUE (temp.readLog().contains ("Save reason: changed instance channel routing\nSave result: FAILED\n"));
    // One dialog: the failure report, which says all the plain save report would.
    ASSERT_EQ (dialogs.dialogs.size(), 1u);
    EXPECT_EQ (dialogs.dialogs[0].first, "Tavrisen settings save FAILED");
    // The dialog text uses CRLF line breaks, while the log records the same lines with plain line
    // feeds.
    EXPECT_TRUE (dialogs.dialogs[0].second.startsWith ("Save reason: changed instance channel routing\r\nSave result: FAILED\r\n"));
    EXPECT_TRUE (dialogs.dialogs[0].second.endsWith ("Diagnostic log: " + temp.getLogFile().getFullPathName()));

    ASSERT_TRUE (temp.getFile().deleteRecursively());
    host->saveSettings ("retry", false);
    // The routing from the failed save is still held by the host and reaches the file on the
    // retry.
    EXPECT_TRUE (temp.open()->getValue ("instanceGraph").contains ("input=\"1\" output=\"1\""));
}
