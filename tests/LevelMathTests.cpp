/*
 * Checks LevelMath's decibel, gain and RMS functions against the standard library and the
 * framework, measuring error in units in the last place over sampled floats. positiveFloats and
 * decibelValues supply the inputs, and Worst keeps the largest error seen with the input that
 * caused it. The array forms and rms must also give the same bits whether
 * TransformerStage::allowWideInstructions is on or off. Every test that changes that flag sets it
 * back to true before it ends.
 */
#include "Kernels/LevelMath.h"
#include "TransformerStage.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
/** Distance in units in the last place between two finite floats of the same sign. */
std::uint32_t ulpDistance (float a, float b)
{
    // Reading the bits through memcpy avoids the aliasing rules a pointer cast would break.
    std::int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof (ia));
    std::memcpy (&ib, &b, sizeof (ib));

    // Map the sign-magnitude bits onto a line, so that neighbours differ by one across zero too.
    const auto line = [] (std::int32_t i) { return i < 0 ? (std::int64_t) INT32_MIN - i : (std::int64_t) i; };
    // Negative patterns are folded below zero, so -0.0f (INT32_MIN) maps to 0 like +0.0f, and the
    // smallest negative subnormal maps to -1. The difference is taken in 64 bits, so it cannot
    // overflow.
    const auto d = line (ia) - line (ib);
    return (std::uint32_t) (d < 0 ? -d : d);
}

/** Every 4099th float bit pattern from the smallest subnormal to the largest finite float. */
std::vector<float> positiveFloats()
{
    std::vector<float> values;

    // 0x7f800000 is the bit pattern of positive infinity, so the loop stays on finite values. A
    // stride of 4099 still reaches every exponent.
    for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 4099u)
    {
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        values.push_back (f);
    }

    // The stride misses these edge values, so they are added by hand.
    values.push_back (std::numeric_limits<float>::max());
    values.push_back (1.0f);
    values.push_back (std::nextafter (1.0f, 0.0f));
    values.push_back (std::nextafter (1.0f, 2.0f));
    return values;
}

/** Decibel values from -100 to +100 in steps of about a thousandth, and the round ones. */
std::vector<float> decibelValues()
{
    std::vector<float> values;

    // The product is rounded in float, so these values are only near exact thousandths.
    for (int i = -100000; i <= 100000; ++i)
        values.push_back ((float) i * 0.001f);

    for (int db = -100; db <= 100; ++db)
        values.push_back ((float) db);

    // One step above -100 toward zero, beside the -100 that the SpecialValues test expects to give
    // a gain of zero.
    values.push_back (std::nextafter (-100.0f, 0.0f));
    return values;
}

struct Worst
{
    std::uint32_t ulps = 0;
    float at = 0.0f;

    void update (float actual, float expected, float x)
    {
        const auto d = ulpDistance (actual, expected);

        // The comparison is strict, so when distances tie, the first input that reached the
        // largest distance is kept.
        if (d > ulps)
        {
            ulps = d;
            at = x;
        }
    }
};
} // namespace

TEST (LevelMath, GainToDecibelsAgreesWithTheStandardLogarithm)
{
    // Against the framework's conversion (float log10, times 20 in float) and against the same in
    // double precision rounded once, over every binade a float has.
    Worst againstFloat, againstDouble;

    for (const float gain : positiveFloats())
    {
        const float actual = LevelMath::gainToDecibels (gain);
        againstFloat.update (actual, std::log10 (gain) * 20.0f, gain);
        againstDouble.update (actual, (float) (std::log10 ((double) gain) * 20.0), gain);
    }

    EXPECT_LE (againstFloat.ulps, 2u) << "worst at " << againstFloat.at;
    EXPECT_LE (againstDouble.ulps, 1u) << "worst at " << againstDouble.at;
}

TEST (LevelMath, DecibelsToGainAgreesWithTheStandardPower)
{
    Worst againstFloat, againstDouble;

    for (const float db : decibelValues())
    {
        const float actual = LevelMath::decibelsToGain (db);
        const float framework = juce::Decibels::decibelsToGain (db);

        // Where the framework returns zero, LevelMath must also return exactly zero, and no ulp
        // distance is recorded for that input.
        if (std::fpclassify (framework) == FP_ZERO)
        {
            EXPECT_EQ (actual, 0.0f) << db;
            continue;
        }

        againstFloat.update (actual, framework, db);
        // db * 0.05f is multiplied in float before it is widened, so the exponent matches the
        // float input. Only the power is taken in double.
        againstDouble.update (actual, (float) std::pow (10.0, (double) (db * 0.05f)), db);
    }

    EXPECT_LE (againstFloat.ulps, 1u) << "worst at " << againstFloat.at;
    EXPECT_LE (againstDouble.ulps, 1u) << "worst at " << againstDouble.at;
}

TEST (LevelMath, SpecialValues)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { float decibels; float gain; };
    // A NaN in decibels must give a gain of 0, and +1000 dB overflows to infinity.
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { -100.0f, 0.0f }, Case { -1000.0f, 0.0f }, Case { -inf, 0.0f },
                           Case { nan, 0.0f }, Case { 1000.0f, inf }, Case { 20.0f, 10.0f }, Case { -20.0f, 0.1f } })
        EXPECT_EQ (LevelMath::decibelsToGain (c.decibels), c.gain) << c.decibels;

    EXPECT_EQ (LevelMath::gainToDecibels (inf), inf);
    EXPECT_EQ (LevelMath::gainToDecibels (1.0f), 0.0f);
    EXPECT_EQ (LevelMath::gainToDecibels (10.0f), 20.0f);
    // 0.1f is not exactly a tenth, so the expected value is the double-precision logarithm of the
    // stored value, rounded once to float.
    EXPECT_EQ (LevelMath::gainToDecibels (0.1f), (float) (20.0 * std::log10 ((double) 0.1f)));

    // Callers test the gain before they use the result; it must at least be a number.
    for (const float gain : { 0.0f, -0.0f, -1.0f, nan })
        EXPECT_FALSE (std::isinf (LevelMath::gainToDecibels (gain))) << gain;
}

TEST (LevelMath, ArrayFormsMatchTheScalarFormsBitForBitInEveryBuild)
{
    auto gains = positiveFloats();
    gains.push_back (std::numeric_limits<float>::infinity());
    const auto decibels = decibelValues();

    for (const bool allowWide : { true, false })
    {
        SCOPED_TRACE (allowWide ? "wide build where available" : "baseline build");
        // The flag is global, so both settings are tried in one run. It is set back to true after
        // the loop.
        TransformerStage::allowWideInstructions = allowWide;

        // Odd lengths leave a partly filled last group of lanes.
        for (const size_t length : { gains.size(), (size_t) 7, (size_t) 3 })
        {
            std::vector<float> out (length);
            LevelMath::gainsToDecibels (gains.data(), out.data(), (int) length);

            // ASSERT stops the test at the first mismatch and reports the gain that caused it.
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ (out[i], LevelMath::gainToDecibels (gains[i])) << gains[i];
        }

        for (const size_t length : { decibels.size(), (size_t) 5, (size_t) 2 })
        {
            std::vector<float> out (length);
            LevelMath::decibelsToGains (decibels.data(), out.data(), (int) length);

            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ (out[i], LevelMath::decibelsToGain (decibels[i])) << decibels[i];
        }
    }

    TransformerStage::allowWideInstructions = true;
}

TEST (LevelMath, RmsIsTheFrameworksWithinRoundingAndTheSameInEveryBuild)
{
    std::mt19937 rng (5);
    std::normal_distribution<float> noise (0.0f, 0.4f);

    for (const int length : { 0, 1, 7, 8, 9, 64, 511, 512, 2048, 8191 })
    {
        // The buffer gets at least one sample so that a read pointer exists when length is 0. The
        // RMS functions are still passed 0.
        juce::AudioBuffer<float> buffer (1, std::max (1, length));

        for (int i = 0; i < length; ++i)
            buffer.setSample (0, i, noise (rng) * (i % 3 == 0 ? 1.0e-3f : 1.0f));

        const float expected = buffer.getRMSLevel (0, 0, length);
        TransformerStage::allowWideInstructions = false;
        const float baseline = LevelMath::rms (buffer.getReadPointer (0), length);
        TransformerStage::allowWideInstructions = true;
        const float wide = LevelMath::rms (buffer.getReadPointer (0), length);

        // Both settings must give identical bits, and each must be within one ulp of the
        // framework's RMS.
        EXPECT_EQ (baseline, wide) << length;
        EXPECT_LE (ulpDistance (baseline, expected), 1u) << length;

        if (length == 0)
        {
            EXPECT_EQ (baseline, 0.0f);
        }
    }
}
