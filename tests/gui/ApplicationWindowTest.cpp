/*
 * Starts the built application as a separate process on one temporary settings folder and checks
 * it through its window titles, window geometry, saved settings values and the save reasons in its
 * diagnostic log. The helpers turn xdotool output into window ids and rectangles, and every wait
 * polls through pumpMessagesUntilSeen. The first test runs two starts on one folder: the first
 * start must save the moved position when quitting through the close button, and the second must
 * restore it, ignore a second launch, survive cancelled quit requests and quit on SIGINT with the
 * shutdown saves. The second test captures the editor area with and without --diagnostic and
 * requires the captures to differ.
 */
#include "ApplicationProcess.h"
#include "TRStandaloneContent.h"
#include "WindowTestSupport.h"

#include <csignal>

using namespace tavrisen::test;

/*  The real application under the test's X display, driven as a person would: with the
    pointer and the keyboard through xdotool (XTEST), and watched through its windows and
    its diagnostic log. */

namespace
{
    // Every ApplicationProcess in both tests runs this binary, whose path is fixed when the tests
    // are built.
    const juce::File applicationBinary { TAVRISEN_APP_PATH };

    juce::StringArray findWindows (ApplicationProcess& app, const juce::String& namePattern)
    {
        // --pid limits the search to this process, so windows of other programs with the same
        // title never match.
        auto windows = juce::StringArray::fromLines (runCommand ({ "xdotool", "search", "--all", "--onlyvisible",
                                                                   "--pid", juce::String (app.getPid()), "--name", namePattern }));
        // Drops the blank entries that empty or newline-ended output leaves, so isEmpty means that
        // no window matched.
        windows.removeEmptyStrings();
        return windows;
    }

    juce::String waitForWindow (ApplicationProcess& app, const juce::String& namePattern)
    {
        juce::String found;
        pumpMessagesUntilSeen ([&]
        {
            const auto windows = findWindows (app, namePattern);
            // An out-of-range index on a JUCE StringArray gives an empty string, so found stays
            // empty when nothing matched or the process has ended.
            found = windows[0];
            // Also stops once the process has exited, so a crash returns an empty id at once
            // instead of polling until the limit.
            return ! windows.isEmpty() || ! app.isRunning();
        });
        return found;
    }

    bool waitForNoWindow (ApplicationProcess& app, const juce::String& namePattern)
    {
        // False if the window is still there when the wait's limit runs out.
        return pumpMessagesUntilSeen ([&] { return findWindows (app, namePattern).isEmpty(); });
    }

    juce::Rectangle<int> getGeometry (const juce::String& window)
    {
        juce::StringPairArray values;
        // --shell prints KEY=value lines, and each line is split at its first "=" into the pair
        // array.
        for (const auto& line : juce::StringArray::fromLines (runCommand ({ "xdotool", "getwindowgeometry", "--shell", window })))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
        // A key that xdotool did not print reads as 0.
        return { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
    }

    void pressKey (const juce::String& window, const juce::String& key)
    {
        // --sync waits until focus has moved before the key is sent, and --clearmodifiers releases
        // held modifiers so the key arrives bare.
        runCommand ({ "xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", key });
    }

    void clickAt (const juce::String& window, int x, int y)
    {
        // The server hands the program the motion before the press: nothing to wait for between.
        runCommand ({ "xdotool", "mousemove", "--sync", "--window", window, juce::String (x), juce::String (y) });
        runCommand ({ "xdotool", "click", "1" });
    }

    /** The close button at the right end of the window's own title bar (32 high, inside a 4 pixel border). */
    void clickCloseButton (const juce::String& window)
    {
        // For the 560 wide main window this clicks at (537, 20), which lies between the 4 pixel
        // border and the bar's lower edge at 36.
        clickAt (window, getGeometry (window).getWidth() - 23, 20);
    }

    const juce::String mainWindow ("^Tavrisen$");
    const juce::String loadReport ("^Tavrisen settings diagnostics$");
    const juce::String quitBox ("^Are you sure\\?$");

    /** Whether the window has been drawn: the empty part of the instance list shows its own
        colour (not what an earlier window left there) and the editor area holds more than one. */
    bool isDrawn (const juce::Image& picture, juce::Rectangle<int> editorArea)
    {
        // The point (60, 300) falls in the instance list's empty part, so a missing image or a
        // wrong colour there means the window is not painted yet.
        if (! picture.isValid() || picture.getPixelAt (60, 300) != juce::Colour (TRStandaloneContent::listBackground))
            return false;

        // Every second pixel of the area, in both directions, is compared with the first, and a
        // single-coloured area counts as not yet drawn.
        const auto first = picture.getPixelAt (editorArea.getX(), editorArea.getY());
        for (int y = editorArea.getY(); y < editorArea.getBottom(); y += 2)
            for (int x = editorArea.getX(); x < editorArea.getRight(); x += 2)
                if (picture.getPixelAt (x, y) != first)
                    return true;
        return false;
    }

    juce::String lastLoadRecord (const TempSettings& temp)
    {
        // Only the text after the last load marker is kept, so the checks read the newest start's
        // record; an absent marker gives an empty string.
        return temp.readLog().fromLastOccurrenceOf ("] Settings load", false, false);
    }
}

TEST (ApplicationWindow, FirstStartQuitThroughTheCloseButtonThenTheNextStartRestores)
{
    // Declared outside both blocks so that the second start reads the folder the first start
    // wrote.
    TempSettings temp;
    {
        SCOPED_TRACE ("first start");
        ApplicationProcess app (applicationBinary, temp.folder, true);

        const auto report = waitForWindow (app, loadReport);
        ASSERT_TRUE (report.isNotEmpty()) << app.getOutput();
        EXPECT_EQ (getSaveReasons (temp.readLog()), juce::StringArray ({ "added Tavrisen instance" }));
        EXPECT_TRUE (lastLoadRecord (temp).contains ("Current Tavrisen instance count: 1\n"));
        {
            const auto graph = temp.open()->getXmlValue ("instanceGraph");
            ASSERT_NE (graph, nullptr);
            const auto* filter = graph->getChildByAttribute ("type", "tavRisen");
            ASSERT_NE (filter, nullptr);
            // The instance added on a first start must carry model 0.
            EXPECT_EQ (filter->getIntAttribute ("model", -1), 0);
        }

        pressKey (report, "Escape");
        ASSERT_TRUE (waitForNoWindow (app, loadReport));

        const auto window = waitForWindow (app, mainWindow);
        ASSERT_TRUE (window.isNotEmpty());
        EXPECT_EQ (getGeometry (window).getWidth(), 560);
        // The desktop entry's class, and the application icon for the task bar.
        EXPECT_EQ (runCommand ({ "xprop", "-id", window, "-f", "_NET_WM_ICON", "32c", " = $0, $1\n", "WM_CLASS", "_NET_WM_ICON" }),
                   "WM_CLASS(STRING) = \"Tavrisen\", \"Tavrisen\"\n_NET_WM_ICON(CARDINAL) = 256, 256");
        // A known position, which the quit must save and the second start must restore.
        runCommand ({ "xdotool", "windowmove", "--sync", window, "123", "77" });
        EXPECT_TRUE (pumpMessagesUntilSeen ([&] { return getGeometry (window).getPosition() == juce::Point<int> (123, 77); }))
            << getGeometry (window).toString();

        clickCloseButton (window);
        const auto box = waitForWindow (app, quitBox);
        ASSERT_TRUE (box.isNotEmpty());
        pressKey (box, "Return");   // the first button, "Quit"

        ASSERT_TRUE (app.waitForExit (windowEventLimit));
        EXPECT_EQ (app.getExitCode(), 0) << app.getOutput();
        EXPECT_EQ (getSaveReasons (temp.readLog()),
                   juce::StringArray ({ "added Tavrisen instance", "quit confirmed by user", "saved main window state during shutdown",
                                        "standalone host shutdown", "standalone host shutdown", "application shutdown" }));
        // The saved state starts with x, y and width, so 123, 77 and the 560 width checked above.
        EXPECT_TRUE (temp.open()->getValue ("mainWindowState").startsWith ("123 77 560 "));
    }
    {
        SCOPED_TRACE ("second start");
        // The number of saves made so far, so the later checks look only at records this start
        // adds.
        const int recordsBefore = getSaveReasons (temp.readLog()).size();
        ApplicationProcess app (applicationBinary, temp.folder, true);

        const auto report = waitForWindow (app, loadReport);
        ASSERT_TRUE (report.isNotEmpty()) << app.getOutput();
        EXPECT_TRUE (lastLoadRecord (temp).contains ("Saved instance graph restored: yes\n"));
        EXPECT_TRUE (lastLoadRecord (temp).contains ("Current Tavrisen instance count: 1\n"));
        // Restoring the graph must not add a save record.
        EXPECT_EQ (getSaveReasons (temp.readLog()).size(), recordsBefore);
        pressKey (report, "Escape");
        ASSERT_TRUE (waitForNoWindow (app, loadReport));

        const auto window = waitForWindow (app, mainWindow);
        ASSERT_TRUE (window.isNotEmpty());
        EXPECT_EQ (getGeometry (window).getPosition(), juce::Point<int> (123, 77));

        // A second launch by the same user ends at once; this one does not react.
        const auto logBefore = temp.readLog();
        {
            ApplicationProcess second (applicationBinary, temp.folder, true);
            ASSERT_TRUE (second.waitForExit (windowEventLimit));
            // Exit code 0 with an unchanged log shows that the second launch ended without writing
            // anything.
            EXPECT_EQ (second.getExitCode(), 0);
        }
        EXPECT_EQ (findWindows (app, mainWindow).size(), 1);
        EXPECT_EQ (temp.readLog(), logBefore);

        // "Cancel" (Escape) keeps it running; so does the system's quit request, which asks first.
        clickCloseButton (window);
        auto box = waitForWindow (app, quitBox);
        ASSERT_TRUE (box.isNotEmpty());
        pressKey (box, "Escape");
        EXPECT_TRUE (waitForNoWindow (app, quitBox));

        // SIGTERM must bring up the same quit box as the close button, which Escape then cancels.
        app.sendSignal (SIGTERM);
        box = waitForWindow (app, quitBox);
        ASSERT_TRUE (box.isNotEmpty());
        pressKey (box, "Escape");
        EXPECT_TRUE (waitForNoWindow (app, quitBox));
        // Nothing to wait for: a quit would follow the box's end at once.
        juce::Thread::sleep (300);
        EXPECT_TRUE (app.isRunning());
        EXPECT_EQ (temp.readLog(), logBefore);

        // Ctrl+C in a terminal quits at once, with every shutdown save.
        app.sendSignal (SIGINT);
        ASSERT_TRUE (app.waitForExit (windowEventLimit));
        EXPECT_EQ (app.getExitCode(), 0);
        const auto reasons = getSaveReasons (temp.readLog());
        // Keeps only the reasons added after recordsBefore, so the first start's records are not
        // compared.
        EXPECT_EQ (juce::StringArray (reasons.strings.begin() + recordsBefore, reasons.size() - recordsBefore),
                   juce::StringArray ({ "saved main window state during shutdown", "standalone host shutdown",
                                        "standalone host shutdown", "application shutdown" }));
    }
}

TEST (ApplicationWindow, DiagnosticSwitchShowsAnotherEditor)
{
    // Right of the instance list, under the title bar.
    const juce::Rectangle<int> editorArea (140, 40, 400, 300);
    // Index 0 holds the plain run's capture and index 1 the diagnostic run's.
    juce::Image pictures[2];
    for (const bool diagnostic : { false, true })
    {
        SCOPED_TRACE (diagnostic ? "--diagnostic" : "plain");
        TempSettings temp;
        ApplicationProcess app (applicationBinary, temp.folder, true, diagnostic ? juce::StringArray { "--diagnostic" } : juce::StringArray {});

        const auto report = waitForWindow (app, loadReport);
        ASSERT_TRUE (report.isNotEmpty()) << app.getOutput();
        pressKey (report, "Escape");
        ASSERT_TRUE (waitForNoWindow (app, loadReport));
        const auto window = waitForWindow (app, mainWindow);
        ASSERT_TRUE (window.isNotEmpty());

        // The captures are written under snapshots in the working directory and stay there after
        // the test.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("snapshots")
                              .getChildFile (diagnostic ? "application-diagnostic.png" : "application.png");
        file.getParentDirectory().createDirectory();
        auto& picture = pictures[diagnostic ? 1 : 0];
        ASSERT_TRUE (pumpMessagesUntilSeen ([&]
        {
            // Captures the window again on each poll until the capture shows a painted editor
            // area.
            runCommand ({ "import", "-window", window, file.getFullPathName() });
            picture = juce::ImageFileFormat::loadFrom (file);
            return isDrawn (picture, editorArea);
        })) << "the editor area was never drawn";

        app.sendSignal (SIGINT);
        EXPECT_TRUE (app.waitForExit (windowEventLimit));
    }

    // Uses the same every-second-pixel grid as isDrawn: 200 by 150, or 30,000 points, of which
    // more than 500 must differ.
    int differing = 0;
    for (int y = editorArea.getY(); y < editorArea.getBottom(); y += 2)
        for (int x = editorArea.getX(); x < editorArea.getRight(); x += 2)
            if (pictures[0].getPixelAt (x, y) != pictures[1].getPixelAt (x, y))
                ++differing;
    EXPECT_GT (differing, 500);
}
