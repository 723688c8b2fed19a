#pragma once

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
    struct BiquadCoeffs
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    struct Biquad
    {
        BiquadCoeffs c;
        double s1 = 0.0, s2 = 0.0;

        // Transposed direct form II.
        inline double process (double x) noexcept
        {
            const double y = c.b0 * x + s1;
            s1 = c.b1 * x - c.a1 * y + s2;
            s2 = c.b2 * x - c.a2 * y;
            return y;
        }
    };

    struct ChannelDsp
    {
        Biquad preShelf, postShelf, bump, lowpass;
        double dcPrevIn = 0.0, dcPrevOut = 0.0;
    };

    explicit TransformerStage (const TransformerConfig& config) noexcept;
    ~TransformerStage();

    TransformerStage (const TransformerStage&) = delete;
    TransformerStage& operator= (const TransformerStage&) = delete;

    /** Builds the oversampler, designs the filters, sizes every buffer and measures the makeup
        gain. Allocates (may throw std::bad_alloc); never call it from the audio thread. */
    void prepare (double newSampleRate, int blockSize, int numChannelsToPrepare);

    /** Returns all signal state to silence and snaps the crossfade to the switch position. */
    void reset() noexcept;

    /** The per-sample model at four times the host rate, in place. */
    void processOversampled (juce::dsp::AudioBlock<float>& block) noexcept;

    /** Processes one host block of any length in place. Audio thread; allocation free. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Turns the largest saturator input of the last call into the meter reading, with instant
        attack and a 200 ms release over numHostSamples. process() calls it once per call. */
    void updateSaturationMeter (int numHostSamples) noexcept;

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
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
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

private:
    static juce::dsp::AudioBlock<float> oversampledChannels (juce::dsp::AudioBlock<float> block, int numUsed) noexcept;
    double clampFrequency (double frequencyHz) const noexcept;
    void measureMakeupGain();
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannelsToProcess) noexcept;
};
