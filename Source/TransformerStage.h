#pragma once

#include "HalfBandOversampler.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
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

        // Transposed direct form II. The new s1 adds the old s2 before it subtracts a1 y, so that
        // the step from one output to the next is a multiply and two adds, not three: the cascade
        // runs as fast as its recursions allow, and that is what bounds it.
        inline double process (double x) noexcept
        {
            const double y = c.b0 * x + s1;
            s1 = (c.b1 * x + s2) - c.a1 * y;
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

    /** tanh in double precision, within a few ulp of std::tanh over the whole double range
        (NaN stays NaN, infinities give +-1, tiny and subnormal values pass unchanged). It has
        no branches and calls nothing, so a loop over an array of it vectorises: the saturator
        spends most of the stage's time here otherwise. */
    static inline double fastTanh (double x) noexcept;

    /** data[i] = fastTanh (data[i]) * gain for n values; the vectorised form of the saturator. */
    static void tanhInPlace (double* data, int n, double gain) noexcept;

    /** True where the processor runs the AVX2 and FMA build of the saturator and filter loops. */
    static bool wideInstructionsAvailable() noexcept;

    /** Lets tests and benchmarks hold the stage to its baseline build; both builds must sound
        the same. Not for the audio thread to change. */
    static inline bool allowWideInstructions = true;

    /** True where the wide build's saturator can run eight lanes at a time (AVX-512). */
    static bool widestInstructionsAvailable() noexcept;

    /** Lets tests hold the wide build's saturator to four lanes where eight are available; both
        give the same bits. Not for the audio thread to change. */
    static inline bool allowWidestInstructions = true;

    /** Lets tests and benchmarks run the full path through silence, to compare it with the
        resting one; both must sound the same. */
    bool allowResting = true;

    /** Lets tests run the stage on the framework's own oversampler, which the stage's must match
        bit for bit; read by prepare(). Never set in the plug-in. */
    bool useFrameworkOversampler = false;
    std::unique_ptr<juce::dsp::Oversampling<float>> frameworkOversampling; // built by prepare() only when asked for

private:
    void processOversampledBaseline (juce::dsp::AudioBlock<float>& block) noexcept;
    void processOversampledWide (juce::dsp::AudioBlock<float>& block) noexcept;
    // Inlined into each of the two builds above, so that it is compiled for each.
    template <bool wide>
#if defined (__GNUC__) || defined (__clang__)
    __attribute__ ((always_inline))
#endif
    inline void runModel (juce::dsp::AudioBlock<float>& block) noexcept;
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

inline double TransformerStage::fastTanh (double x) noexcept
{
    // tanh |x| = e / (e + 2) with e = expm1 (2 |x|). expm1 takes the classic route: 2|x| = k ln2 + r
    // with |r| <= ln2 / 2, expm1 (r) by its Taylor series, then 2^k (1 + expm1 (r)) - 1, whose two
    // terms are exact. Beyond |x| = 20 tanh rounds to 1, so the argument is capped there, which
    // also keeps infinities out of the integer part; NaN passes the cap and comes out as NaN.
    // For tiny |x| (k = 0, e = 2|x| with its square lost) the quotient is |x| itself, so small
    // and subnormal values pass unchanged without a branch of their own.
    constexpr double invLn2 = 1.44269504088896338700;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // 32 significant bits: k * ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double shifter = 6755399441055744.0;       // 1.5 * 2^52: rounds to an integer kept in the low bits
    constexpr std::uint64_t signBit = std::uint64_t (1) << 63;

    const double ax = std::abs (x);
    const double t = 2.0 * (ax > 20.0 ? 20.0 : ax);
    const double kd = t * invLn2 + shifter;
    const double k = kd - shifter;
    const double r = (t - k * ln2Hi) - k * ln2Lo;

    std::uint64_t kBits;
    std::memcpy (&kBits, &kd, sizeof (kBits));
    const std::uint64_t scaleBits = (kBits + 1023u) << 52; // 2^k
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));

    // The series by Estrin's scheme rather than Horner's: the same terms, summed in a shallow tree
    // whose branches the processor works on side by side, where Horner's rule is one chain of
    // twenty dependent steps that leaves it waiting.
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double q01 = 1.0 / 2.0 + r * (1.0 / 6.0);
    const double q23 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const double q45 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const double q67 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const double q89 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const double q1011 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const double q = (q01 + r2 * q23) + r4 * (q45 + r2 * q67) + r8 * (q89 + r2 * q1011);
    const double expm1r = r + r2 * q;
    const double e = scale * expm1r + (scale - 1.0);
    const double magnitude = e / (e + 2.0);

    // The magnitude's sign bit is clear (or it is NaN), so x's sign goes on with an OR.
    std::uint64_t bits, xBits;
    std::memcpy (&bits, &magnitude, sizeof (bits));
    std::memcpy (&xBits, &x, sizeof (xBits));
    bits |= xBits & signBit;
    double result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}
