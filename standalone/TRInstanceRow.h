#pragma once

#include "TRLookAndFeel.h"
#include "TRStandaloneHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** One row of the instance list: the instance's number, its model, bypass state and amount,
    its input and output levels, the overload and lag indicators (the colour of the number)
    and the two combo boxes that route it. Bound to an instance only by its position in the
    host's list; every tick, paint and routing change looks the instance up again.
    Message thread only.
*/
class TRInstanceRow : public juce::Component,
                      public juce::Timer
{
public:
    static constexpr int timerIntervalMs = 100;
    static constexpr float levelFloorDb = -60.0f;
    static constexpr float levelFallPerTickDb = 1.5f;
    static constexpr int indicatorHoldTicks = 20;

    static constexpr juce::uint32 overloadColour = 0xffff3b30;
    static constexpr juce::uint32 lagColour = 0xffffcc00;

    explicit TRInstanceRow (TRStandaloneHost& host);
    ~TRInstanceRow() override;

    /** Binds the row to a position and refills the combo boxes; never re-routes. */
    void update (int index);
    void setSelected (bool shouldBeSelected);

    /** The change callback of both combo boxes. */
    void applyRouting();

    static void populateChannelChoices (juce::ComboBox& box, const juce::StringArray& names);
    static void populateOutputChoices (juce::ComboBox& box, const juce::StringArray& names);

    void timerCallback() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** 20 log10 (gain) within -60..0; -60 for a gain that is not above 0 (NaN too). */
    static float gainToDecibels (float gain);

    /** Model, on/off and amount as drawn; empty when the row names no effect instance. */
    juce::AttributedString buildInfoLine() const;

    /** The number's colour: red for an overload, amber for lag, else light text. */
    juce::Colour getNumberColour() const;

    bool isSelected() const                 { return selected; }
    float getInputLevelDb() const           { return inputLevelDb; }
    float getOutputLevelDb() const          { return outputLevelDb; }
    juce::ComboBox& getInputBox()           { return inputBox; }
    juce::ComboBox& getOutputBox()          { return outputBox; }

    std::function<void (int)> onSelect;
    std::function<void (int, juce::Point<int>)> onMenuRequested;

protected:
    /** The engine's statistics, each read under the engine lock; tests substitute counts. */
    virtual uint64_t readOverrunCount (TRAudioProcessor& processor) const;
    virtual bool readLagging (TRAudioProcessor& processor) const;

private:
    void drawMeter (juce::Graphics& g, juce::Rectangle<int> area, float levelDb) const;
    juce::AttributedString makeInfoLine (const juce::Font& font) const;
    bool isBoundToInstance() const;

    TRStandaloneHost& host;
    TRLookAndFeel lookAndFeel { 10.0f, 11.0f };
    juce::ComboBox inputBox;
    juce::ComboBox outputBox;

    juce::Rectangle<int> inputLabelArea, outputLabelArea;
    juce::Rectangle<int> inputMeterArea, outputMeterArea;
    float inputLevelDb = levelFloorDb;
    float outputLevelDb = levelFloorDb;
    uint64_t lastOverrunCount = 0;
    int32_t lagTicks = 0;
    int32_t overloadTicks = 0;
    int32_t instanceIndex = -1;
    bool selected = false;
    bool updating = false;
    bool laggingShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRInstanceRow)
};
