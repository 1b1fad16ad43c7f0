#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The embedded glyphs and the wordmark. The glyph constants are resource names for `create`. */
namespace TRIcons
{
extern const char* const checkLg;
extern const char* const plusLg;
extern const char* const dashLg;
extern const char* const infoLg;
extern const char* const settingsCog;

/** The embedded SVG of that name parsed into a drawable; null when it is missing or does not parse. */
std::unique_ptr<juce::Drawable> create (const char* resourceName);

/** The embedded text of that resource; empty when it is missing. */
juce::String getText (const char* resourceName);

/** The 900 x 300 wordmark, decoded once and shared through juce::ImageCache; null on failure. */
juce::Image loadWordmark();
} // namespace TRIcons
