// The measurements against the laws they come from, run on the real processor.

#include <Measurement.h>
#include <PluginProcessor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tq4r::analysis
{
namespace
{
constexpr double rate = 48000.0;

/** The gain computer's time constants, from its law: attack and release follow the ratio, in
    opposite directions for the two characters. */
struct TimeConstants
{
    double attackMs, releaseMs;
};

TimeConstants lawTimeConstants (int mode, double ratio)
{
    const double scale = juce::jlimit (0.0, 1.0, (ratio - 1.1) / 6.9);

    if (mode == 0)
        return { 20.0 + 120.0 * scale, 280.0 + 370.0 * scale };

    return { 70.0 - 68.0 * scale, 100.0 - 70.0 * scale };
}

std::vector<double> slice (const std::vector<double>& v, size_t from, size_t to)
{
    return { v.begin() + (long) from, v.begin() + (long) to };
}
} // namespace

//==============================================================================
class StaticCurveLaw : public ::testing::TestWithParam<float>
{
};

TEST_P (StaticCurveLaw, IsUnityBelowTheThresholdAndFollowsTheRatioAboveIt)
{
    const float ratio = GetParam();
    const std::vector<double> below { -60.0, -50.0, -40.0, -30.0, -25.0 };
    const std::vector<double> above { -6.0, -4.5, -3.0, -1.5, 0.0 };
    auto levels = below;
    levels.insert (levels.end(), above.begin(), above.end());

    const auto curve = measureStaticCurve (rate, ratio, levels);
    ASSERT_EQ (curve.outputDbfs.size(), levels.size());

    for (size_t i = 0; i < below.size(); ++i)
        EXPECT_NEAR (curve.outputDbfs[i], below[i], 0.01) << "at " << below[i] << " dBFS";

    const auto slope = fitSlope (above, slice (curve.outputDbfs, below.size(), levels.size()));
    EXPECT_NEAR (slope, 1.0 / ratio, 0.05) << "ratio " << ratio;

    // The figures the sheet prints come from the same points.
    EXPECT_NEAR (curve.slopeNearFullScale(), slope, 1.0e-9);
    EXPECT_LT (curve.deviationBelowThresholdDb(), 0.01);

    // Compression only ever takes level away, and never more than the law's constant-peak figure.
    const double topReduction = curve.outputDbfs.back() - 0.0;
    EXPECT_LT (topReduction, 0.0);
    EXPECT_GE (topReduction, 24.0 / ratio - 24.0 - 0.01);
}

INSTANTIATE_TEST_SUITE_P (Ratios, StaticCurveLaw, ::testing::Values (1.1f, 2.0f, 4.0f, 8.0f),
                          [] (const auto& param) { return "ratio" + std::to_string ((int) std::lround (param.param * 10.0f)) + "tenths"; });

//==============================================================================
struct TimingCase
{
    int mode;
    float ratio;
};

class TimingLaw : public ::testing::TestWithParam<TimingCase>
{
};

TEST_P (TimingLaw, ReachesSixtyThreePercentAfterOneTimeConstant)
{
    const auto [mode, ratio] = GetParam();
    const auto expected = lawTimeConstants (mode, ratio);
    const auto curve = measureTiming (rate, mode, ratio);

    // A constant peak 24 dB over the threshold settles at the law's reduction.
    EXPECT_NEAR (curve.settledDb, timingStepAboveThresholdDb * (1.0 / ratio - 1.0), 0.01);

    // Within a sample, plus a little for the float envelope.
    const double toleranceMs = 1000.0 / rate + 0.002 * expected.attackMs;
    EXPECT_NEAR (curve.attackMs, expected.attackMs, toleranceMs);
    EXPECT_NEAR (curve.releaseMs, expected.releaseMs, 1000.0 / rate + 0.002 * expected.releaseMs);

    // The thinned curve keeps the edges: 0 dB before the step, the settled value at its end.
    ASSERT_FALSE (curve.timeS.empty());
    EXPECT_NEAR (curve.gainReductionDb.front(), 0.0, 1.0e-4);
    EXPECT_LT (curve.timeS.front(), 0.0);
    EXPECT_GT (curve.timeS.back(), curve.stepEndS);
}

INSTANTIATE_TEST_SUITE_P (ModesAndRatios, TimingLaw,
                          ::testing::Values (TimingCase { 0, 2.0f }, TimingCase { 0, 8.0f }, TimingCase { 1, 2.0f },
                                             TimingCase { 1, 8.0f }),
                          [] (const auto& param)
                          {
                              return modeName (param.param.mode).toStdString() + "_ratio"
                                     + std::to_string ((int) param.param.ratio);
                          });

TEST (TimingCharacters, AGetsSlowerWithTheRatioAndBGetsFaster)
{
    const auto a2 = measureTiming (rate, 0, 2.0f), a8 = measureTiming (rate, 0, 8.0f);
    const auto b2 = measureTiming (rate, 1, 2.0f), b8 = measureTiming (rate, 1, 8.0f);

    EXPECT_GT (a8.attackMs, 3.0 * a2.attackMs);
    EXPECT_GT (a8.releaseMs, 1.5 * a2.releaseMs);
    EXPECT_LT (b8.attackMs, 0.1 * b2.attackMs);
    EXPECT_LT (b8.releaseMs, 0.5 * b2.releaseMs);
}

//==============================================================================
struct BumpCase
{
    const char* stage;
    double bumpHz, bumpDb;
};

class TransformerResponse : public ::testing::TestWithParam<BumpCase>
{
protected:
    static const std::vector<ResponseCurve>& curves()
    {
        static const auto measured = measureFrequencyResponses (rate);
        return measured;
    }
};

TEST_P (TransformerResponse, ShowsTheLowFrequencyBumpAndAFlatMidrange)
{
    const auto& expected = GetParam();
    const auto found = std::find_if (curves().begin(), curves().end(),
                                     [&] (const ResponseCurve& c) { return c.stage == expected.stage; });
    ASSERT_NE (found, curves().end());

    EXPECT_NEAR (found->bumpHz, expected.bumpHz, 0.1 * expected.bumpHz);
    EXPECT_NEAR (found->bumpDb, expected.bumpDb, 0.15);
    EXPECT_LT (found->midrangeDeviationDb, 0.3);

    // The DC blocker takes the lowest octave down, not up.
    EXPECT_LT (found->gainDb.front(), found->bumpDb - 0.2);
    EXPECT_NEAR (found->frequencyHz.front(), 10.0, 1.0e-9);
    EXPECT_NEAR (found->frequencyHz.back(), 20000.0, 1.0e-6);
}

// The two transformers' bumps (80 Hz +0.6 dB, 60 Hz +1.0 dB) add up when both are in. The makeup
// gain is measured at the reference level, where the input transformer's saturator already gives
// up about 0.1 dB, so its small-signal response sits that much above 0 dB through the midrange.
INSTANTIATE_TEST_SUITE_P (Stages, TransformerResponse,
                          ::testing::Values (BumpCase { "input", 80.0, 0.6 }, BumpCase { "output", 60.0, 1.0 },
                                             BumpCase { "both", 68.0, 1.6 }),
                          [] (const auto& param) { return std::string (param.param.stage); });

//==============================================================================
class TransformerHarmonics : public ::testing::TestWithParam<const char*>
{
};

TEST_P (TransformerHarmonics, DistortionRisesWithLevel)
{
    const juce::String stage (GetParam());
    double previousThd = -400.0;

    for (auto level : harmonicsLevelsDbfs())
    {
        const auto point = measureHarmonicsPoint (rate, stage, level);
        ASSERT_EQ (point.harmonics.levelsDbc.size(), (size_t) harmonicCount);
        EXPECT_GT (point.harmonics.thdDb, previousThd + 3.0) << stage << " at " << level << " dBFS";
        previousThd = point.harmonics.thdDb;
    }
}

INSTANTIATE_TEST_SUITE_P (Stages, TransformerHarmonics, ::testing::Values ("input", "output"),
                          [] (const auto& param) { return std::string (param.param); });

TEST (TransformerHarmonicsAtReference, TheInputTransformerIsTheMoreColouredAndBothDwarfTheCompressorsOwn)
{
    const auto input = measureHarmonicsPoint (rate, "input", -9.0);
    const auto output = measureHarmonicsPoint (rate, "output", -9.0);
    const auto none = measureHarmonicsPoint (rate, "none", -9.0);

    EXPECT_GT (input.harmonics.thdDb, output.harmonics.thdDb + 6.0);
    EXPECT_GT (output.harmonics.thdDb, none.harmonics.thdDb + 6.0);

    // tanh is odd: its third harmonic leads, its even harmonics stay far below.
    EXPECT_GT (input.harmonics.levelsDbc[2], input.harmonics.levelsDbc[1] + 20.0);
}
} // namespace tq4r::analysis

//==============================================================================
namespace tq4r::analysis
{
namespace
{
/** A transformer's saturator run at the host rate, without the oversampler around it: the same
    normalised tanh, A/d tanh (d x / A). Only here, to show what the oversampling prevents. */
void saturateWithoutOversampling (std::vector<float>& x, const TransformerConfig& config)
{
    const double a = std::sqrt (2.0) * std::pow (10.0, config.referenceLevelDb / 20.0);
    const double d = std::max (config.drive, 0.001f);

    for (auto& s : x)
        s = (float) (a / d * std::tanh (d * s / a));
}
} // namespace

// The largest non-harmonic component the processor lets through for a full-scale high tone
// through both transformers, as measured and stated in the documentation, with a little margin.
constexpr double statedAliasingDbc = -100.0;

TEST (Aliasing, StaysFarBelowWhatTheSaturatorsGiveWithoutOversampling)
{
    const auto measured = measureAliasing (rate, "both");
    EXPECT_LT (measured.spur.levelDbc, statedAliasingDbc);
    EXPECT_NEAR (measured.toneHz, 15000.0, 1.0e-9);
    ASSERT_FALSE (measured.levelDbc.empty());

    // The same tone through both saturators at the host rate.
    const int frame = 65536;
    auto x = sineWave (measured.toneHz, 1.0, rate, frame);
    saturateWithoutOversampling (x, TransformerConfig::input());
    saturateWithoutOversampling (x, TransformerConfig::output());
    const auto plain = largestNonHarmonic (Spectrum (x.data(), frame, rate, Window::kaiser),
                                                     measured.toneHz, 20.0);

    // Both figures go into the test's XML report (--gtest_output=xml).
    RecordProperty ("oversampledDbc", juce::String (measured.spur.levelDbc, 1).toStdString());
    RecordProperty ("withoutOversamplingDbc", juce::String (plain.levelDbc, 1).toStdString());

    // 45 kHz, the third harmonic, folds to 3 kHz.
    EXPECT_NEAR (plain.frequencyHz, 3000.0, 5.0);
    EXPECT_GT (plain.levelDbc, measured.spur.levelDbc + 30.0);
}
} // namespace tq4r::analysis
