// A signal's loudness at a fine grain: what a time-varying gain (a limiter's) would make of its
// integrated loudness can be worked out from it without filtering the signal again.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tq4r::analysis
{
/** The K-weighted energy and the true peak of a signal, block by block from its first frame.
    blockFrames divides the loudness meter's 100 ms step, so that the blocks add up to its steps
    exactly. */
struct LoudnessProfile
{
    int blockFrames = 0;
    int blocksPerStep = 0;
    std::vector<float> energy; // the channel-weighted sum of squares of the K-weighted samples
    std::vector<float> peak;   // the largest magnitude of the intervals starting in the block, over all channels

    std::size_t numBlocks() const noexcept { return energy.size(); }
};

/** The integrated loudness of a signal whose 100 ms steps (samplesPerStep frames each) hold these
    channel-weighted sums of squares: its 400 ms blocks every 100 ms, gated as ITU-R BS.1770 gates
    them. Empty where no block passes the gates. */
std::optional<double> integratedFromSteps (const std::vector<double>& stepEnergies, double samplesPerStep);
} // namespace tq4r::analysis
