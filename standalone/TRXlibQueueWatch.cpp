// The framework's X declarations (its XWindowSystem and the Xlib functions it loads) come
// with this switch, set before its header is read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "TRXlibQueueWatch.h"

namespace
{
    ::Display* getFrameworkDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr && windowSystem->isX11Available() ? windowSystem->getDisplay() : nullptr;
    }
}

TRXlibQueueWatch::TRXlibQueueWatch()
{
    auto* display = getFrameworkDisplay();
    if (display == nullptr)
        return;

    auto& x = *juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto screen = x.xDefaultScreen (display);

    // An event sent to a window that selects none goes to the program that made it; the
    // framework finds no component for this one and drops it.
    XSetWindowAttributes attributes {};
    attributes.event_mask = NoEventMask;
    wakeWindow = x.xCreateWindow (display, x.xRootWindow (display, screen), 0, 0, 1, 1, 0, 0, InputOnly,
                                  x.xDefaultVisual (display, screen), CWEventMask, &attributes);

    if (wakeWindow != 0)
        startTimer (checkIntervalMilliseconds);
}

TRXlibQueueWatch::~TRXlibQueueWatch()
{
    stopTimer();

    if (auto* display = getFrameworkDisplay(); display != nullptr && wakeWindow != 0)
    {
        const juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xDestroyWindow (display, wakeWindow);
    }
}

void TRXlibQueueWatch::timerCallback()
{
    auto* display = getFrameworkDisplay();
    if (display == nullptr)
        return;

    auto& x = *juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    // Counts what is queued already, without reading from the connection.
    if (x.xEventsQueued (display, QueuedAlready) == 0)
        return;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = wakeWindow;
    wake.xclient.format = 32;
    x.xSendEvent (display, wakeWindow, False, NoEventMask, &wake);
    x.xFlush (display);
}
