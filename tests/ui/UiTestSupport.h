#pragma once

#include "Snapshot.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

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

inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** A panel in the program's background colour that holds the components of one snapshot. */
struct SnapshotSheet : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1c252c)); }
};
