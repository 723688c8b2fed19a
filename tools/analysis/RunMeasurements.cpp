// Peak, RMS and gain-reduction figures of one run.
#include "RunMeasurements.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tq4r::analysis
{
namespace
{
double toDb (double gain) noexcept
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}
} // namespace

void SignalStats::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    // Eight running sums side by side, on the samples' bits (a float is finite unless its exponent
    // bits are all set, and finite magnitudes order as their bits do), so that the compiler turns
    // the loop into vector code: the measurement runs over every sample of every pass.
    constexpr int lanes = 8;
    constexpr std::uint32_t exponentBits = 0x7f800000u, magnitudeBits = 0x7fffffffu;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* data = buffer.getReadPointer (c, startSample);
        double sums[lanes] {};
        std::uint32_t largest[lanes] {};
        std::int64_t nonFinite[lanes] {};
        int i = 0;

        const auto take = [&] (int lane, float x)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &x, sizeof bits);
            const bool finite = (bits & exponentBits) != exponentBits;
            const float v = finite ? x : 0.0f;
            largest[lane] = std::max (largest[lane], finite ? bits & magnitudeBits : 0u);
            sums[lane] += (double) v * (double) v;
            nonFinite[lane] += finite ? 0 : 1;
        };

        for (; i + lanes <= numSamples; i += lanes)
            for (int lane = 0; lane < lanes; ++lane)
                take (lane, data[i + lane]);

        for (int lane = 0; i < numSamples; ++i, ++lane)
            take (lane, data[i]);

        for (int lane = 0; lane < lanes; ++lane)
        {
            float magnitude;
            std::memcpy (&magnitude, &largest[lane], sizeof magnitude);
            peak = std::max (peak, magnitude);
            sumOfSquares += sums[lane];
            nonFiniteCount += nonFinite[lane];
            valueCount -= nonFinite[lane];
        }

        valueCount += numSamples;
    }
}

double SignalStats::peakDb() const noexcept { return toDb (peak); }

double SignalStats::rmsDb() const noexcept
{
    return valueCount > 0 ? toDb (std::sqrt (sumOfSquares / (double) valueCount)) : toDb (0.0);
}

double RunMeasurements::deepestGainReductionDb() const noexcept
{
    double deepest = 0.0;

    for (const auto& block : blocks)
        deepest = std::min (deepest, (double) block.gainReductionDb());

    return deepest;
}

double RunMeasurements::averageGainReductionDb() const noexcept
{
    if (blocks.empty())
        return 0.0;

    double sum = 0.0;

    for (const auto& block : blocks)
        sum += block.gainReductionDb();

    return sum / (double) blocks.size();
}
} // namespace tq4r::analysis
