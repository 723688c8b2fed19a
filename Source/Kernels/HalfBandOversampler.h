// Four-times up- and down-sampling through two half-band equiripple FIR stages that gives, bit for
// bit, what juce::dsp::Oversampling<float> gives for the same stages (maximum quality, integer
// latency), with its filters evaluated many output samples at a time in vector lanes: four wide
// everywhere, eight with AVX2 and sixteen with AVX-512.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

/** The framework's half-band FIR oversampler (two 2x stages, maximum quality, integer latency),
    recomputed on another schedule.

    Every output sample is the framework's sum: the same coefficients, from the framework's own
    design function; the same pairs of symmetric samples, added first and multiplied once; the
    same products added one by one from +0 in the same order, each operation rounded on its own.
    What differs is the schedule. The framework finishes one output before it starts the next and
    then shifts its whole filter state down by one or two places; here a vector register holds
    several consecutive outputs, each lane summing its own output in that order, and each channel's
    history lives in a line that moves once per block instead of once per sample. (A NaN comes out
    wherever the framework's gives one, but which of two NaNs an addition keeps depends on the
    order in which the compiler places its operands, in the framework's build as in this one, so
    NaN payloads may differ.)

    The interface is the framework's, and so is what it does with the channels a block leaves
    out: its first stage skips them, while every later stage, up and down, runs all channels from
    what its buffers hold, exactly as the framework's do.

    initProcessing() allocates; reset() and the process calls never allocate, lock or call out. */
class HalfBandOversampler
{
public:
    /** How many output samples the filters compute at once. All widths give the same bits. */
    enum class Width
    {
        lanes4,  // the baseline: SSE2 on x86-64, NEON on ARM, or plain loops
        lanes8,  // AVX2
        lanes16  // AVX-512
    };

    /** Designs the filters (allocates). Nothing can be processed before initProcessing(). */
    explicit HalfBandOversampler (size_t numChannels);
    ~HalfBandOversampler();

    HalfBandOversampler (const HalfBandOversampler&) = delete;
    HalfBandOversampler& operator= (const HalfBandOversampler&) = delete;

    /** Sizes every buffer for blocks of up to maximumNumberOfSamplesBeforeOversampling host
        samples, picks the widest form the processor has (and widestAllowed permits), and resets.
        Allocates; never call it from the audio thread. */
    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);

    /** Returns every filter, delay and buffer to zeros. */
    void reset() noexcept;

    /** Upsamples the block's channels into the oversampled buffer and returns a block over all of
        that buffer's channels, four times the block's length. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;

    /** Downsamples the oversampled buffer into the block's channels and delays them by the
        fractional part that makes the latency a whole number of samples. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

    /** The latency in host samples, a whole number, worked out as the framework does. */
    float getLatencyInSamples() const noexcept { return latency; }

    size_t getOversamplingFactor() const noexcept { return (size_t) 1 << numStages; }

    /** The form picked by the last initProcessing(). */
    Width getWidth() const noexcept { return width; }

    /** The widest form this processor runs. */
    static Width widestAvailable() noexcept;

    /** Lets tests and benchmarks hold new oversamplers to a narrower form; every form must give
        the same bits. Read by initProcessing(); not for the audio thread to change. */
    static inline Width widestAllowed = Width::lanes16;

    /** Multiplies and adds per host sample and channel that the filters need, counting each
        pair of symmetric samples (added, multiplied, accumulated) and each centre tap as one. */
    int getMultiplyAddsPerSample() const noexcept;

    /** One 2x half-band filter as the framework evaluates it: only its nonzero outer taps, one per
        pair of symmetric samples (oldest pair first), and its centre tap. */
    struct HalfBand
    {
        std::vector<float> pairTaps;
        float centreTap = 0.0f;
        int order = 0; // the whole filter's, zero taps included: its delay is half of it

        int numPairs() const noexcept { return (int) pairTaps.size(); }
        int span() const noexcept { return 2 * numPairs() - 1; } // distance between a pair's samples
    };

    /** The per-width filter loops; defined beside the oversampler. */
    struct Kernels;

private:
    static constexpr int numStages = 2;

    struct Stage
    {
        HalfBand up, down;
        int upHistory = 0;   // earlier inputs the up filter needs:          span
        int downEven = 0;    // earlier even inputs the down filter needs:   span
        int downOdd = 0;     // earlier odd inputs its centre tap needs:     numPairs
    };

    /** One channel's filter lines. Each holds the history the filter needs followed by the current
        block's samples, so a whole block runs without moving anything; only the history moves to
        the front afterwards. */
    struct ChannelLines
    {
        std::vector<float> up[numStages];       // up stage s: inputs, doubled as the framework doubles them
        std::vector<float> between[numStages - 1]; // up stage s's output and down stage s + 1's: the framework's
                                                   // buffer between them, which it runs even absent channels from
        std::vector<float> even[numStages];     // down stage s: even inputs
        std::vector<float> odd[numStages];      // down stage s: odd inputs
        std::vector<float> delay;               // the fractional delay's input: last delayInt + 1 samples, then the block
        float delayState = 0.0f;                // the fractional delay's last output
    };

    void computeLatency();
    void runFractionalDelay (juce::dsp::AudioBlock<float>& outputBlock, size_t numSamples) noexcept;

    size_t numChannels;
    size_t maxSamples = 0;
    Stage stages[numStages];
    std::vector<ChannelLines> lines;
    juce::AudioBuffer<float> oversampled;   // what processSamplesUp returns
    const Kernels* kernels = nullptr;
    Width width = Width::lanes4;

    // The integer-latency fractional delay, with the framework's Thiran allpass: y[n] =
    // x[n - d - 1] + alpha (x[n - d] - y[n - 1]), or x[n - d] where its fraction is zero.
    float latency = 0.0f;
    float fractionalDelay = 0.0f;
    int delayInt = 0;
    float delayFrac = 0.0f;
    float alpha = 0.0f;
};
