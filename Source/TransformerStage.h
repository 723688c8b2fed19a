// One transformer of the plug-in: its voicing, and the stage that oversamples, runs the model and
// crossfades it in and out against a delayed dry path.
#pragma once

#include "Kernels/HalfBandOversampler.h"
#include "Kernels/InstructionSets.h"
#include "Kernels/TransformerModel.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

/** Fixed voicing of one transformer model. Set once when the stage is built, never changed. */
struct TransformerConfig
{
    float referenceLevelDb;  // RMS of the sine at which the saturator is normalised
    float calibrationFreqHz; // makeup-gain test tone
    float drive;             // tanh argument at the reference peak
    float shelfFreqHz;
    float shelfGainDb;
    float shelfQ;
    float bumpFreqHz;
    float bumpGainDb;
    float bumpQ;
    float lowpassFreqHz;
    float lowpassQ;
    float dcBlockFreqHz;
    float mixRampMs;
    float saturationRangeDb; // saturator gain loss that reads as full scale on the meter

    static constexpr TransformerConfig input() noexcept
    {
        return { -12.0f, 1000.0f, 0.25f, 110.0f, 5.0f, 0.7071f, 80.0f, 0.6f, 0.8f,
                 24000.0f, 0.6f, 5.0f, 15.0f, 3.0f };
    }

    static constexpr TransformerConfig output() noexcept
    {
        return { -12.0f, 1000.0f, 0.1f, 120.0f, 5.0f, 0.7071f, 60.0f, 1.0f, 0.8f,
                 22000.0f, 0.55f, 5.0f, 15.0f, 2.0f };
    }
};

/** An oversampled transformer model: emphasis shelf, normalised tanh, de-emphasis shelf,
    low-frequency bump, low-pass and DC blocker at four times the host rate, switched in and
    out with a crossfade against a dry path delayed by the same latency.

    prepare() allocates and measures; process() never allocates, locks or makes system calls.
    The owner writes `enabled` and the target of `wetMix` before each process() call and
    reads `latencySamples` and `saturationLevel`.
*/
class TransformerStage
{
public:
    using BiquadCoeffs = TransformerModel::BiquadCoeffs;
    using Biquad = TransformerModel::Biquad;
    using ChannelDsp = TransformerModel::ChannelState;

    explicit TransformerStage (const TransformerConfig& config) noexcept;
    ~TransformerStage();

    TransformerStage (const TransformerStage&) = delete;
    TransformerStage& operator= (const TransformerStage&) = delete;

    /** Builds the oversampler, designs the filters, sizes every buffer and measures the makeup
        gain. Allocates (may throw std::bad_alloc); never call it from the audio thread. */
    void prepare (double newSampleRate, int blockSize, int numChannelsToPrepare);

    /** Returns all signal state to silence and snaps the crossfade to the switch position. */
    void reset() noexcept;

    /** The per-sample model at four times the host rate, in place. A channel whose filter state
        has decayed below anything a float can carry (1e-42) is then set to exactly zero. */
    void processOversampled (juce::dsp::AudioBlock<float>& block) noexcept;

    /** Processes one host block of any length in place. Audio thread; allocation free. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Turns the largest saturator input of the last call into the meter reading, with instant
        attack and a 200 ms release over numHostSamples. process() calls it once per call. */
    void updateSaturationMeter (int numHostSamples) noexcept;

    /** True if the last process() call found its input and every piece of signal state silent,
        and so left the block as it was instead of running the oversampled path. */
    bool isResting() const noexcept { return resting; }

    /** A bound, in host samples, on how long the oversampler's filters remember what passed
        through them: the silence the stage must see at its input, and then from its model,
        before it may rest. */
    juce::int64 getOversamplerMemorySamples() const noexcept { return oversamplerMemorySamples; }

    // Configuration.
    const float referenceLevelDb;
    const float calibrationFreqHz;
    const float drive;
    const float shelfFreqHz;
    const float shelfGainDb;
    const float shelfQ;
    const float bumpFreqHz;
    const float bumpGainDb;
    const float bumpQ;
    const float lowpassFreqHz;
    const float lowpassQ;
    const float dcBlockFreqHz;
    const float mixRampMs;
    const float saturationRangeDb;

    // Runtime state.
    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    int numChannels = 0;
    int latencySamples = 0;
    bool enabled = false;
    std::unique_ptr<HalfBandOversampler> oversampling; // the framework's 4x oversampler, bit for bit, at a fraction of its cost
    std::vector<ChannelDsp> channels;
    BiquadCoeffs preShelf, postShelf, bump, lowpass;
    double dcCoeff = 0.999;
    double preGain = 1.0;
    double postGain = 1.0;
    float makeupGain = 1.0f;
    double blockPeak = 0.0;
    double saturationSmoothed = 0.0;
    std::atomic<float> saturationLevel { 0.0f };
    juce::AudioBuffer<float> dryDelay;
    int dryDelayPos = 0;
    juce::AudioBuffer<float> dryBlock;
    std::vector<float> rampGains;
    juce::SmoothedValue<float> wetMix { 0.0f };

    static constexpr int oversamplingFactor = 4;

    /** The model's tanh (see TransformerModel::fastTanh). */
    static double fastTanh (double x) noexcept { return TransformerModel::fastTanh (x); }

    /** data[i] = fastTanh (data[i]) * gain for n values; the vectorised form of the saturator. */
    static void tanhInPlace (double* data, int n, double gain) noexcept { TransformerModel::tanhInPlace (data, n, gain); }

    /** True where the processor runs the AVX2 and FMA build of the saturator and filter loops. */
    static bool wideInstructionsAvailable() noexcept { return InstructionSets::wideAvailable(); }

    /** Lets tests and benchmarks hold the stage to its baseline build; both builds must sound
        the same. The level math follows the same switch. Not for the audio thread to change. */
    static inline bool& allowWideInstructions = InstructionSets::allowWide;

    /** True where the wide build's saturator can run eight lanes at a time (AVX-512). */
    static bool widestInstructionsAvailable() noexcept { return InstructionSets::widestAvailable(); }

    /** Lets tests hold the wide build's saturator to four lanes where eight are available; both
        give the same bits. Not for the audio thread to change. */
    static inline bool& allowWidestInstructions = InstructionSets::allowWidest;

    /** Lets tests and benchmarks run the full path through silence, to compare it with the
        resting one; both must sound the same. */
    bool allowResting = true;

    /** Lets tests run the stage on the framework's own oversampler, which the stage's must match
        bit for bit; read by prepare(). Never set in the plug-in. */
    bool useFrameworkOversampler = false;
    std::unique_ptr<juce::dsp::Oversampling<float>> frameworkOversampling; // built by prepare() only when asked for

private:
    static juce::dsp::AudioBlock<float> oversampledChannels (juce::dsp::AudioBlock<float> block, int numUsed) noexcept;
    double clampFrequency (double frequencyHz) const noexcept;
    juce::dsp::AudioBlock<float> upsample (juce::dsp::AudioBlock<float>& block) noexcept;
    void downsample (juce::dsp::AudioBlock<float>& block) noexcept;
    void measureMakeupGain();
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannelsToProcess) noexcept;
    static bool isSilent (const juce::AudioBuffer<float>& buffer, int numChannelsToCheck, int numSamples) noexcept;
    bool modelStateIsSilent() const noexcept;
    void flushNegligibleState (size_t numUsed) noexcept;
    void rest (int numSamples, int numChannelsToProcess) noexcept;
    void trackSilence (bool inputSilent, bool modelWasSilent, int numSamples, int numChannelsToProcess) noexcept;

    // Silence tracking. The oversampler keeps its filter state to itself; what can be proven is
    // how long its input (the stage's input) and the model's output have been exactly zero. Once
    // both runs exceed the memory of its filters, that state holds only zeros.
    juce::int64 silentInputSamples = 0;  // host samples of exactly zero input, up to the last call
    juce::int64 silentModelSamples = 0;  // host samples through which the model's output was zero
    juce::int64 oversamplerMemorySamples = 0; // bound on the oversampler's filter memory, host samples
    bool lastOversampledOutputZero = true;   // the oversampler's last output: its fractional delay's state
    int meterReleaseSamples = -1;            // the call length meterReleaseFactor was worked out for
    double meterReleaseFactor = 0.0;
    bool resting = false;
};
