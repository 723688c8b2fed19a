// The decoded-ceiling loop on model codecs whose overshoot is known: how many encodes it takes,
// the level it ends at, and that it stops (and says so) where a codec never complies.

#include <CodecCeiling.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tq4r::output
{
TEST (CodecCeiling, LowersTheLevelUntilWhatDecodesComplies)
{
    constexpr double ceiling = -1.0;
    constexpr double deliveredPeak = -1.001; // where the delivery's gain put the true peak

    struct Case
    {
        const char* name;
        std::function<double (double offsetDb)> overshootDb; // the codec's, at this offset
        int encodes;
        bool complies;
        double offsetDb; // where it ends; NAN: not checked
    };

    const Case cases[] = {
        { "no overshoot", [] (double) { return 0.0; }, 1, true, 0.0 },
        { "a constant 0.6 dB", [] (double) { return 0.6; }, 2, true, -(0.6 - 0.001 + 0.05) },
        { "overshoot that grows as the level falls", [] (double o) { return 0.4 - 0.2 * o; }, 3, true, NAN },
        { "a codec whose peaks ignore the level", [] (double o) { return 30.0 - o; }, 4, false, NAN },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double lastOffset = 1.0;
        int calls = 0;
        const auto outcome = holdDecodedCeiling (ceiling, [&] (double offsetDb) { lastOffset = offsetDb; ++calls; },
                                                 [&] { return deliveredPeak + lastOffset + c.overshootDb (lastOffset); });

        EXPECT_EQ (outcome.encodes, c.encodes);
        EXPECT_EQ (calls, c.encodes);
        EXPECT_EQ (outcome.complies, c.complies);
        EXPECT_EQ (outcome.offsetDb, lastOffset);
        EXPECT_EQ (outcome.lowered(), c.encodes > 1);

        if (c.complies)
        {
            EXPECT_LE (outcome.decodedTruePeakDbtp, ceiling);
        }
        else
        {
            EXPECT_GT (outcome.decodedTruePeakDbtp, ceiling);
        }

        if (! std::isnan (c.offsetDb))
        {
            EXPECT_NEAR (outcome.offsetDb, c.offsetDb, 1.0e-9);
        }
    }
}
} // namespace tq4r::output
