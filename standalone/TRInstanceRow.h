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

    /** A routing box that changes only by a choice from its list: arrow keys pass on to the
        list of rows instead of stepping through the channels of a running instance. */
    class RoutingBox : public juce::ComboBox
    {
    public:
        bool keyPressed (const juce::KeyPress& key) override;
        bool keyStateChanged (bool isKeyDown) override;
    };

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

    /** Where the number is drawn: wide enough for every digit. */
    juce::Rectangle<int> getNumberBounds() const;

    /** Where the info line is drawn, right of the number. */
    juce::Rectangle<int> getInfoBounds() const;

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
    /** The boxes' look: one line of text, squeezed and then cut where a name is too long. */
    class BoxLookAndFeel : public TRLookAndFeel
    {
    public:
        BoxLookAndFeel() : TRLookAndFeel (10.0f, 11.0f) {}
        void drawLabel (juce::Graphics& g, juce::Label& label) override;

    protected:
        int getComboBoxTextLines (juce::Label&, const juce::Font&) override  { return 1; }
    };

    /** What a tick can change in the picture; a tick that changes none of it paints nothing. */
    struct MeterFill
    {
        int width = 0;
        juce::uint32 colour = 0;
        bool operator!= (const MeterFill& other) const  { return width != other.width || colour != other.colour; }
    };
    struct InfoState
    {
        int model = -1;
        bool bypassed = false;
        int percent = -1;
        bool operator!= (const InfoState& other) const
        {
            return model != other.model || bypassed != other.bypassed || percent != other.percent;
        }
    };

    static MeterFill getMeterFill (juce::Rectangle<int> area, float levelDb);
    void drawMeter (juce::Graphics& g, juce::Rectangle<int> area, float levelDb) const;
    juce::AttributedString makeInfoLine (const juce::Font& font) const;
    InfoState readInfoState() const;
    bool isBoundToInstance() const;
    juce::String getNumberText() const;

    TRStandaloneHost& host;
    BoxLookAndFeel lookAndFeel;
    RoutingBox inputBox;
    RoutingBox outputBox;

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
    InfoState shownInfo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRInstanceRow)
};
