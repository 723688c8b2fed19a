// The true peak of a signal (ITU-R BS.1770): its samples interpolated by a polyphase FIR and the
// largest magnitude taken, streaming, for the loudness meter and for anything that must act on the
// very peaks the meter reports.
#pragma once

#include <cstddef>
#include <vector>

namespace tq4r::analysis
{
/** Interpolates every channel oversampling times (four below 96 kHz, two below 192 kHz, as the
    standard asks, or as many as the caller asks) with a Kaiser-windowed sinc whose every phase
    has unity gain at DC and whose passband is flat within 0.003 dB up to 0.4 of the sample rate
    (19.2 kHz at 48 kHz), and reports magnitudes:

    - for every input frame, the largest magnitude over all channels of the reconstructed signal
      from one input sample up to the next (its samples and the oversampling - 1 points between
      them), latencySamples() behind the input: what a look-ahead limiter's detection reads;
    - the largest such magnitude of each channel so far: what a meter reads.

    The phases are computed for several consecutive frames at once in vector lanes (four, eight
    with AVX2, sixteen with AVX-512); every width rounds the same operations in the same order
    and gives the same bits as the scalar form. A non-finite sample counts as zero: it cannot
    poison the detector, and the renderer counts such samples on its own.

    The constructor allocates; reset() and process() never allocate, lock or call out. */
class TruePeakDetector
{
public:
    /** How many consecutive frames the filter loops compute at once. All widths give the same bits. */
    enum class Width
    {
        scalar,  // the reference: one frame at a time
        lanes4,  // the baseline: SSE2 on x86-64, NEON on ARM, or plain loops
        lanes8,  // AVX2
        lanes16  // AVX-512
    };

    /** What BS.1770 asks for at this rate: 4 below 96 kHz, 2 below 192 kHz, else 1 (the samples
        themselves), so that the interpolated rate is at least 176.4 kHz. */
    static int standardOversampling (double sampleRate) noexcept;

    /** Designs the filter and sizes the buffers for blocks of up to maximumBlockSize frames
        (allocates). oversampling 0 means standardOversampling (sampleRate); otherwise 1 to 16. */
    TruePeakDetector (int numChannels, double sampleRate, int maximumBlockSize, int oversampling = 0);

    /** Forgets the signal and the maxima. */
    void reset() noexcept;

    /** Feeds numSamples (at most maximumBlockSize) frames of every channel. framePeaks, if given,
        receives numSamples magnitudes: framePeaks[i] covers the interval that starts at input
        frame i - latencySamples() (frames before the first count as silence). */
    void process (const float* const* channels, int numSamples, float* framePeaks = nullptr) noexcept;

    /** The largest magnitude of channel c so far, linear. Frames still inside the filter (the
        last latencySamples()) are not in it yet: flush() brings them in. */
    float channelPeak (int channel) const noexcept { return peaks[(std::size_t) channel]; }

    /** The largest of channelPeak() over all channels. */
    float peak() const noexcept;

    /** The interpolator: phases 1 .. getOversampling() - 1, tapsPerPhase taps each, newest
        input's tap first (phase 0 is the samples themselves). Lets a caller bound what the
        detector can read of a signal without running it. */
    const std::vector<float>& phaseTaps() const noexcept { return taps; }

    /** Runs latencySamples() frames of silence through, so that the last frames fed count in
        the maxima (and appear in framePeaks, if given, which must hold latencySamples() values). */
    void flush (float* framePeaks = nullptr) noexcept;

    /** How far framePeaks lags the input, in frames: half the filter's length per phase. */
    int latencySamples() const noexcept { return tapsPerPhase / 2; }

    int getOversampling() const noexcept { return oversampling; }
    int getNumChannels() const noexcept { return numChannels; }
    Width getWidth() const noexcept { return width; }

    /** The widest form this processor runs. */
    static Width widestAvailable() noexcept;

    /** Lets tests and benchmarks hold new detectors to a narrower form; every form must give the
        same bits. Read by the constructor. */
    static inline Width widestAllowed = Width::lanes16;

    /** Filter taps per phase: 24 lets the passband stay flat to 0.4 of the rate with images
        kept 70 dB down. */
    static constexpr int tapsPerPhase = 24;

    /** The per-width filter loops; defined beside the detector. */
    struct Kernels;

private:
    void runChannel (int channel, int numSamples, float* framePeaks) noexcept;

    int numChannels;
    int oversampling;
    int maxBlock;
    Width width = Width::scalar;
    const Kernels* kernels = nullptr;

    // The taps of phases 1 .. oversampling - 1, tapsPerPhase each, newest input's tap first
    // (phase 0 is the samples themselves).
    std::vector<float> taps;

    // Per channel: tapsPerPhase - 1 earlier samples followed by the current block (with room for
    // a full vector group to read past its end), and its block of frame magnitudes.
    std::vector<std::vector<float>> lines;
    std::vector<float> magnitudes;
    std::vector<float> peaks;
};
} // namespace tq4r::analysis
