/*
 * Tests how the standalone host deals with a settings file it cannot read: one cut short, one
 * nested too deeply, one holding malformed UTF-8, and a graph value too deep or with node ids that
 * would wrap. A flat scan measures XML depth so that too-deep text is refused before any recursive
 * parse. Each host test writes the file, starts the host, and checks four things: the status line,
 * the number of instances, the single byte-exact copy kept beside the file, and the environment
 * report. The host and settings are reset between starts so that each start reads the file afresh.
 */
#include "HostTestFixture.h"
#include "TRSettingsFile.h"

#include <cstring>

using namespace tavrisen::test;

namespace
{
    // Builds depth opening tags followed by as many closing ones, so nested (3) gives
    // "<a><a><a></a></a></a>" with a depth of 3.
    juce::String nested (int depth)
    {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    }

    int depthOf (const juce::String& text)
    {
        // Passes the raw UTF-8 bytes and their byte length, not the character count, so the scan
        // sees exactly what a file on disk would hold.
        return measureXmlDepth (text.toRawUTF8(), std::strlen (text.toRawUTF8()));
    }

    /** A settings file as JUCE writes it, with the instance graph's value nested depth deep. */
    juce::String deepSettingsFile (int depth)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"instanceGraph\">"
             + nested (depth) + "</VALUE>\n</PROPERTIES>\n";
    }

    // Searches only the settings file's own folder, not subfolders, for siblings named after the
    // file plus ".unreadable-", which is how a kept copy is found.
    juce::Array<juce::File> keptFilesBeside (const juce::File& settingsFile)
    {
        return settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                  settingsFile.getFileName() + ".unreadable-*");
    }

    juce::String reportValue (const juce::String& report, const juce::String& label)
    {
        for (const auto& line : juce::StringArray::fromLines (report))
            if (line.startsWith (label))
                return line.substring (label.length());
        // A missing line gives a marker that no expected value matches, so a report without the
        // label fails the comparison instead of matching an empty string.
        return "<absent>";
    }
}

TEST (SettingsXmlDepth, FlatScanCountsOnlyRealElements)
{
    // Every case but the first hides tags where a real element could not be: in the prolog, a
    // DOCTYPE, a comment, attribute values holding "/>" or "<b>", CDATA, or text holding ">". Only
    // the real elements add depth.
    const struct { const char* text; int depth; } cases[] = {
        { "", 0 },
        { "<a/>", 1 },
        { "<a><b/><c></c></a>", 2 },
        { "<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a ANY>]><a><!-- <b><b><b> --><b/></a>", 2 },
        { "<a x=\"/>\" y='<b>'><b><![CDATA[<c><c><c>]]></b></a>", 2 },
        { "<a b=\"/>\"><a b=\"/>\"><a b=\"/>\"></a></a></a>", 3 },
        { "<a>text > more<b>x</b></a>", 2 },
        { "<a><b>", 2 },                      // cut short: counted as far as it goes
    };

    for (const auto& c : cases)
        EXPECT_EQ (depthOf (c.text), c.depth) << c.text;

    // The limit itself must still pass, while 30000 levels exceed it; parseSettingsXml then
    // refuses the deep text but still accepts 50 levels.
    EXPECT_EQ (depthOf (nested (maxSettingsXmlDepth)), maxSettingsXmlDepth);
    EXPECT_GT (depthOf (nested (30000)), maxSettingsXmlDepth);
    EXPECT_EQ (parseSettingsXml (nested (30000)), nullptr);
    EXPECT_NE (parseSettingsXml (nested (50)), nullptr);
}

class UnreadableSettings : public HostTest {};

TEST_F (UnreadableSettings, FileCutShortIsKeptBesideItselfBeforeTheFirstSave)
{
    {
        // Makes a real saved file holding one instance, then destroys the host and settings so
        // that the next start reads it from disk.
        startHostOn ("Fake 2x2");
        host->addInstance (1, 1, nullptr, TRAudioProcessor::liteModel);
        host->saveSettings ("test", false);
        host.reset();
        settings.reset();
    }

    // A crash or a full disk cut the file in half.
    const auto whole = temp.getFile().loadFileAsString();
    // Confirms the file holds the instance graph, so cutting it in half really loses part of the
    // saved state.
    ASSERT_TRUE (whole.contains ("tavRisen"));
    const auto cut = whole.substring (0, whole.length() / 2);
    ASSERT_TRUE (temp.getFile().replaceWithText (cut));

    startHost();
    // The cut file must not restore anything, yet the host still starts.
    EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "no");

    const auto kept = keptFilesBeside (temp.getFile());
    // Exactly one copy is kept, it holds the cut bytes unchanged, and the lookup function finds
    // that same file.
    ASSERT_EQ (kept.size(), 1);
    EXPECT_TRUE (kept[0].loadFileAsString() == cut);
    EXPECT_EQ (getKeptUnreadableSettingsFile (temp.getFile()), kept[0]);

    // The start-up saved a fresh file over the original; the report says where the old one is.
    EXPECT_TRUE (temp.getFile().loadFileAsString().contains ("FILTERGRAPH"));
    // The report names the kept copy and states that the load of the original was invalid.
    const auto report = buildEnvironmentReport (settings.get());
    EXPECT_EQ (reportValue (report, "Unreadable settings file kept as: "), kept[0].getFullPathName());
    EXPECT_EQ (reportValue (report, "PropertiesFile load valid: "), "NO");
}

TEST_F (UnreadableSettings, FileNestedTooDeeplyIsNeverParsedAndIsKept)
{
    // About 210 KB: JUCE's recursive parser would overflow the stack on it.
    ASSERT_TRUE (temp.getFile().getParentDirectory().createDirectory());
    // 30000 levels inside the instanceGraph value exceed the depth limit asserted in the first
    // test.
    ASSERT_TRUE (temp.getFile().replaceWithText (deepSettingsFile (30000)));
    const auto deep = temp.getFile().loadFileAsString();

    startHost();
    // The host starts with a single instance rather than failing, since the deep graph is never
    // read.
    EXPECT_EQ (host->getNumInstances(), 1);
    EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "no");

    const auto kept = keptFilesBeside (temp.getFile());
    ASSERT_EQ (kept.size(), 1);
    EXPECT_TRUE (kept[0].loadFileAsString() == deep);   // too long to print
    EXPECT_EQ (reportValue (buildEnvironmentReport (settings.get()), "Unreadable settings file kept as: "),
               kept[0].getFullPathName());

    // A save after the refused start writes a fresh graph over the original, which the kept copy
    // preserves.
    host->saveSettings ("test", false);
    EXPECT_TRUE (temp.open()->getValue ("instanceGraph").startsWith ("<FILTERGRAPH"));
}

// The program writes only UTF-8; JUCE's strings read past the end of a malformed sequence.
TEST_F (UnreadableSettings, FileThatIsNotUtf8IsNeverParsedAndIsKept)
{
    const auto graph = juce::String ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/>"
                                     "<FILTER uid=\"2\" type=\"audioOutput\"/>")
                     + "<FILTER uid=\"3\" type=\"tavRisen\" model=\"1\"/><FILTER uid=\"4\" type=\"tavRisen\" model=\"1\"/>"
                     + "</FILTERGRAPH>";
    // Escapes the graph so that it can sit inside an attribute value. "&" goes first so that the
    // entities added by the later replacements are not escaped a second time.
    const auto escaped = graph.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");

    for (const char* malformed : { "\x8c", "\xd1\xd5", "\xe2\x82" })   // a stray continuation byte, sequences cut short
    {
        SCOPED_TRACE (juce::String::toHexString (malformed, (int) std::strlen (malformed)).toStdString());
        // Removes copies kept by the previous malformed case so that each pass expects exactly
        // one.
        for (const auto& file : keptFilesBeside (temp.getFile()))
            file.deleteFile();

        juce::MemoryOutputStream bytes;
        bytes << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"instanceGraph\" val=\""
              << escaped << "\"/>\n  <VALUE name=\"note\" val=\"";
        // Writes the bytes raw, bypassing juce::String, so the malformed sequence reaches the file
        // unchanged.
        bytes.write (malformed, std::strlen (malformed));
        bytes << "\"/>\n</PROPERTIES>\n";
        ASSERT_TRUE (temp.getFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getDataSize()));

        startHost();
        // The graph in the file is valid and holds two instances, yet only one exists, so nothing
        // of the file was restored.
        EXPECT_EQ (host->getNumInstances(), 1);
        EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "no");

        const auto kept = keptFilesBeside (temp.getFile());
        ASSERT_EQ (kept.size(), 1);
        juce::MemoryBlock keptBytes;
        ASSERT_TRUE (kept[0].loadFileAsData (keptBytes));
        // The kept copy must match byte for byte, malformed bytes included.
        EXPECT_TRUE (keptBytes == bytes.getMemoryBlock());
        // Ends the host and settings so that the next pass starts from its own file.
        host.reset();
        settings.reset();
    }
}

TEST_F (UnreadableSettings, ReadOnlyStoreNestedTooDeeplyIsIgnoredAndLeftAlone)
{
    ASSERT_TRUE (temp.getFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (temp.getFile().replaceWithText (deepSettingsFile (30000)));

    auto options = TempSettings::options();
    // With doNotSave set, opening the deep file must give an empty store, leave the file in place
    // and keep no copy.
    options.doNotSave = true;
    const auto store = openSettingsFile (temp.getFile(), options);
    ASSERT_NE (store, nullptr);
    EXPECT_TRUE (store->getAllProperties().size() == 0);
    EXPECT_TRUE (temp.getFile().existsAsFile());
    EXPECT_TRUE (keptFilesBeside (temp.getFile()).isEmpty());
}

TEST_F (UnreadableSettings, InstanceGraphValueNestedTooDeeplyIsRefusedAtRestore)
{
    startHostOn ("Fake 2x2");
    host.reset();
    // Records the file as the first start saved it; the kept copy must equal this, not the deep
    // value set below.
    const auto before = temp.getFile().loadFileAsString();

    // A value that reached the settings object without passing through the file.
    settings->setValue ("instanceGraph", nested (30000));
    host = std::make_unique<TRStandaloneHost> (settings.get(), makeFakeDeviceTypes (fakeDevices()));
    // Lets the host finish its asynchronous start-up before the checks.
    pumpMessages (20);

    EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "no");
    EXPECT_EQ (host->getNumInstances(), 1);
    const auto kept = keptFilesBeside (temp.getFile());
    ASSERT_EQ (kept.size(), 1);
    EXPECT_TRUE (kept[0].loadFileAsString() == before);
    // After the refusal the host holds a fresh graph of its own.
    EXPECT_TRUE (getDocument().startsWith ("<FILTERGRAPH"));
}

TEST_F (UnreadableSettings, NodeIdsThatWouldWrapAreRenumberedSoAddingAlwaysWorks)
{
    // The ids cover the unsigned 32-bit maximum and one below it, a negative value, zero, a value
    // beyond 32 bits, and one past the signed maximum.
    for (const juce::String uid : { "4294967295", "4294967294", "-1", "0", "99999999999", "2147483648" })
    {
        SCOPED_TRACE (uid);
        startHostOn ("Fake 2x2", "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/>"
                                 "<FILTER uid=\"2\" type=\"audioOutput\"/>"
                                 "<FILTER uid=\"" + uid + "\" type=\"tavRisen\" model=\"1\" input=\"1\" output=\"1\"/>"
                                 "<FILTER uid=\"5\" type=\"tavRisen\" model=\"0\"/></FILTERGRAPH>");
        // A graph with an unusable id still restores, with both instances.
        EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "yes");
        ASSERT_EQ (host->getNumInstances(), 2);
        EXPECT_EQ (host->getInstanceProcessor (0)->currentModel.load(), TRAudioProcessor::liteModel);

        // Three additions must each succeed, which fails if the next id has wrapped onto one
        // already in use.
        for (int added = 1; added <= 3; ++added)
        {
            host->addInstance (0, 0, nullptr, TRAudioProcessor::fullModel);
            ASSERT_EQ (host->getNumInstances(), 2 + added);
        }

        // Called by hand so that each id starts from a fresh host.
        TearDown();
    }

    // The largest usable id is kept; the nodes added after it still fit.
    startHostOn ("Fake 2x2", "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/>"
                             "<FILTER uid=\"2\" type=\"audioOutput\"/>"
                             "<FILTER uid=\"2147483647\" type=\"tavRisen\" model=\"0\"/></FILTERGRAPH>");
    host->addInstance (0, 0, nullptr, TRAudioProcessor::fullModel);
    ASSERT_EQ (host->getNumInstances(), 2);
    EXPECT_TRUE (getDocument().contains ("uid=\"2147483647\""));
    // Both the kept id 2147483647 and the next added id 2147483648 appear in the saved document.
    EXPECT_TRUE (getDocument().contains ("uid=\"2147483648\""));
}
