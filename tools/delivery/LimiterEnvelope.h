// The gain a look-ahead limiter applies, frame by frame, made from the gain each frame asks for:
// the limiter runs it on every frame, and the delivery's loudness model on blocks of frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq4r::delivery
{
/** Turns the gain each frame requires (1 where it asks for none) into the gain applied:
    - each required gain holds for holdFrames (a sliding minimum), so that it covers every frame
      that shapes its peak;
    - the held gain recovers with a one-pole release whose time constant depends on the programme:
      fastReleaseFrames after peaks that come alone (a click, a drum hit: the bed around them is
      not ducked for long, no pumping), lengthening to releaseFrames as the share of recent time
      spent holding a reduction (averaged over densityFrames) rises towards a fifth (dense,
      sustained limiting, where a fast release would ripple the gain within a bass cycle and
      distort); it returns exactly to 1 once within 1e-5 of it, so that an unreduced stretch
      passes bit for bit;
    - the released gain is averaged over the last rampFrames, so that a reduction is ramped into
      rather than stepped (the hold reaches that far ahead of its peak).

    The constructor allocates; the rest never allocates, locks or calls out. */
class LimiterEnvelope
{
public:
    struct Timing
    {
        int holdFrames = 1;
        int rampFrames = 1;
        double releaseFrames = 1.0;     // dense limiting
        double fastReleaseFrames = 1.0; // peaks that come alone
        double densityFrames = 1.0;     // how far back the share of time spent holding looks

        /** The same envelope on blocks of blockFrames frames: a hold long enough to cover every
            block its frames touch, the ramp and the release as long in time. */
        Timing inBlocksOf (int blockFrames) const noexcept;
    };

    explicit LimiterEnvelope (const Timing& timing);

    void reset() noexcept;

    /** The gain for the next frame, given the gain it requires. */
    float next (float requiredGain) noexcept;

    /** Fully recovered and nothing held: next (1) would return 1 and leave it idle. */
    bool idle() const noexcept;

    /** What numFrames calls of next (1) do, when idle(). */
    void skipIdle (int numFrames) noexcept;

    /** Nothing is held: every frame asking for nothing, the gain only recovers. */
    bool releasing() const noexcept { return minCount == 0 || minValues[(std::size_t) minHead] >= 1.0f; }

    /** What numFrames calls of next (1) return, written to gains, when releasing(): the same bits,
        without the hold's bookkeeping for every frame. */
    void release (int numFrames, float* gains) noexcept;

    const Timing& timing() const noexcept { return shape; }

private:
    /** How far under 1 the released gain is after one more frame of recovery, given whether a
        reduction is held. */
    double recovered (bool holding) noexcept;

    /** The released gain into the ramp's window; the gain out of it. */
    float average() noexcept;

    Timing shape;
    double slowCoefficient, fastCoefficient, densityCoefficient, inverseRamp;
    double density = 0.0; // the share of recent frames that held a reduction

    // The sliding minimum of the required gains: a ring of candidates, each larger than the ones
    // before it, with the frame it came from.
    std::vector<float> minValues;
    std::vector<std::int64_t> minFrames;
    int minHead = 0, minCount = 0;
    std::int64_t framesIn = 0;

    double deficit = 0.0; // how far under 1 the released gain is

    // How far under 1 the released gain's last rampFrames values were, and their sum.
    std::vector<double> recent;
    int recentIndex = 0;
    double reductionSum = 0.0;
    int reducedInWindow = 0;
};
} // namespace tq4r::delivery
