// A look-ahead limiter that holds the true peak (the interpolated signal, not only its samples)
// at or under a ceiling, for delivering a file at a loudness its peaks alone would forbid.
#pragma once

#include "LimiterEnvelope.h"

#include <Kernels/HalfBandOversampler.h>
#include <TruePeakDetector.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tq4r::delivery
{
/** Limits every channel by one gain (the stereo image stays) so that the reconstructed signal
    stays under the ceiling:

    - detection reads the true peak of every interval between two samples, interpolated 16 times,
      finer than BS.1770's minimum, so that a meter interpolating more finely still reads under
      the ceiling; it aims a small margin under the ceiling for what lies between its points.
      The plug-in's half-band oversampler takes the signal to 4 times the rate first, flat almost
      to the Nyquist frequency, and the true-peak detector interpolates that 4 times: the
      detector's own filter, flat only to 0.4 of the rate it runs at, would read content near the
      Nyquist frequency (cymbals, noise, clicks) up to half a decibel low;
    - each interval's required gain is held over the look-ahead plus the interpolation filter's
      reach on either side and then averaged over the look-ahead, so the gain has reached it
      before the first sample that shapes that peak, and ramps there rather than steps;
    - the filters run only where they could read above the threshold: a chunk whose samples,
      with those the filters still remember from before it, are too small for that (the bound
      mayAct() uses) gets no reduction without being filtered, and the filters are brought back
      to the state those frames left (run over the frames they remember) before the next chunk
      that needs them, so the output is the same bits as with every frame detected;
    - the gain recovers with a release that is fast after peaks that come alone and slow where
      limiting is dense (see LimiterEnvelope), and returns exactly to 1, so that where nothing
      comes near the ceiling the output is the input bit for bit (delayed by latencySamples());
      such stretches are copied through without stepping the envelope frame by frame.

    A non-finite sample counts as silence for the detector and leaves the output as 0, so it
    cannot poison the gain or the samples after it.

    The constructor allocates; reset() and process() never allocate, lock or call out. */
class TruePeakLimiter
{
public:
    struct Settings
    {
        double ceilingDbtp = -1.0;
        double lookAheadMs = 3.0;
        double releaseMs = 100.0;    // after dense, sustained limiting
        double fastReleaseMs = 20.0; // after peaks that come alone
        double densityMs = 500.0;    // how far back "dense" looks

        // false: the detector interpolates the samples 16 times itself, with the filter the
        // loudness meter reads through (flat to 0.4 of the rate), so that nothing the meter
        // reports passes the ceiling; a second limiter after the first reads so.
        bool throughHalfBand = true;

        // Through the half-band oversampler, also detect as the loudness meter reads (the
        // detector interpolating the samples 16 times itself) and act on the larger reading, so
        // that neither a finer meter nor the standard one reads the output over the ceiling.
        bool alsoAsTheMeterReads = false;

        // false: every frame is detected (for tests that compare the two).
        bool skipQuietChunks = true;
    };

    /** Sizes everything for blocks of up to maximumBlockSize frames (allocates). */
    TruePeakLimiter (int numChannels, double sampleRate, int maximumBlockSize, const Settings& settings);

    /** Forgets the signal and the figures. */
    void reset() noexcept;

    /** Limits numSamples (at most maximumBlockSize) frames from input into output, which may be
        the same buffers: output frame i is input frame i - latencySamples() (silence before the
        first), scaled. */
    void process (const float* const* input, float* const* output, int numSamples) noexcept;

    /** False where a signal whose samples are all at most largestMagnitude in size cannot make
        the detection read above its threshold, whatever the samples are: the limiter would then
        leave every sample as it is, and the caller may leave it out. The bound is the largest sum
        of the interpolators' coefficient magnitudes, so it holds for any signal, near the Nyquist
        frequency too. */
    bool mayAct (float largestMagnitude) const noexcept;

    /** How far the output lags the input, in frames. */
    int latencySamples() const noexcept { return latency; }

    /** The detected peak above which the gain is reduced (linear): the ceiling less the margin. */
    float detectionThreshold() const noexcept { return threshold; }

    /** The envelope the required gains go through. */
    const LimiterEnvelope::Timing& envelopeTiming() const noexcept { return envelope.timing(); }

    /** How many frames ahead of an interval its required gain starts to apply: the ramp and the
        interpolators' reach. */
    int gainLeadFrames() const noexcept { return averageLength + reach; }

    /** The deepest gain reduction so far, in dB (0 or negative). */
    double deepestReductionDb() const noexcept;

    /** How many output frames so far had their gain reduced by more than 0.1 dB (the release's
        last fraction of a decibel takes far longer than anyone hears it). */
    std::int64_t limitedSamples() const noexcept { return limitedFrames; }

    /** Detection aims this far under the ceiling: what a 16 times interpolation can miss between
        its points, and what the half-band filters' roll-off above 0.45 of the rate hides of
        bright content (noise-like cymbals and snares read up to 0.15 dB low), with room to spare. */
    static constexpr double detectionMarginDb = 0.25;
    static constexpr int halfBandFactor = 4, detectorFactor = 4;

    /** Frames judged together on whether detection must run: short enough that a click costs
        little more than itself, long enough that bringing the filters back costs little. */
    static constexpr int chunkFrames = 256;

    /** How many chunks so far ran the filters, and how many were left out. */
    std::int64_t detectedChunks() const noexcept { return chunksDetected; }
    std::int64_t skippedChunks() const noexcept { return chunksSkipped; }

private:
    /** The most a detected peak can be per unit of the input's largest magnitude, and how many
        input frames a detected interval's peak depends on (allocates). */
    double worstCaseGain();

    // How many frames on either side of an interval its interpolated peak depends on.
    // Both interpolators' reach: the detector's half length and most of the half-band filters'.
    static constexpr int reach = 32;

    /** Fills framePeaks with the true peak of each of numSamples intervals, detectionLatency behind
        (0 where a chunk cannot read above the threshold). */
    void detect (const float* const* input, int numSamples) noexcept;

    /** Moves n frames from start on through the delay lines, scaled by gains (or not at all). */
    void delayThrough (const float* const* input, float* const* output, int start, int n, const float* gains) noexcept;

    /** Runs the filters over numSamples frames of finite from frame offset, writing each frame's
        peak to peaksOut and the meter-like detector's to directOut (or nowhere). */
    void runFilters (int offset, int numSamples, float* peaksOut, float* directOut) noexcept;

    int numChannels;
    int maxBlock;
    float threshold;
    int averageLength;  // the look-ahead, in frames: the ramp's length
    int holdLength;     // the window each required gain is held over
    int latency;

    HalfBandOversampler upsampler;
    analysis::TruePeakDetector detector;

    // With alsoAsTheMeterReads: the detector alone on the samples, and its peaks, which come out
    // sooner than the half-band path's, delayed to line up with them (the first directDelay
    // values carried from the block before).
    std::optional<analysis::TruePeakDetector> direct;
    std::vector<float> directPeaks;
    int directDelay = 0;
    // The input with non-finite samples as 0, after the last `memory` frames of the block before.
    std::vector<std::vector<float>> finite;
    std::vector<const float*> finitePointers, chunkPointers, upPointers;
    int memory = 0; // input frames a detected peak depends on, the current one's included
    bool skipQuiet = true;
    bool filtersCurrent = true; // the filters' state is what every frame so far has left
    std::int64_t chunksDetected = 0, chunksSkipped = 0;
    std::vector<float> framePeaks;
    int detectionLatency = 0; // frames from an input frame to its interval's peak
    float detectionBound = 1.0f; // the most a detected peak can be per unit of the input's peak
    int factor;               // detector frames per input frame

    LimiterEnvelope envelope;
    std::vector<float> chunkGains, chunkScratch;

    // Per channel: the input delayed by latency frames.
    std::vector<std::vector<float>> delayLines;
    int delayIndex = 0;

    float lowestGain = 1.0f;
    float audibleGain;
    std::int64_t limitedFrames = 0;
};
} // namespace tq4r::delivery
