#pragma once

#include "TRButton.h"
#include "TRLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Names the product, its version and its maker, with links to the web site and the
    support e-mail address. Shown only inside the dialog that showAboutWindow opens.
*/
class TRAboutWindow : public juce::Component,
                      private juce::ComponentListener
{
public:
    TRAboutWindow();
    ~TRAboutWindow() override;

    void resized() override;

    /** Centres the dialog on the component again once a window manager has framed it. Until
        then the program cannot allow for the frame: a move it asks for places the frame where
        the window should go, and the window shows a title bar's height too low. */
    void keepCentredUntilFramed (juce::DialogWindow& dialog, juce::Component* around);

    /** The build's settings that the window shows. */
    static juce::String getVersion();
    static juce::URL getWebAddress();
    static juce::String getSupportEmail();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::Component::SafePointer<juce::Component> centreAround;
    juce::Component::SafePointer<juce::Component> framedDialog;   // a Component: the dialog deletes its content once only that part of it is left
    TRLookAndFeel lookAndFeel { 15.0f, 15.0f };
    juce::Label nameLabel;
    juce::Label versionLabel;
    juce::Label makerLabel;
    juce::HyperlinkButton webLink;
    juce::HyperlinkButton emailLink;
    TRButton closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRAboutWindow)
};

/** Opens the about window in a modal dialog centred on the component and returns at once;
    the dialog deletes itself and the window when it ends ("Close", Escape, the title bar). */
void showAboutWindow (juce::Component* centreAround);
