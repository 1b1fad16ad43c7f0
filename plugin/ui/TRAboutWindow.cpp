/*
 * Fills the about dialog with three labels, two hyperlinks and a Close button, and lays them out
 * top-down above the button. The build stops unless it defines the version, web address and
 * support e-mail macros. showAboutWindow launches the dialog, restores the content size and
 * centres it, then hands the dialog to keepCentredUntilFramed. From then on
 * componentMovedOrResized waits for the window manager to report a frame, centres the dialog once
 * more and stops listening.
 */
#include "TRAboutWindow.h"
#include "TRColours.h"

#ifndef TAVRISEN_VERSION
 #error "the build defines TAVRISEN_VERSION, TAVRISEN_WEBSITE_URL and TAVRISEN_SUPPORT_EMAIL"
#endif

namespace
{
    constexpr int windowWidth = 380;
    constexpr int windowHeight = 322;
    constexpr int sideMargin = 24;
    constexpr int topMargin = 18;
    constexpr int closeWidth = 68;
    constexpr int closeHeight = 28;
    constexpr int gapAboveClose = 14;

    bool isSlanted (const juce::String& style)
    {
        return style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique");
    }

    juce::Font italicFont (float height)
    {
        // The typeface may call its slanted face "Oblique" (DejaVu Sans does), which a font
        // asking for "Italic" never finds on Linux: ask for the face the typeface has.
        juce::Font font (height, juce::Font::italic);
        const auto name = font.getTypefacePtr()->getName();
        // Takes the first slanted style that is not bold, so "Bold Oblique" is skipped. Without a
        // match, the font asked for is kept.
        for (const auto& style : juce::Font::findAllTypefaceStyles (name))
            if (isSlanted (style) && ! style.containsIgnoreCase ("Bold"))
                return font.withTypefaceStyle (style);
        return font;
    }
}

// The link text is the web address's domain, and the e-mail link opens a mailto URL. The look and
// feel set here is cleared in the destructor before the member it points at is destroyed.
TRAboutWindow::TRAboutWindow()
    : webLink (getWebAddress().getDomain(), getWebAddress()),
      emailLink (getSupportEmail(), juce::URL ("mailto:" + getSupportEmail())),
      closeButton (juce::translate ("Close"))
{
    setLookAndFeel (&lookAndFeel);

    struct Style { juce::Label& label; juce::String text; juce::Font font; juce::uint32 colour; };
    for (const auto& style : { Style { nameLabel, "Tavrisen", juce::Font (22.0f, juce::Font::bold), TRColours::lightText },
                               Style { versionLabel, juce::translate ("Version") + " " + getVersion(), juce::Font (13.0f, juce::Font::plain), TRColours::greyText },
                               Style { makerLabel, "Brightfen", italicFont (13.0f), TRColours::greyText } })
    {
        style.label.setText (style.text, juce::dontSendNotification);
        style.label.setFont (style.font);
        style.label.setColour (juce::Label::textColourId, juce::Colour (style.colour));
        style.label.setJustificationType (juce::Justification::centred);
    }

    for (auto* link : { &webLink, &emailLink })
    {
        link->setFont (juce::Font (13.0f, juce::Font::plain), false, juce::Justification::horizontallyCentred);
        link->setColour (juce::HyperlinkButton::textColourId, juce::Colour (TRColours::accent));
        link->setTooltip (link->getURL().toString (true));
    }

    // TRButton's constructor clears the text it gets as a name, so the caption has to be set here.
    closeButton.setButtonText (juce::translate ("Close"));
    closeButton.setContentInset (4);
    // Ends the enclosing dialog's modal state with result 0. Outside a dialog the button does
    // nothing.
    closeButton.onClick = [this]
    {
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState (0);
    };

    for (auto* child : std::initializer_list<juce::Component*> { &nameLabel, &versionLabel, &makerLabel, &webLink, &emailLink, &closeButton })
        addAndMakeVisible (child);

    setSize (windowWidth, windowHeight);
}

// framedDialog is null once the dialog has been framed or deleted, so the listener is removed only
// while still registered.
TRAboutWindow::~TRAboutWindow()
{
    if (framedDialog != nullptr)
        framedDialog->removeComponentListener (this);
    setLookAndFeel (nullptr);
}

void TRAboutWindow::keepCentredUntilFramed (juce::DialogWindow& dialog, juce::Component* around)
{
    centreAround = around;
    framedDialog = &dialog;
    dialog.addComponentListener (this);
}

// Moves before the frame is known are ignored. The first notice that comes with a frame size
// unregisters the listener and clears framedDialog, so centring happens exactly once.
void TRAboutWindow::componentMovedOrResized (juce::Component& component, bool, bool)
{
    // The frame's size comes with the window manager's first notices; without one it never comes.
    auto* peer = component.getPeer();
    auto* dialog = dynamic_cast<juce::DialogWindow*> (&component);
    if (dialog == nullptr || peer == nullptr || ! peer->getFrameSizeIfPresent())
        return;

    dialog->removeComponentListener (this);
    framedDialog = nullptr;
    // Asked after every earlier move, so the window manager carries it out last.
    dialog->centreAroundComponent (centreAround, dialog->getWidth(), dialog->getHeight());
}

juce::String TRAboutWindow::getVersion()        { return TAVRISEN_VERSION; }
juce::URL TRAboutWindow::getWebAddress()        { return juce::URL (TAVRISEN_WEBSITE_URL); }
juce::String TRAboutWindow::getSupportEmail()   { return TAVRISEN_SUPPORT_EMAIL; }

// At 380 by 322 the area is 332 by 286. Close takes the bottom 28 rows at 68 wide, centred, and 14
// rows of gap sit above it. The labels and links take 34 + 4 × 22 = 122 rows from the top, and the
// rest stays empty.
void TRAboutWindow::resized()
{
    // Each step takes at most what is left, so a tiny window gives empty items, not overlaps.
    juce::Rectangle<int> area (sideMargin, topMargin,
                               juce::jmax (0, getWidth() - 2 * sideMargin), juce::jmax (0, getHeight() - 2 * topMargin));

    closeButton.setBounds (area.removeFromBottom (closeHeight).withSizeKeepingCentre (closeWidth, closeHeight));
    area.removeFromBottom (gapAboveClose);

    nameLabel.setBounds (area.removeFromTop (34));
    versionLabel.setBounds (area.removeFromTop (22));
    makerLabel.setBounds (area.removeFromTop (22));
    webLink.setBounds (area.removeFromTop (22));
    emailLink.setBounds (area.removeFromTop (22));
}

void showAboutWindow (juce::Component* centreAround)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = juce::translate ("About");
    options.dialogBackgroundColour = juce::Colour (TRColours::background);
    // The dialog owns the content and deletes it when it closes.
    options.content.setOwned (new TRAboutWindow());
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;

    // JUCE 7 sizes the dialog for its own title bar and only then switches to the native
    // one, which leaves the content that much larger: give the content back its size.
    if (auto* dialog = options.launchAsync())
    {
        dialog->setContentComponentSize (windowWidth, windowHeight);
        dialog->centreAroundComponent (centreAround, dialog->getWidth(), dialog->getHeight());
        // The cast guards against content that is not a TRAboutWindow, in which case no
        // re-centring is set up.
        if (auto* about = dynamic_cast<TRAboutWindow*> (dialog->getContentComponent()))
            about->keepCentredUntilFramed (*dialog, centreAround);
    }
}
