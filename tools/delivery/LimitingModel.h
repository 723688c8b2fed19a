// What the true-peak limiter would make of a delivery's loudness at a given gain, worked out from
// the rendered audio's loudness profile instead of a pass over the audio.
#pragma once

#include "LimiterEnvelope.h"

#include <LoudnessProfile.h>

#include <optional>
#include <vector>

namespace tq4r::delivery
{
class TruePeakLimiter;

/** Predicts the integrated loudness of a signal after a gain and the limiter: the limiter's own
    envelope runs on the profile's blocks, each block asking for the gain its peak asks for at that
    gain, and each block's K-weighted energy is scaled by the square of the gain it gets. It follows
    the limiter closely, not exactly (blocks are coarser than frames, and the profile's peaks are
    the loudness meter's, a little under the limiter's finer reading of bright content), so a
    delivery corrects it by what a pass measures: the error changes little with the gain.

    The constructor allocates; a prediction runs through the profile once. */
class LimitingModel
{
public:
    /** The profile must outlive the model. */
    LimitingModel (const analysis::LoudnessProfile& profile, const TruePeakLimiter& limiter);

    /** The integrated loudness after gainDb and the limiter; empty where nothing passes the gates. */
    std::optional<double> integratedLufs (double gainDb) const;

private:
    const analysis::LoudnessProfile& profile;
    float threshold;
    int leadBlocks; // how many blocks ahead of its peak a block's required gain applies
    mutable LimiterEnvelope envelope;
    mutable std::vector<double> steps;
};
} // namespace tq4r::delivery
