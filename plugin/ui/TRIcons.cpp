/*
 * Looks up embedded resources by name and turns them into a drawable, a string or a cached image.
 * Each function gives an empty result when the named resource is absent, so callers test the
 * result rather than the name.
 */
#include "TRIcons.h"

#include "TREmbeddedResources.h"

namespace TRIcons
{
const char* const checkLg = "check_lg_svg";
const char* const plusLg = "plus_lg_svg";
const char* const dashLg = "dash_lg_svg";
const char* const infoLg = "info_lg_svg";
const char* const settingsCog = "settings_cog_svg";

std::unique_ptr<juce::Drawable> create (const char* resourceName)
{
    const auto resource = tavrisen::resources::getNamedResource (resourceName);
    if (resource.data == nullptr || resource.size == 0)
        return nullptr;

    return juce::Drawable::createFromImageData (resource.data, resource.size);
}

juce::String getText (const char* resourceName)
{
    const auto resource = tavrisen::resources::getNamedResource (resourceName);
    if (resource.data == nullptr)
        return {};

    // A resource that exists but has size 0 gives an empty string.
    return juce::String::fromUTF8 (static_cast<const char*> (resource.data), (int) resource.size);
}

juce::Image loadWordmark()
{
    const auto resource = tavrisen::resources::getNamedResource ("wordmark_png");
    if (resource.data == nullptr || resource.size == 0)
        return {};

    // The cache is keyed by the data pointer, so later calls reuse the one decoded image.
    return juce::ImageCache::getFromMemory (resource.data, (int) resource.size);
}
} // namespace TRIcons
