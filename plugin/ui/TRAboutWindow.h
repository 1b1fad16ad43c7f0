#pragma once

#include "TRButton.h"
#include "TRLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Names the product, its version and its maker, with links to the web site and the
    support e-mail address. Shown only inside the dialog that showAboutWindow opens.
*/
class TRAboutWindow : public juce::Component
{
public:
    TRAboutWindow();
    ~TRAboutWindow() override;

    void resized() override;

    /** The build's settings that the window shows. */
    static juce::String getVersion();
    static juce::URL getWebAddress();
    static juce::String getSupportEmail();

private:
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
