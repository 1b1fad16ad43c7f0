#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The engage / bypass switch: a pill-shaped track with a round thumb, "Bypassed" on its left
    and "Engaged" on its right. On means engaged. The button's own text names the control for
    accessibility and is not drawn. */
class TRToggleButton : public juce::ToggleButton
{
public:
    TRToggleButton();
    ~TRToggleButton() override;

    const juce::String& getBypassedText() const noexcept { return bypassedText; }
    const juce::String& getEngagedText() const noexcept { return engagedText; }

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::String bypassedText;
    juce::String engagedText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRToggleButton)
};
