#pragma once

#include "Snapshot.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

/** One item of a pop-up menu or combo box, as a test compares it. */
struct MenuEntry
{
    juce::String text;
    int id = 0;
    bool separator = false;
    bool header = false;

    bool operator== (const MenuEntry& other) const
    {
        return text == other.text && id == other.id && separator == other.separator && header == other.header;
    }
};

inline std::vector<MenuEntry> listItems (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.text, item.itemID, item.isSeparator, item.isSectionHeader });
    }
    return entries;
}

inline std::vector<MenuEntry> listItems (juce::ComboBox& box)
{
    return listItems (*box.getRootMenu());
}

inline void PrintTo (const MenuEntry& entry, std::ostream* os)
{
    *os << "{" << entry.text << ", " << entry.id << (entry.separator ? ", separator" : "")
        << (entry.header ? ", header" : "") << "}";
}

struct UiFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

inline juce::String hex (juce::Colour c)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08x", (unsigned) c.getARGB());
    return text;
}

/** Whether the pixel is the colour, each channel within the tolerance (anti-aliasing and the
    premultiplied store round by a step or two). */
inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::uint32 expected, int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);
    const juce::Colour wanted (expected);
    const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (close (actual.getAlpha(), wanted.getAlpha()) && close (actual.getRed(), wanted.getRed())
        && close (actual.getGreen(), wanted.getGreen()) && close (actual.getBlue(), wanted.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << hex (actual)
                                         << ", expected " << hex (wanted);
}

/** The direct children of parent that are of the given kind, in order. */
template <typename Kind>
std::vector<Kind*> childrenOf (juce::Component& parent)
{
    std::vector<Kind*> found;
    for (auto* child : parent.getChildren())
        if (auto* c = dynamic_cast<Kind*> (child))
            found.push_back (c);
    return found;
}

inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** A panel in the program's background colour that holds the components of one snapshot. */
struct SnapshotSheet : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1c252c)); }
};

/** A window with no native counterpart: it lets a headless test give a component the keyboard
    focus, which JUCE grants only to components inside a window. */
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int flags) : juce::ComponentPeer (c, flags), bounds (c.getBounds()) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    using juce::ComponentPeer::localToGlobal;
    using juce::ComponentPeer::globalToLocal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

/** A sheet that can be put "on the desktop" through a HeadlessPeer. */
struct HeadlessWindow : SnapshotSheet
{
    ~HeadlessWindow() override { removeFromDesktop(); }

    void open() { addToDesktop (0); setVisible (true); }

    juce::ComponentPeer* createNewPeer (int flags, void*) override { return new HeadlessPeer (*this, flags); }
};
