// Peak, RMS and gain-reduction figures of one run.
#include "RunMeasurements.h"

#include <algorithm>
#include <cmath>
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
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* data = buffer.getReadPointer (c, startSample);

        for (int i = 0; i < numSamples; ++i)
        {
            if (! std::isfinite (data[i]))
            {
                ++nonFiniteCount;
                continue;
            }

            peak = std::max (peak, std::abs (data[i]));
            sumOfSquares += (double) data[i] * (double) data[i];
            ++valueCount;
        }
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
