// Dither held to its closed forms: TPDF makes the quantiser's mean output follow the input below a
// step (plain rounding loses it), its error has the variance of the dither plus rounding, the shaped
// error that variance through 1 - 2z^-1 + z^-2, and the output stays in the integer range.

#include <Dither.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tq4r::output
{
namespace
{
constexpr int bits = 16;
const float step = std::ldexp (1.0f, 1 - bits);

/** The input through a mono dither, as integers of the target depth. */
std::vector<int> quantise (DitherKind kind, const std::vector<float>& input)
{
    Dither dither (1, bits, kind);
    std::vector<int> out (input.size());
    const float* in[] = { input.data() };
    int* o[] = { out.data() };
    dither.process (in, o, (int) input.size());

    for (auto& v : out)
        v /= 1 << (32 - bits);

    return out;
}

struct ErrorStats
{
    double mean, variance, largest;
};

ErrorStats errorInSteps (const std::vector<float>& input, const std::vector<int>& output)
{
    double sum = 0.0, squares = 0.0, largest = 0.0;

    for (size_t i = 0; i < input.size(); ++i)
    {
        const double e = output[i] - input[i] / step;
        sum += e;
        squares += e * e;
        largest = std::max (largest, std::abs (e));
    }

    const double n = (double) input.size();
    return { sum / n, squares / n - (sum / n) * (sum / n), largest };
}
} // namespace

// A constant 0.3 of a step: TPDF keeps it in the mean; rounding makes it 0.
TEST (Dither, KeepsWhatLiesBelowAStepInTheMean)
{
    const std::vector<float> input (200000, 0.3f * step);

    struct Case
    {
        DitherKind kind;
        double expectedMean;
    };

    for (const auto& c : { Case { DitherKind::tpdf, 0.3 }, Case { DitherKind::shaped, 0.3 }, Case { DitherKind::none, 0.0 } })
    {
        const auto out = quantise (c.kind, input);
        double mean = 0.0;

        for (int v : out)
            mean += v;

        EXPECT_NEAR (mean / (double) out.size(), c.expectedMean, 0.01) << (int) c.kind;
    }
}

// On a sine of many steps: the error's variance is 1/4 step^2 for TPDF (1/6 of dither and 1/12 of
// rounding), 6/4 for the shaped error (the squares of 1, -2, 1 sum to 6), 1/12 for rounding; and
// it stays within 1.5, 6 and 0.5 steps.
TEST (Dither, ErrorHasTheVarianceOfItsLaw)
{
    std::vector<float> input (200000);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * (float) std::sin (0.0123 * (double) i);

    struct Case
    {
        DitherKind kind;
        double variance, largest;
    };

    for (const auto& c : { Case { DitherKind::tpdf, 0.25, 1.5 }, Case { DitherKind::shaped, 1.5, 6.0 },
                           Case { DitherKind::none, 1.0 / 12.0, 0.5 } })
    {
        const auto stats = errorInSteps (input, quantise (c.kind, input));
        EXPECT_NEAR (stats.variance, c.variance, c.variance * 0.03) << (int) c.kind;
        EXPECT_LE (stats.largest, c.largest + 1.0e-3) << (int) c.kind;
        EXPECT_NEAR (stats.mean, 0.0, 0.01) << (int) c.kind;
    }
}

// Full scale and beyond clip to the integer range; what is not a number becomes silence (plus dither).
TEST (Dither, ClipsToTheIntegerRange)
{
    const std::vector<float> input { 2.0f, -2.0f, 1.0f, -1.0f, std::nanf (""), 0.0f };
    const auto out = quantise (DitherKind::tpdf, input);

    EXPECT_EQ (out[0], 32767);
    EXPECT_EQ (out[1], -32768);
    EXPECT_EQ (out[2], 32767);
    EXPECT_GE (out[3], -32768);
    EXPECT_LE (std::abs (out[4]), 1);
    EXPECT_LE (std::abs (out[5]), 1);
}
} // namespace tq4r::output
