#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A flat push button: a rounded dark plate with an optional icon and an optional caption
    (the button's text). What a click does is the owner's `onClick`. */
class TRButton : public juce::Button
{
public:
    /** The name is the component's name only: the caption is what setButtonText gives (none at first). */
    explicit TRButton (const juce::String& name);
    ~TRButton() override;

    /** Takes ownership; null removes the icon. */
    void setIcon (std::unique_ptr<juce::Drawable> newIcon);

    /** The distance of icon and caption from each edge, in pixels; negative values count as 0. */
    void setContentInset (int newInset);

    int getContentInset() const noexcept { return contentInset; }
    juce::Drawable* getIcon() const noexcept { return icon.get(); }

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::unique_ptr<juce::Drawable> icon;
    int contentInset = 4;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRButton)
};
