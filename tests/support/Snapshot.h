#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the component (with its children) and writes it as snapshots/<fileName> in the
    working folder, so a person can look at what a test checked. */
inline void saveSnapshot (juce::Component& component, const juce::String& fileName)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("snapshots");
    folder.createDirectory();

    const auto file = folder.getChildFile (fileName);
    file.deleteFile();

    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}
