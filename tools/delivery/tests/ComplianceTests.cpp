// The verdict on a delivery: a table of figures against specs, each with the line it must give.

#include <Compliance.h>

#include <gtest/gtest.h>

namespace tq4r::delivery::test
{
namespace
{
// A Case pairs limits and measured figures with the exact reason text the verdict must give. An
// empty reason means the figures comply.
struct Case
{
    const char* what;
    DeliveryLimits limits;
    analysis::LoudnessFigures figures;
    const char* reason; // empty: complies
};

// An empty lufs stands for integrated loudness that could not be measured.
analysis::LoudnessFigures figures (std::optional<double> lufs, double truePeak, double maxShortTerm, double range)
{
    analysis::LoudnessFigures f;
    f.integratedLufs = lufs;
    f.truePeakDbtp = truePeak;
    f.maxShortTermLufs = maxShortTerm;
    f.loudnessRangeLu = range;
    return f;
}

// Fields in order: target, tolerance, true-peak ceiling, max short-term limit, loudness range
// limit. An empty limit is not judged, which is why podcast accepts a range of 20 LU.
const DeliveryLimits podcast { -16.0, 0.5, -1.0, {}, {} };
const DeliveryLimits shortForm { -23.0, 0.5, -1.0, -18.0, {} };
const DeliveryLimits narrow { -16.0, 1.0, -1.0, {}, 8.0 };
} // namespace

TEST (Compliance, EachLimitIsJudgedAndNamedWithHowFarItMissed)
{
    // Misses under a hundredth comply: -16.504 is 0.504 LU under with a 0.5 LU tolerance, and
    // -0.996 is 0.004 dB over the ceiling. In the narrow case, -14.5 is 1.5 LU over the target,
    // beyond its 1.0 LU tolerance, and the range is 12.25 - 8.0 = 4.25 LU over. Both failures are
    // joined by "; ", integrated loudness first.
    const Case cases[] = {
        { "on target", podcast, figures (-16.0, -1.0, -12.0, 20.0), "" },
        { "at the tolerance's edge", podcast, figures (-16.504, -3.0, -12.0, 20.0), "" },
        { "under by more than the tolerance", podcast, figures (-20.3, -1.0, -12.0, 5.0),
          "integrated -20.30 LUFS is 4.30 LU under the -16.0 LUFS target (tolerance 0.5 LU)" },
        { "over the ceiling", podcast, figures (-16.0, -0.62, -12.0, 5.0),
          "true peak -0.62 dBTP is 0.38 dB over the -1.0 dBTP ceiling" },
        { "a ceiling missed by less than a hundredth", podcast, figures (-16.0, -0.996, -12.0, 5.0), "" },
        { "short-term over short-form content's limit", shortForm, figures (-23.0, -2.0, -16.5, 5.0),
          "max short-term -16.50 LUFS is 1.50 LU over the -18.0 LUFS limit" },
        { "range over its limit, and loud", narrow, figures (-14.5, -1.0, -10.0, 12.25),
          "integrated -14.50 LUFS is 1.50 LU over the -16.0 LUFS target (tolerance 1.0 LU); "
          "loudness range 12.25 LU is 4.25 LU over the 8.0 LU limit" },
        { "not measurable", podcast, figures ({}, -60.0, -70.0, 0.0),
          "integrated loudness not measurable (silence, or shorter than 0.4 s)" },
    };

    for (const auto& c : cases)
    {
        const auto verdict = judge (c.limits, c.figures);
        // A verdict must comply exactly when no reason is expected, and describe() must either say
        // it complies or prefix the same reason.
        EXPECT_EQ (verdict.complies, juce::String (c.reason).isEmpty()) << c.what;
        EXPECT_EQ (verdict.reason, juce::String (c.reason)) << c.what;
        EXPECT_EQ (verdict.describe(), verdict.complies ? "complies" : "does not comply: " + juce::String (c.reason)) << c.what;
    }
}
} // namespace tq4r::delivery::test
