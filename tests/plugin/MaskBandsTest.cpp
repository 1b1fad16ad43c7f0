/*
 * Checks that copyMaskBands writes no more bands than the capacity it is given and returns how
 * many it wrote, with each copied centre equal to getBandCentreHz and each copied gain
 * non-negative. A Lite model at capacity 128 copies only its 24 bands.
 */
#include "TRAudioProcessor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct MaskBands : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (MaskBands, CopiesAtMostTheCapacityAndSaysHowMany)
{
    constexpr float guard = -7.0f;
    TRAudioProcessor processor (TRAudioProcessor::liteModel);

    struct Case { int model, capacity, copied; };
    for (const Case c : { Case { TRAudioProcessor::liteModel, 128, 24 }, Case { TRAudioProcessor::fullModel, 128, 128 },
                          Case { TRAudioProcessor::fullModel, 24, 24 }, Case { TRAudioProcessor::fullModel, 0, 0 } })
    {
        ASSERT_TRUE (processor.setModel (c.model));
        // Four guard-filled slots past the capacity catch any write beyond the returned count;
        // with capacity 0, all four slots must keep the guard value.
        std::vector<float> gains ((size_t) c.capacity + 4, guard), centres ((size_t) c.capacity + 4, guard);

        EXPECT_EQ (processor.copyMaskBands (gains.data(), centres.data(), c.capacity), c.copied);
        for (int band = 0; band < c.copied; ++band)
        {
            EXPECT_FLOAT_EQ (centres[(size_t) band], processor.getBandCentreHz (band));
            EXPECT_GE (gains[(size_t) band], 0.0f);
        }
        for (size_t i = (size_t) c.copied; i < gains.size(); ++i)
            EXPECT_TRUE (gains[i] == guard && centres[i] == guard) << "written past what was copied at " << i;
    }
}

} // namespace
