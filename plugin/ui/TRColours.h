#pragma once

#include <juce_graphics/juce_graphics.h>

/** The program's palette (ARGB); variants are these colours with another alpha byte. */
namespace TRColours
{
constexpr juce::uint32 background = 0xff1c252c;
constexpr juce::uint32 darkGrey = 0xff3c3d40;
constexpr juce::uint32 outlineGrey = 0xff646568;
constexpr juce::uint32 accent = 0xfff0daa2;
constexpr juce::uint32 lightText = 0xfff8fafb;
constexpr juce::uint32 greyText = 0xffa9aaac;
} // namespace TRColours
