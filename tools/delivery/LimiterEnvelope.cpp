#include "LimiterEnvelope.h"

#include <algorithm>
#include <cmath>

namespace tq4r::delivery
{
namespace
{
// A gain this close to 1 after a release has recovered: the step to 1 is 100 dB down, and the
// output is the input again bit for bit.
constexpr double recoveredWithin = 1.0e-5;

// At this share of recent time spent holding a reduction, the release is the slow one.
constexpr double denseShare = 0.2;

double coefficientOf (double frames) { return 1.0 - std::exp (-1.0 / frames); }
} // namespace

LimiterEnvelope::Timing LimiterEnvelope::Timing::inBlocksOf (int blockFrames) const noexcept
{
    const int b = std::max (1, blockFrames);
    // A frame's hold can start anywhere in its block and end in the one after its last.
    return { (holdFrames + b - 1) / b + 1, std::max (1, (int) std::lround ((double) rampFrames / b)), releaseFrames / b,
             fastReleaseFrames / b, densityFrames / b };
}

LimiterEnvelope::LimiterEnvelope (const Timing& timing)
    : shape { std::max (1, timing.holdFrames), std::max (1, timing.rampFrames), std::max (1.0e-3, timing.releaseFrames),
              std::max (1.0e-3, timing.fastReleaseFrames), std::max (1.0e-3, timing.densityFrames) },
      slowCoefficient (coefficientOf (shape.releaseFrames)),
      fastCoefficient (coefficientOf (shape.fastReleaseFrames)),
      densityCoefficient (coefficientOf (shape.densityFrames)),
      inverseRamp (1.0 / shape.rampFrames),
      minValues ((size_t) shape.holdFrames + 1),
      minFrames ((size_t) shape.holdFrames + 1),
      recent ((size_t) shape.rampFrames, 0.0)
{
}

void LimiterEnvelope::reset() noexcept
{
    minHead = minCount = 0;
    framesIn = 0;
    deficit = 0.0;
    density = 0.0;
    std::fill (recent.begin(), recent.end(), 0.0);
    recentIndex = 0;
    reductionSum = 0.0;
    reducedInWindow = 0;
}

bool LimiterEnvelope::idle() const noexcept
{
    return deficit <= 0.0 && reducedInWindow == 0 && (minCount == 0 || minValues[(size_t) minHead] >= 1.0f);
}

void LimiterEnvelope::skipIdle (int numFrames) noexcept
{
    if (numFrames <= 0)
        return;

    // n frames asking for nothing leave one candidate, the newest.
    framesIn += numFrames;
    minHead = 0;
    minCount = 1;
    minValues[0] = 1.0f;
    minFrames[0] = framesIn - 1;
    recentIndex = (int) ((recentIndex + numFrames) % shape.rampFrames);
    density *= std::pow (1.0 - densityCoefficient, numFrames);
}

inline double LimiterEnvelope::recovered (bool holding) noexcept
{
    density = holding ? density + (1.0 - density) * densityCoefficient : density * (1.0 - densityCoefficient);
    const double coefficient = fastCoefficient + (slowCoefficient - fastCoefficient) * std::min (1.0, density * (1.0 / denseShare));
    const double d = deficit * (1.0 - coefficient);
    return d < recoveredWithin ? 0.0 : d;
}

inline float LimiterEnvelope::average() noexcept
{
    // Kept as how far the window sums under 1, so that it is exactly 1 again once none of it is reduced.
    const double leaving = recent[(size_t) recentIndex];
    recent[(size_t) recentIndex] = deficit;
    recentIndex = recentIndex + 1 == shape.rampFrames ? 0 : recentIndex + 1;
    reducedInWindow += (deficit > 0.0 ? 1 : 0) - (leaving > 0.0 ? 1 : 0);
    reductionSum += deficit - leaving;

    if (reducedInWindow == 0)
    {
        reductionSum = 0.0;
        return 1.0f;
    }

    return (float) (1.0 - reductionSum * inverseRamp);
}

void LimiterEnvelope::release (int numFrames, float* gains) noexcept
{
    if (numFrames <= 0)
        return;

    // next (1) for every frame, its state in locals: the ramp's window is written through a
    // pointer the compiler cannot tell from the members, which would otherwise go through memory
    // on every frame.
    double d = deficit, share = density, sum = reductionSum;
    int reduced = reducedInWindow, index = recentIndex;
    double* window = recent.data();
    const double keepShare = 1.0 - densityCoefficient;
    const double spread = slowCoefficient - fastCoefficient;

    for (int i = 0; i < numFrames; ++i)
    {
        share *= keepShare;
        const double coefficient = fastCoefficient + spread * std::min (1.0, share * (1.0 / denseShare));
        d *= 1.0 - coefficient;
        d = d < recoveredWithin ? 0.0 : d;

        const double leaving = window[index];
        window[index] = d;
        index = index + 1 == shape.rampFrames ? 0 : index + 1;
        reduced += (d > 0.0 ? 1 : 0) - (leaving > 0.0 ? 1 : 0);
        sum += d - leaving;

        if (reduced == 0)
            sum = 0.0;

        gains[i] = reduced == 0 ? 1.0f : (float) (1.0 - sum * inverseRamp);
    }

    deficit = d;
    density = share;
    reductionSum = sum;
    reducedInWindow = reduced;
    recentIndex = index;

    // As next (1) leaves it: the newest frame the one candidate.
    framesIn += numFrames;
    minHead = 0;
    minCount = 1;
    minValues[0] = 1.0f;
    minFrames[0] = framesIn - 1;
}

float LimiterEnvelope::next (float requiredGain) noexcept
{
    const auto capacity = (int) minValues.size();
    const auto frame = framesIn++;
    const auto wrapped = [capacity] (int index) { return index >= capacity ? index - capacity : index; };

    // A candidate no smaller than a newer one can never be the minimum again.
    while (minCount > 0 && minValues[(size_t) wrapped (minHead + minCount - 1)] >= requiredGain)
        --minCount;

    const auto back = (size_t) wrapped (minHead + minCount);
    minValues[back] = requiredGain;
    minFrames[back] = frame;
    ++minCount;

    while (minFrames[(size_t) minHead] <= frame - shape.holdFrames)
    {
        minHead = wrapped (minHead + 1);
        --minCount;
    }

    const double held = minValues[(size_t) minHead];
    deficit = std::max (1.0 - held, recovered (held < 1.0));
    return average();
}
} // namespace tq4r::delivery
