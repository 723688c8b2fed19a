/*
 * Predicts integrated loudness after a gain and the limiter by replaying the limiter's envelope
 * over the profile's per-block peaks and energies instead of the audio. The constructor converts
 * the limiter's lead and envelope timing into block units once. integratedLufs then reuses the
 * mutable envelope and step buffer on every call, so calls on one model must not overlap.
 */
#include "LimitingModel.h"

#include "TruePeakLimiter.h"

#include <LoudnessMeter.h>

#include <algorithm>
#include <cmath>

namespace tq4r::delivery
{
LimitingModel::LimitingModel (const analysis::LoudnessProfile& p, const TruePeakLimiter& limiter)
    : profile (p),
      threshold (limiter.detectionThreshold()),
      leadBlocks ((limiter.gainLeadFrames() + std::max (1, p.blockFrames) - 1) / std::max (1, p.blockFrames)),
      envelope (limiter.envelopeTiming().inBlocksOf (p.blockFrames))
{
    steps.reserve (p.blocksPerStep > 0 ? p.numBlocks() / (size_t) p.blocksPerStep : 0);
}

std::optional<double> LimitingModel::integratedLufs (double gainDb) const
{
    if (profile.blocksPerStep <= 0)
        return std::nullopt;

    const auto gain = std::pow (10.0, gainDb / 20.0);
    const auto numBlocks = (std::int64_t) profile.numBlocks();
    const auto blocksPerStep = profile.blocksPerStep;
    // Only whole steps count, as the meter takes them.
    steps.assign ((size_t) (numBlocks / blocksPerStep), 0.0);
    envelope.reset();

    // Runs leadBlocks past the end with zero peaks, so the gain the envelope puts out at b reaches
    // block b - leadBlocks, including the last blocks.
    for (std::int64_t b = 0; b < numBlocks + leadBlocks; ++b)
    {
        const auto peak = b < numBlocks ? (double) profile.peak[(size_t) b] * gain : 0.0;
        // A peak over the threshold asks for threshold / peak: with a threshold of 0.8, a peak of
        // 1.0 asks for 0.8.
        const auto applied = (double) envelope.next (peak > threshold ? (float) (threshold / peak) : 1.0f);
        const auto block = b - leadBlocks;

        if (block < 0)
            continue;

        const auto step = (size_t) (block / blocksPerStep);

        // Blocks in a trailing partial step are dropped.
        if (step < steps.size())
            steps[step] += applied * applied * (double) profile.energy[(size_t) block];
    }

    // Scaling the step sums once by gain squared equals scaling each block's energy.
    for (auto& s : steps)
        s *= gain * gain;

    return analysis::integratedFromSteps (steps, (double) profile.blockFrames * blocksPerStep);
}
} // namespace tq4r::delivery
