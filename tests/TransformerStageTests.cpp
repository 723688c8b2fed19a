/*
 * Tests the transformer stage: a saturator run at four times the sample rate between filters,
 * crossfaded against a latency-matched dry path, followed by a makeup gain, with a saturation
 * meter. Helpers build prepared stages, drive them with seeded noise and sines in host-sized
 * blocks, and rebuild the expected results independently: framework filter designs, a
 * sample-by-sample model using std::tanh, and a redone makeup measurement. Tests reach directly
 * into the stage's members, so every stage goes through prepare first (via makeStage) and has
 * enabled set together with wetMix, as its owner would. Some tests flip the static instruction-set
 * switches and set them back to true before they finish.
 */
#include "TestUtils.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using Coeffs = juce::dsp::IIR::Coefficients<double>;
using Biquad = TransformerStage::Biquad;
using BiquadCoeffs = TransformerStage::BiquadCoeffs;
using tq4r::test::exactlyEqual;

constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Selects one of the two stock configurations; nameOf gives the matching label for SCOPED_TRACE
// output.
enum class Which { input, output };

TransformerConfig configOf (Which which)
{
    return which == Which::input ? TransformerConfig::input() : TransformerConfig::output();
}

const char* nameOf (Which which) { return which == Which::input ? "input" : "output"; }

// Every stage the tests use is built here, so prepare has sized its buffers and designed its
// filters before any audio arrives; only the unprepared-stage test builds one without it.
std::unique_ptr<TransformerStage> makeStage (const TransformerConfig& config, double rate, int blockSize, int numChannels)
{
    auto stage = std::make_unique<TransformerStage> (config);
    stage->prepare (rate, blockSize, numChannels);
    return stage;
}

/** Puts the crossfade at rest at one end, as the owner does after prepare. */
void setSteady (TransformerStage& stage, bool wet)
{
    // setCurrentAndTargetValue leaves no ramp pending, so the first processed sample is already
    // fully wet or fully dry.
    stage.enabled = wet;
    stage.wetMix.setCurrentAndTargetValue (wet ? 1.0f : 0.0f);
}

/** Starts the crossfade toward one end, as the owner does before a block. */
void switchTo (TransformerStage& stage, bool wet)
{
    stage.enabled = wet;
    // setTargetValue keeps the current value, so the next process call ramps from wherever the mix
    // stood; the flag and the ramp's end are set together so they agree.
    stage.wetMix.setTargetValue (wet ? 1.0f : 0.0f);
}

juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, unsigned seed)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // A fixed seed gives the same samples on every run; the channels draw from one generator in
    // turn, so channel 1 does not repeat channel 0.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, dist (rng));

    return buffer;
}

juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double rate, double frequencyHz, double amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, (float) (amplitude * std::sin (twoPi * frequencyHz * i / rate)));

    return buffer;
}

juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& source, int start, int length, int numChannels = -1)
{
    // A negative count means all source channels; a smaller count keeps the first ones, which is
    // how mono and stereo slices of a three-channel signal are made.
    if (numChannels < 0)
        numChannels = source.getNumChannels();

    juce::AudioBuffer<float> part (numChannels, length);

    for (int c = 0; c < numChannels; ++c)
        part.copyFrom (c, 0, source, c, start, length);

    return part;
}

/** Runs `signal` through the stage in host blocks of `hostBlock` samples, returning the output. */
juce::AudioBuffer<float> runInBlocks (TransformerStage& stage, const juce::AudioBuffer<float>& signal, int hostBlock)
{
    // Copies the input and processes views onto the copy's memory in place, so the stage sees
    // consecutive blocks of one stream; the last block is shorter when hostBlock does not divide
    // the length, e.g. 1500 in blocks of 512 gives 512, 512 and 476.
    juce::AudioBuffer<float> out (signal);

    for (int pos = 0; pos < signal.getNumSamples(); pos += hostBlock)
    {
        const int len = std::min (hostBlock, signal.getNumSamples() - pos);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), pos, len);
        stage.process (view);
    }

    return out;
}

void expectSameCoeffs (const BiquadCoeffs& actual, const Coeffs& expected, const char* what)
{
    const auto* c = expected.coefficients.begin();
    // A JUCE second-order design holds five numbers normalised by a0, in the order b0, b1, b2, a1,
    // a2; each is compared to the stage's field within double rounding.
    ASSERT_EQ (expected.coefficients.size(), 5) << what;
    EXPECT_DOUBLE_EQ (actual.b0, c[0]) << what;
    EXPECT_DOUBLE_EQ (actual.b1, c[1]) << what;
    EXPECT_DOUBLE_EQ (actual.b2, c[2]) << what;
    EXPECT_DOUBLE_EQ (actual.a1, c[3]) << what;
    EXPECT_DOUBLE_EQ (actual.a2, c[4]) << what;
}

bool sameCoeffs (const BiquadCoeffs& a, const BiquadCoeffs& b)
{
    // Bit-for-bit comparison, for coefficients that are copied rather than designed again.
    return exactlyEqual (a.b0, b.b0) && exactlyEqual (a.b1, b.b1) && exactlyEqual (a.b2, b.b2)
        && exactlyEqual (a.a1, b.a1) && exactlyEqual (a.a2, b.a2);
}

std::complex<double> biquadResponse (const BiquadCoeffs& c, double omega)
{
    // Evaluates H = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) at z^-1 = e^(-jω), with ω
    // in radians per sample at the rate the coefficients were designed for.
    const auto z1 = std::polar (1.0, -omega);
    const auto z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

/** The makeup-gain measurement redone from its description, on a prepared stage's own parts. */
float remeasureMakeup (TransformerStage& stage, int totalSamples, int settleSamples)
{
    // Starts from cleared filter and oversampler state, as prepare would; the reset afterwards
    // leaves nothing of the tone behind for later checks.
    stage.reset();

    // A sine of peak sqrt(2)·g has an RMS of g, so the tone sits at referenceLevelDb RMS; its
    // frequency is held below 0.45 of the rate, so a 1 kHz calibration frequency at an 8 kHz rate
    // becomes 3600 Hz.
    const double amplitude = juce::MathConstants<double>::sqrt2 * juce::Decibels::decibelsToGain ((double) stage.referenceLevelDb);
    const double frequency = std::min (0.45 * stage.sampleRate, (double) stage.calibrationFreqHz);
    double phase = 0.0, inputEnergy = 0.0, outputEnergy = 0.0;
    // One buffer of the prepared block size is refilled for each chunk; the phase carries over, so
    // the tone is continuous across chunks.
    juce::AudioBuffer<float> tone (1, stage.maxBlockSize);

    for (int pos = 0; pos < totalSamples; pos += stage.maxBlockSize)
    {
        const int n = std::min (totalSamples - pos, stage.maxBlockSize);
        auto* x = tone.getWritePointer (0);

        for (int i = 0; i < n; ++i)
        {
            x[i] = (float) (amplitude * std::sin (phase));
            phase += twoPi * frequency / stage.sampleRate;
        }

        // A chunk counts only if it starts at or after settleSamples, so settling rounds up to a
        // whole chunk: with 512-sample chunks and 11025 settle samples, summing begins at 11264
        // (22 × 512).
        const bool counts = pos >= settleSamples;

        // Input energy is summed before processing because the chunk is then overwritten in place
        // by the stage's output.
        for (int i = 0; counts && i < n; ++i)
            inputEnergy += (double) x[i] * (double) x[i];

        // Runs only the stage's wet path, with no dry mix and no makeup: up-sample, the
        // oversampled model, then down-sample back into the same samples.
        juce::dsp::AudioBlock<float> block (tone.getArrayOfWritePointers(), 1, 0, (size_t) n);
        auto up = stage.oversampling->processSamplesUp (block);
        stage.processOversampled (up);
        stage.oversampling->processSamplesDown (block);

        // Output energy covers the same chunks as the input energy, so the oversampler's delay
        // shifts the tone inside the window rather than changing the span.
        for (int i = 0; counts && i < n; ++i)
            outputEnergy += (double) x[i] * (double) x[i];
    }

    stage.reset();

    // The gain that brings output RMS back to input RMS, limited to 0.25 to 4 (about ±12 dB); with
    // no energy on either side it stays at unity.
    if (inputEnergy > 0.0 && outputEnergy > 0.0)
        return (float) juce::jlimit (0.25, 4.0, std::sqrt (inputEnergy / outputEnergy));

    return 1.0f;
}

bool stateIsSilent (const TransformerStage& stage)
{
    // Silent here means every biquad's two state words, both DC blocker memories, the whole dry
    // delay line and its write position, the block peak and both meter values are exactly zero.
    for (const auto& ch : stage.channels)
        for (const auto* b : { &ch.preShelf, &ch.postShelf, &ch.bump, &ch.lowpass })
            if (! exactlyEqual (b->s1, 0.0) || ! exactlyEqual (b->s2, 0.0))
                return false;

    for (const auto& ch : stage.channels)
        if (! exactlyEqual (ch.dcPrevIn, 0.0) || ! exactlyEqual (ch.dcPrevOut, 0.0))
            return false;

    for (int c = 0; c < stage.dryDelay.getNumChannels(); ++c)
        for (int i = 0; i < stage.dryDelay.getNumSamples(); ++i)
            if (! exactlyEqual (stage.dryDelay.getSample (c, i), 0.0f))
                return false;

    return stage.dryDelayPos == 0 && exactlyEqual (stage.blockPeak, 0.0) && exactlyEqual (stage.saturationSmoothed, 0.0)
           && exactlyEqual (stage.saturationLevel.load(), 0.0f);
}
} // namespace

//==============================================================================
// The saturator's tanh

namespace
{
/** Distance in units in the last place between two doubles of the same sign class. */
std::uint64_t ulpDistance (double a, double b)
{
    // Maps each double to an integer in the same order as the values: positives keep their bit
    // pattern, and a negative with bits b maps to INT64_MIN - b, so -0.0 maps to 0 like +0.0 and
    // the negative smallest subnormal maps to -1.
    const auto ordered = [] (double x)
    {
        std::int64_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        // Negative doubles count down from zero, so the integers run in the order of the values.
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };

    const auto oa = ordered (a), ob = ordered (b);
    // The difference is taken unsigned, larger minus smaller, so it cannot overflow a signed
    // subtraction.
    return oa > ob ? (std::uint64_t) oa - (std::uint64_t) ob : (std::uint64_t) ob - (std::uint64_t) oa;
}

std::vector<double> tanhProbeValues()
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    // Hand-picked probes: zero, subnormals, the smallest normal double, 2^-27 and its two
    // neighbours, points across the middle range, and values up to the largest double and
    // infinity.
    std::vector<double> values {
        0.0, std::numeric_limits<double>::denorm_min(), 1.0e-310, 4.9e-320, std::numeric_limits<double>::min(),
        1.0e-300, 1.0e-20, 0x1p-28, std::nextafter (0x1p-27, 0.0), 0x1p-27, std::nextafter (0x1p-27, 1.0), 1.0e-8,
        1.0e-5, 1.0e-3, 0.1, 0.17328679513998632, 0.25, 0.34657359027997264, 0.5, 0.6931471805599453, 1.0,
        1.5, 2.0, 3.0, 5.0, 9.5, 17.0, 18.714973875118524, 19.06154746539849, 19.99, 20.0, 20.5, 22.0, 30.0,
        100.0, 1.0e10, 1.0e300, std::numeric_limits<double>::max(), inf,
    };

    // A fixed seed keeps the probe set identical on each run: 300000 uniform values in [0, 25) and
    // 300000 log-spread values from 2^-60 to 2^8.
    std::mt19937_64 rng (2024);
    std::uniform_real_distribution<double> linear (0.0, 25.0);
    std::uniform_real_distribution<double> exponent (-60.0, 8.0);

    for (int i = 0; i < 300000; ++i)
        values.push_back (linear (rng));

    for (int i = 0; i < 300000; ++i)
        values.push_back (std::exp2 (exponent (rng)));

    // Around every power of two the reduction's k steps; probe both sides.
    for (int k = 0; k <= 60; ++k)
        for (const double d : { -1.0e-12, 0.0, 1.0e-12 })
            values.push_back (0.5 * (k + 0.5) * 0.6931471805599453 + d);

    // Every probe is mirrored, zero included as -0.0, so the set ends with 1200444 values, half of
    // them negative.
    const auto n = values.size();

    for (size_t i = 0; i < n; ++i)
        values.push_back (-values[i]);

    return values;
}
} // namespace

TEST (TransformerStageSaturator, FastTanhAgreesWithStdTanhWithinAFewUlp)
{
    // Tracks the largest ulp error and where it occurs, so a failure reports the worst input
    // rather than the first bad one.
    std::uint64_t worst = 0;
    double worstAt = 0.0;

    for (const double x : tanhProbeValues())
    {
        const double expected = std::tanh (x);
        const double actual = TransformerStage::fastTanh (x);

        // Checked on its own because ulpDistance counts +0 and -0 as equal, which would hide a
        // wrong sign on a zero result.
        ASSERT_EQ (std::signbit (actual), std::signbit (expected)) << x;

        const auto d = ulpDistance (actual, expected);

        if (d > worst)
        {
            worst = d;
            worstAt = x;
        }
    }

    EXPECT_LE (worst, 3u) << "worst at " << worstAt;
}

TEST (TransformerStageSaturator, FastTanhSpecialValues)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();

    // Infinities saturate to exactly ±1, NaN of either sign stays NaN, and zero keeps its sign.
    EXPECT_EQ (TransformerStage::fastTanh (inf), 1.0);
    EXPECT_EQ (TransformerStage::fastTanh (-inf), -1.0);
    EXPECT_TRUE (std::isnan (TransformerStage::fastTanh (nan)));
    EXPECT_TRUE (std::isnan (TransformerStage::fastTanh (-nan)));
    EXPECT_EQ (TransformerStage::fastTanh (0.0), 0.0);
    EXPECT_TRUE (std::signbit (TransformerStage::fastTanh (-0.0)));

    // Subnormals pass unchanged, as tanh rounds them to themselves.
    for (const double x : { std::numeric_limits<double>::denorm_min(), -3.5e-320, 1.0e-310 })
        EXPECT_EQ (TransformerStage::fastTanh (x), x);
}

TEST (TransformerStageSaturator, ArrayFormMatchesTheScalarForm)
{
    // The array form is what the stage runs (vectorised). Its baseline build computes the same
    // numbers as the scalar form; its wide build fuses multiplies and adds, so it is held to the
    // scalar form's own standard instead: a few ulp from std::tanh, and the same special values.
    auto values = tanhProbeValues();
    values.push_back (std::numeric_limits<double>::quiet_NaN());
    values.push_back (-std::numeric_limits<double>::infinity());

    // The baseline build always runs; the wide build runs only where the processor reports it. The
    // flag is static, so it steers every stage in the process while set.
    for (const bool allowWide : { false, true })
    {
        if (allowWide && ! TransformerStage::wideInstructionsAvailable())
            continue;

        SCOPED_TRACE (allowWide ? "wide build" : "baseline build");
        TransformerStage::allowWideInstructions = allowWide;

        for (const bool unitGain : { true, false })
        {
            // Unit gain and the input stage's post gain from the 44.1 kHz case, so the gain has to
            // be folded in as fastTanh(x) * gain.
            const double gain = unitGain ? 1.0 : 1.42094;
            auto data = values;
            TransformerStage::tanhInPlace (data.data(), (int) data.size(), gain);
            std::uint64_t worst = 0;
            double worstAt = 0.0;

            for (size_t i = 0; i < values.size(); ++i)
            {
                const double x = values[i];
                const double expected = TransformerStage::fastTanh (x) * gain;

                // NaN must stay NaN in each build; the baseline build must equal the scalar result
                // times gain exactly; the wide build at unit gain is measured against std::tanh
                // instead.
                if (std::isnan (expected))
                {
                    ASSERT_TRUE (std::isnan (data[i])) << x;
                }
                else if (! allowWide)
                {
                    ASSERT_EQ (data[i], expected) << x;
                }
                else if (unitGain)
                {
                    ASSERT_EQ (std::signbit (data[i]), std::signbit (x)) << x;
                    const auto d = ulpDistance (data[i], std::tanh (x));

                    if (d > worst)
                    {
                        worst = d;
                        worstAt = x;
                    }
                }
            }

            EXPECT_LE (worst, 3u) << "worst at " << worstAt;
        }

        // Subnormals, zeros and infinities come out as the scalar form gives them.
        std::vector<double> special { 0.0, -0.0, std::numeric_limits<double>::denorm_min(), -3.5e-320, 1.0e-310,
                                      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };
        auto data = special;
        // tanhInPlace overwrites its input, so it works on a copy and is compared against the
        // untouched list.
        TransformerStage::tanhInPlace (data.data(), (int) data.size(), 1.0);

        for (size_t i = 0; i < special.size(); ++i)
        {
            EXPECT_EQ (data[i], TransformerStage::fastTanh (special[i])) << special[i];
            EXPECT_EQ (std::signbit (data[i]), std::signbit (special[i])) << special[i];
        }
    }

    // Left at true so the tests that follow run the wide build wherever it is available.
    TransformerStage::allowWideInstructions = true;
}

//==============================================================================
// Preparation

TEST (TransformerStageCore, SaturatorGainsAndDcBlockerAt44k1)
{
    // Expected values at 44.1 kHz; preGain × postGain = 1 means small signals cross the saturator
    // at unit gain, since tanh(x) ≈ x near zero.
    struct Case { Which which; double preGain, postGain, dcCoeff; };

    for (const auto& tc : { Case { Which::input, 0.70376, 1.42094, 0.999822 },
                            Case { Which::output, 0.28150, 3.55234, 0.999822 } })
    {
        SCOPED_TRACE (nameOf (tc.which));
        auto stage = makeStage (configOf (tc.which), 44100.0, 512, 2);

        EXPECT_NEAR (stage->preGain, tc.preGain, 1.0e-5);
        EXPECT_NEAR (stage->postGain, tc.postGain, 1.0e-5);
        EXPECT_NEAR (stage->dcCoeff, tc.dcCoeff, 1.0e-6);
        EXPECT_NEAR (stage->preGain * stage->postGain, 1.0, 1.0e-12);
    }
}

TEST (TransformerStageCore, CrossfadeLastsFifteenMillisecondsRoundedDown)
{
    struct Case { double rate; int steps; };

    // The ramp length is floor(0.015 × rate): 44100 × 0.015 = 661.5 gives 661 and 22050 × 0.015 =
    // 330.75 gives 330, while 48000 and 96000 land exactly on 720 and 1440.
    for (const auto& tc : { Case { 44100.0, 661 }, Case { 48000.0, 720 }, Case { 96000.0, 1440 }, Case { 22050.0, 330 } })
    {
        SCOPED_TRACE (tc.rate);
        auto stage = makeStage (TransformerConfig::input(), tc.rate, 512, 2);

        EXPECT_FALSE (stage->wetMix.isSmoothing());
        stage->wetMix.setTargetValue (1.0f);

        int steps = 0;

        // Counts getNextValue calls until the smoother reports it has arrived; the cap keeps a
        // smoother that never arrives from hanging the test.
        while (stage->wetMix.isSmoothing() && steps < 100000)
        {
            stage->wetMix.getNextValue();
            ++steps;
        }

        EXPECT_EQ (steps, tc.steps);
    }
}

TEST (TransformerStageCore, MakeupGainMeasuresSixTenthsOfASecondAfterAQuarterSecondOfSettling)
{
    struct Case { Which which; double rate; int blockSize; int totalSamples; int settleSamples; };

    // Totals are 0.6 s and settle lengths 0.25 s at each rate: 26460 and 11025 at 44.1 kHz, 28800
    // and 12000 at 48 kHz; one-sample blocks make the chunk grid as fine as possible.
    for (const auto& tc : { Case { Which::input, 44100.0, 512, 26460, 11025 },
                            Case { Which::output, 48000.0, 480, 28800, 12000 },
                            Case { Which::input, 44100.0, 1, 26460, 11025 } })
    {
        SCOPED_TRACE (std::string (nameOf (tc.which)) + " block " + std::to_string (tc.blockSize));
        auto stage = makeStage (configOf (tc.which), tc.rate, tc.blockSize, 2);
        const float measured = stage->makeupGain;

        // Compared for exact equality, so the redone measurement has to chunk and sum exactly as
        // prepare does.
        EXPECT_EQ (remeasureMakeup (*stage, tc.totalSamples, tc.settleSamples), measured);

        if (tc.blockSize == 1)
        {
            // With one-sample chunks every sample of the lengths matters, so these must not match.
            EXPECT_NE (remeasureMakeup (*stage, tc.totalSamples + 1, tc.settleSamples), measured);
            EXPECT_NE (remeasureMakeup (*stage, tc.totalSamples - 1, tc.settleSamples), measured);
            EXPECT_NE (remeasureMakeup (*stage, tc.totalSamples, tc.settleSamples + 1), measured);
            EXPECT_NE (remeasureMakeup (*stage, tc.totalSamples, tc.settleSamples - 1), measured);
        }
    }
}

TEST (TransformerStageCore, MakeupGainIsClampedAndStaysUnityWithoutEnergy)
{
    struct Case { const char* name; TransformerConfig config; double rate; float low, high; };

    auto loudBump = TransformerConfig::input();
    // A +24 dB peak centred on the tone leaves the output RMS far above the input, so the raw gain
    // falls below the 0.25 floor; the -24 dB copy pushes it the other way into the 4.0 ceiling.
    loudBump.bumpFreqHz = 1000.0f; // on the calibration tone: the processed path is 24 dB hot
    loudBump.bumpGainDb = 24.0f;
    auto quietBump = loudBump;
    quietBump.bumpGainDb = -24.0f;
    auto silentTone = TransformerConfig::input();
    silentTone.calibrationFreqHz = 0.0f; // sin (0) throughout: no energy in or out

    // Each case gives the range makeupGain must fall in; equal bounds pin it to a clamp limit or
    // to unity, as for a zero-frequency tone or a 1 Hz rate with no samples to sum.
    const std::vector<Case> cases {
        { "input", TransformerConfig::input(), 44100.0, 0.25f, 4.0f },
        { "output", TransformerConfig::output(), 96000.0, 0.25f, 4.0f },
        { "input at 8 kHz", TransformerConfig::input(), 8000.0, 0.25f, 4.0f },
        { "processed path far too loud", loudBump, 44100.0, 0.25f, 0.25f },
        { "processed path far too quiet", quietBump, 44100.0, 4.0f, 4.0f },
        { "silent tone", silentTone, 44100.0, 1.0f, 1.0f },
        { "no samples to measure", TransformerConfig::input(), 1.0, 1.0f, 1.0f },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        auto stage = makeStage (tc.config, tc.rate, 256, 2);
        EXPECT_GE (stage->makeupGain, tc.low);
        EXPECT_LE (stage->makeupGain, tc.high);
    }
}

TEST (TransformerStageCore, LatencyIsTheConfiguredOversamplersRoundedLatency)
{
    struct Case { double rate; int blockSize; int numChannels; };

    for (const auto& tc : { Case { 44100.0, 512, 2 }, Case { 48000.0, 64, 1 }, Case { 96000.0, 2048, 3 }, Case { 22050.0, 1, 2 } })
    {
        SCOPED_TRACE (tc.rate);
        // The reference oversampler repeats the stage's design: two 2x stages (4x overall),
        // equiripple half-band FIR, maximum quality and integer latency; its latency is rounded to
        // whole samples.
        juce::dsp::Oversampling<float> reference ((size_t) tc.numChannels, 2,
                                                  juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
        reference.initProcessing ((size_t) tc.blockSize);
        const int expected = (int) std::lround (reference.getLatencyInSamples());

        for (const Which which : { Which::input, Which::output })
        {
            auto stage = makeStage (configOf (which), tc.rate, tc.blockSize, tc.numChannels);

            EXPECT_EQ (stage->latencySamples, expected);
            EXPECT_GT (stage->latencySamples, 0);
            EXPECT_EQ (stage->dryDelay.getNumChannels(), tc.numChannels);
            // The dry delay holds at least one sample even for zero latency; the work buffers hold
            // exactly one prepared block, and there is one state per channel.
            EXPECT_EQ (stage->dryDelay.getNumSamples(), std::max (1, expected));
            EXPECT_EQ (stage->dryBlock.getNumChannels(), tc.numChannels);
            EXPECT_EQ (stage->dryBlock.getNumSamples(), tc.blockSize);
            EXPECT_EQ (stage->rampGains.size(), (size_t) tc.blockSize);
            EXPECT_EQ (stage->channels.size(), (size_t) tc.numChannels);
            EXPECT_TRUE (stateIsSilent (*stage));
        }
    }
}

TEST (TransformerStageCore, NonPositiveBlockSizeAndChannelCountAreRaisedToOne)
{
    // The one-channel, one-sample stage that a raised block size and channel count must reproduce.
    auto reference = makeStage (TransformerConfig::input(), 44100.0, 1, 1);

    struct Case { int blockSize, numChannels; };

    for (const auto& tc : { Case { 0, 0 }, Case { -5, -2 } })
    {
        SCOPED_TRACE (tc.blockSize);
        auto stage = makeStage (TransformerConfig::input(), 44100.0, tc.blockSize, tc.numChannels);

        EXPECT_EQ (stage->maxBlockSize, 1);
        EXPECT_EQ (stage->numChannels, 1);
        EXPECT_EQ (stage->channels.size(), 1u);
        EXPECT_EQ (stage->dryBlock.getNumChannels(), 1);
        EXPECT_EQ (stage->dryBlock.getNumSamples(), 1);
        EXPECT_EQ (stage->rampGains.size(), 1u);
        EXPECT_EQ (stage->latencySamples, reference->latencySamples);
        EXPECT_EQ (stage->makeupGain, reference->makeupGain);

        // And it processes audio like the stage prepared for one channel and one sample.
        setSteady (*stage, true);
        setSteady (*reference, true);
        const auto signal = makeNoise (1, 300, 0.4f, 7);
        const auto a = runInBlocks (*stage, signal, 300);
        const auto b = runInBlocks (*reference, signal, 300);

        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;

        // Re-prepared each round so the next case is compared against a reference with cleared
        // state, as the stage under test starts from.
        reference->prepare (44100.0, 1, 1);
    }
}

TEST (TransformerStageCore, PreparingAgainRebuildsTheSameStageFromSilence)
{
    auto fresh = makeStage (TransformerConfig::output(), 44100.0, 512, 2);
    // Prepared at another rate, block size and channel count, so the second prepare has to resize
    // everything back.
    auto reused = makeStage (TransformerConfig::output(), 96000.0, 128, 3);

    // Leave plenty of state behind: loud audio, a crossfade in flight, a lit meter.
    switchTo (*reused, true);
    runInBlocks (*reused, makeNoise (3, 1000, 0.9f, 3), 100);
    ASSERT_FALSE (stateIsSilent (*reused));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        // Cleared before prepare so the rebuilt crossfade rests at dry, which the checks on wetMix
        // below expect.
        reused->enabled = false;
        reused->prepare (44100.0, 512, 2);

        EXPECT_EQ (reused->latencySamples, fresh->latencySamples);
        EXPECT_EQ (reused->makeupGain, fresh->makeupGain);
        EXPECT_EQ (reused->preGain, fresh->preGain);
        EXPECT_EQ (reused->postGain, fresh->postGain);
        EXPECT_EQ (reused->dcCoeff, fresh->dcCoeff);
        EXPECT_TRUE (sameCoeffs (reused->preShelf, fresh->preShelf));
        EXPECT_TRUE (sameCoeffs (reused->postShelf, fresh->postShelf));
        EXPECT_TRUE (sameCoeffs (reused->bump, fresh->bump));
        EXPECT_TRUE (sameCoeffs (reused->lowpass, fresh->lowpass));
        EXPECT_TRUE (stateIsSilent (*reused));
        EXPECT_EQ (reused->wetMix.getCurrentValue(), 0.0f);
        EXPECT_FALSE (reused->wetMix.isSmoothing());

        // The oversampler's own state must be clear as well: both stages now sound the same.
        setSteady (*reused, true);
        setSteady (*fresh, true);
        const auto signal = makeNoise (2, 1500, 0.7f, 11);
        const auto a = runInBlocks (*reused, signal, 512);
        const auto b = runInBlocks (*fresh, signal, 512);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;

        // The fresh stage has processed audio too; re-preparing it keeps the next round a
        // comparison between two just-prepared stages.
        fresh->enabled = false;
        fresh->prepare (44100.0, 512, 2);
    }
}

TEST (TransformerStageCore, ResetSnapsTheCrossfadeToTheSwitch)
{
    auto stage = makeStage (TransformerConfig::input(), 48000.0, 256, 2);

    for (const bool on : { true, false, true })
    {
        // Starts a ramp toward the opposite end and takes one step, so the mix is mid-ramp when
        // reset runs; reset must then jump to the end that enabled names.
        switchTo (*stage, ! on);
        stage->wetMix.getNextValue();
        stage->enabled = on;
        stage->reset();
        EXPECT_EQ (stage->wetMix.getCurrentValue(), on ? 1.0f : 0.0f);
        EXPECT_EQ (stage->wetMix.getTargetValue(), on ? 1.0f : 0.0f);
        EXPECT_FALSE (stage->wetMix.isSmoothing());
    }
}

TEST (TransformerStageCore, FilterFrequenciesAreClampedToTenHertzAndNearNyquist)
{
    struct Case
    {
        const char* name;
        // Pointer to the config field under test, so one loop can push any of the three
        // frequencies out of range.
        float TransformerConfig::*field;
        float value;
        double rate;
        double designedHz;
    };

    // Frequencies below 10 Hz are designed at 10 Hz; the low-pass is capped at 0.45 of the
    // oversampled rate, e.g. 0.45 × 176400 = 79380 Hz at 44.1 kHz, and at an 8 kHz rate a 24 kHz
    // corner exceeds 0.45 × 32000 = 14400 Hz and is cut to it.
    const std::vector<Case> cases {
        { "bump below 10 Hz", &TransformerConfig::bumpFreqHz, 5.0f, 44100.0, 10.0 },
        { "bump just below 10 Hz", &TransformerConfig::bumpFreqHz, 9.99f, 44100.0, 10.0 },
        { "bump at 10 Hz", &TransformerConfig::bumpFreqHz, 10.0f, 44100.0, 10.0 },
        { "shelf below 10 Hz", &TransformerConfig::shelfFreqHz, 2.0f, 48000.0, 10.0 },
        { "low-pass above 0.45 fsOS", &TransformerConfig::lowpassFreqHz, 100000.0f, 44100.0, 0.45 * 176400.0 },
        { "stock low-pass at 8 kHz", &TransformerConfig::lowpassFreqHz, 24000.0f, 8000.0, 0.45 * 32000.0 },
        { "low-pass inside the range", &TransformerConfig::lowpassFreqHz, 24000.0f, 44100.0, 24000.0 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        auto config = TransformerConfig::input();
        config.*(tc.field) = tc.value;
        auto stage = makeStage (config, tc.rate, 128, 1);
        const double fsOS = 4.0 * tc.rate;
        const double shelfGain = juce::Decibels::decibelsToGain ((double) config.shelfGainDb);

        // Each case checks only the filter whose field it changed; the shelf case checks the
        // pre-shelf, designed with the full shelf gain.
        if (tc.field == &TransformerConfig::bumpFreqHz)
            expectSameCoeffs (stage->bump, *Coeffs::makePeakFilter (fsOS, tc.designedHz, config.bumpQ,
                                                                    juce::Decibels::decibelsToGain ((double) config.bumpGainDb)), "bump");
        else if (tc.field == &TransformerConfig::shelfFreqHz)
            expectSameCoeffs (stage->preShelf, *Coeffs::makeLowShelf (fsOS, tc.designedHz, config.shelfQ, shelfGain), "shelf");
        else
            expectSameCoeffs (stage->lowpass, *Coeffs::makeLowPass (fsOS, tc.designedHz, config.lowpassQ), "low-pass");
    }
}

TEST (TransformerStageCore, CoefficientsAreTheFrameworkDesignsAtFourTimesTheRate)
{
    for (const Which which : { Which::input, Which::output })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (std::string (nameOf (which)) + " " + std::to_string (rate));
            const auto config = configOf (which);
            auto stage = makeStage (config, rate, 256, 2);
            const double fsOS = 4.0 * rate;
            const double g = juce::Decibels::decibelsToGain ((double) config.shelfGainDb);

            // The pre-shelf boosts by g and the post-shelf applies 1/g at the same frequency and
            // Q, so for small signals the two cancel.
            const auto preShelf = Coeffs::makeLowShelf (fsOS, (double) config.shelfFreqHz, config.shelfQ, g);
            const auto postShelf = Coeffs::makeLowShelf (fsOS, (double) config.shelfFreqHz, config.shelfQ, 1.0 / g);
            const auto bump = Coeffs::makePeakFilter (fsOS, (double) config.bumpFreqHz, config.bumpQ,
                                                      juce::Decibels::decibelsToGain ((double) config.bumpGainDb));
            const auto lowpass = Coeffs::makeLowPass (fsOS, (double) config.lowpassFreqHz, config.lowpassQ);

            expectSameCoeffs (stage->preShelf, *preShelf, "preShelf");
            expectSameCoeffs (stage->postShelf, *postShelf, "postShelf");
            expectSameCoeffs (stage->bump, *bump, "bump");
            expectSameCoeffs (stage->lowpass, *lowpass, "lowpass");
            // The one-pole DC blocker's coefficient is exp(-2π f / fsOS), with f the configured
            // corner and fsOS four times the rate.
            EXPECT_DOUBLE_EQ (stage->dcCoeff, std::exp (-twoPi * config.dcBlockFreqHz / fsOS));

            // Each channel's biquads carry copies of the stage's shared designs, bit for bit.
            for (const auto& ch : stage->channels)
            {
                EXPECT_TRUE (sameCoeffs (ch.preShelf.c, stage->preShelf));
                EXPECT_TRUE (sameCoeffs (ch.postShelf.c, stage->postShelf));
                EXPECT_TRUE (sameCoeffs (ch.bump.c, stage->bump));
                EXPECT_TRUE (sameCoeffs (ch.lowpass.c, stage->lowpass));
            }
        }
}

TEST (TransformerStageCore, BiquadRunsTransposedDirectFormTwo)
{
    Biquad biquad;
    // Coefficients in the stage's convention, with denominator 1 + a1 z^-1 + a2 z^-2, so a1 = -0.3
    // appears below as +0.3 · y1.
    biquad.c = { 0.5, -0.25, 0.125, -0.3, 0.2 };
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    for (const double x : { 1.0, -0.5, 0.25, 2.0, 0.0, 0.0, -1.0 })
    {
        // Direct form I of the same filter gives the same output sequence.
        const double expected = 0.5 * x - 0.25 * x1 + 0.125 * x2 + 0.3 * y1 - 0.2 * y2;
        EXPECT_NEAR (biquad.process (x), expected, 1.0e-14);
        x2 = x1; x1 = x; y2 = y1; y1 = expected;
    }
}

//==============================================================================
// Processing

TEST (TransformerStageProcessing, UnpreparedStageLeavesAudioAndMeterAlone)
{
    // Never prepared: the stage must pass audio through bit for bit and keep the meter value set
    // by hand, even with enabled asking for wet.
    TransformerStage stage (TransformerConfig::input());
    stage.enabled = true;
    stage.saturationLevel = 0.42f;
    const auto signal = makeNoise (2, 700, 0.9f, 5);
    auto buffer = signal;

    stage.process (buffer);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 700; ++i)
            ASSERT_EQ (buffer.getSample (c, i), signal.getSample (c, i));

    EXPECT_EQ (stage.saturationLevel.load(), 0.42f);
}

TEST (TransformerStageProcessing, DryPathIsAnExactDelay)
{
    struct Case { double rate; int preparedBlock; int hostBlock; };

    // Host blocks smaller than, equal to and larger than the prepared block, including 7 and 1000,
    // which cross the delay line's wrap at shifting positions.
    for (const auto& tc : { Case { 44100.0, 512, 512 }, Case { 48000.0, 64, 7 }, Case { 96000.0, 256, 1000 }, Case { 44100.0, 1, 1 } })
    {
        SCOPED_TRACE (std::to_string (tc.preparedBlock) + " / " + std::to_string (tc.hostBlock));
        auto stage = makeStage (TransformerConfig::input(), tc.rate, tc.preparedBlock, 2);
        const int latency = stage->latencySamples;

        // No crossfade is set up, so the output is the dry path: each channel's impulse must
        // appear exactly latency samples later and nowhere else.
        juce::AudioBuffer<float> impulse (2, 3000);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, -0.5f);
        const auto out = runInBlocks (*stage, impulse, tc.hostBlock);

        for (int i = 0; i < 3000; ++i)
        {
            ASSERT_EQ (out.getSample (0, i), i == latency ? 1.0f : 0.0f) << i;
            ASSERT_EQ (out.getSample (1, i), i == latency ? -0.5f : 0.0f) << i;
        }

        // The same stage carries on; the impulse has long left the delay line, so from latency on
        // each output equals the input latency samples earlier.
        const auto noise = makeNoise (2, 3000, 1.0f, 9);
        const auto delayed = runInBlocks (*stage, noise, tc.hostBlock);

        for (int c = 0; c < 2; ++c)
            for (int i = latency; i < 3000; ++i)
                ASSERT_EQ (delayed.getSample (c, i), noise.getSample (c, i - latency)) << c << " " << i;
    }
}

TEST (TransformerStageProcessing, SmallSineComesOutDelayedWithBumpAndLowPassGainTimesMakeup)
{
    struct Case { Which which; double rate; double frequencyHz; };

    const std::vector<Case> cases {
        { Which::input, 44100.0, 80.0 }, { Which::input, 44100.0, 1000.0 }, { Which::input, 48000.0, 500.0 },
        { Which::output, 48000.0, 60.0 }, { Which::output, 96000.0, 1000.0 }, { Which::output, 44100.0, 200.0 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (std::string (nameOf (tc.which)) + " " + std::to_string (tc.frequencyHz));
        auto stage = makeStage (configOf (tc.which), tc.rate, 512, 2);
        setSteady (*stage, true);

        const double amplitude = 1.0e-3;
        const int length = (int) tc.rate; // one second: the DC blocker and bump have long settled
        const auto out = runInBlocks (*stage, makeSine (2, length, tc.rate, tc.frequencyHz, amplitude), 512);

        // Kept to the low and middle range: above a few kHz the oversampler's fractional-delay
        // allpass, which rounds its latency to whole samples, bends the phase measurably.
        // Small signals pass the saturator linearly and the two shelves cancel, leaving the bump,
        // the low-pass and the DC blocker (at 4x) times the makeup gain, delayed by the latency.
        const double omega = twoPi * tc.frequencyHz / (4.0 * tc.rate);
        const auto z1 = std::polar (1.0, -omega);
        // Adds the DC blocker's response (1 - z^-1) / (1 - a z^-1); shelves and saturator are left
        // out because a 1e-3 signal sees them as unity overall.
        const auto h = biquadResponse (stage->bump, omega) * biquadResponse (stage->lowpass, omega)
                       * (1.0 - z1) / (1.0 - stage->dcCoeff * z1);
        const double gain = std::abs (h) * stage->makeupGain;
        const double phase = std::arg (h);

        double worst = 0.0;

        for (int c = 0; c < 2; ++c)
            for (int i = length - 4096; i < length; ++i)
            {
                const double expected = amplitude * gain * std::sin (twoPi * tc.frequencyHz * (i - stage->latencySamples) / tc.rate + phase);
                worst = std::max (worst, std::abs (out.getSample (c, i) - expected));
            }

        // The allowed error is 0.2% of the expected peak amplitude.
        EXPECT_LT (worst, 2.0e-3 * amplitude * gain);
    }
}

namespace
{
struct CrossfadeCase
{
    double rate;
    int preparedBlock;
    int hostBlock;
    int switchAt; // host sample at which the switch flips; a block boundary
    bool toWet;
    // Expected crossfade length in samples: 15 ms at the case's rate, rounded down.
    int rampLength;
};

void checkCrossfade (const CrossfadeCase& tc)
{
    // Long enough to reach the switch, finish the ramp and run 3000 samples more.
    const int length = tc.switchAt + tc.rampLength + 3000;
    const auto signal = makeNoise (2, length, 0.8f, 21);

    // Three stages get the same noise in the same host blocks: one held dry, one held wet and one
    // that switches, whose output must be their mix.
    auto dry = makeStage (TransformerConfig::input(), tc.rate, tc.preparedBlock, 2);
    auto wet = makeStage (TransformerConfig::input(), tc.rate, tc.preparedBlock, 2);
    auto switching = makeStage (TransformerConfig::input(), tc.rate, tc.preparedBlock, 2);
    setSteady (*dry, false);
    setSteady (*wet, true);
    setSteady (*switching, ! tc.toWet);

    const auto d = runInBlocks (*dry, signal, tc.hostBlock);
    const auto w = runInBlocks (*wet, signal, tc.hostBlock);
    juce::AudioBuffer<float> s (signal);

    for (int pos = 0; pos < length;)
    {
        if (pos == tc.switchAt)
            switchTo (*switching, tc.toWet);

        // Blocks before the switch stop at switchAt, so the flip always falls on a block boundary;
        // after it, blocks run at full host size.
        const int end = pos < tc.switchAt ? std::min (pos + tc.hostBlock, tc.switchAt) : std::min (pos + tc.hostBlock, length);
        juce::AudioBuffer<float> view (s.getArrayOfWritePointers(), 2, pos, end - pos);
        switching->process (view);
        pos = end;
    }

    for (int c = 0; c < 2; ++c)
    {
        int between = 0;

        for (int i = 0; i < length; ++i)
        {
            const int j = i - tc.switchAt; // position in the ramp
            // Ramp sample j gets (j + 1) / rampLength of wet, so with 661 steps j = 0 gives 1/661
            // and j = 660 reaches exactly 1; from j = rampLength - 1 on the mix stays at its end.
            const float gWet = j < 0 ? (tc.toWet ? 0.0f : 1.0f)
                             : j >= tc.rampLength - 1 ? (tc.toWet ? 1.0f : 0.0f)
                             : (tc.toWet ? (float) (j + 1) / (float) tc.rampLength : 1.0f - (float) (j + 1) / (float) tc.rampLength);
            const float dv = d.getSample (c, i), wv = w.getSample (c, i), sv = s.getSample (c, i);

            // At either end the output must equal the dry or wet reference exactly; mid-ramp it
            // may differ by float rounding scaled to the gap between the two.
            if (exactlyEqual (gWet, 0.0f))
                ASSERT_EQ (sv, dv) << c << " " << i;
            else if (exactlyEqual (gWet, 1.0f))
                ASSERT_EQ (sv, wv) << c << " " << i;
            else
            {
                ASSERT_NEAR (sv, gWet * wv + (1.0f - gWet) * dv, 2.0e-4f * std::abs (wv - dv) + 1.0e-6f) << c << " " << i;
                // Counts samples that really differ from both ends, so a ramp that jumps early is
                // caught.
                between += (! exactlyEqual (sv, dv) && ! exactlyEqual (sv, wv)) ? 1 : 0;
            }
        }

        // The mix is strictly between the two ends for all but the last ramp sample.
        EXPECT_EQ (between, tc.rampLength - 1);
    }
}
} // namespace

TEST (TransformerStageProcessing, SwitchingCrossfadesLinearlyOverTheConfiguredLength)
{
    // Covers a ramp inside one block, across several host blocks, inside one host block larger
    // than the prepared size, and in both directions.
    const std::vector<CrossfadeCase> cases {
        { 44100.0, 2048, 2048, 2048, true, 661 },  // inside one block
        { 44100.0, 512, 512, 1024, true, 661 },    // across two blocks
        { 48000.0, 64, 64, 640, true, 720 },       // across twelve blocks
        { 48000.0, 512, 3000, 3000, true, 720 },   // one long block, several chunks
        { 44100.0, 512, 100, 300, false, 661 },    // switching off, small blocks
        { 96000.0, 256, 256, 512, false, 1440 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (std::to_string (tc.rate) + " prepared " + std::to_string (tc.preparedBlock) + " host "
                      + std::to_string (tc.hostBlock) + (tc.toWet ? " on" : " off"));
        checkCrossfade (tc);
    }
}

TEST (TransformerStageProcessing, LongBlockSoundsLikePreparedSizeBlocks)
{
    // 4096 is eight prepared blocks; 1500 leaves a 476-sample remainder.
    for (const int length : { 4096, 1500 })
    {
        SCOPED_TRACE (length);
        auto whole = makeStage (TransformerConfig::output(), 44100.0, 512, 2);
        auto pieces = makeStage (TransformerConfig::output(), 44100.0, 512, 2);

        // Both start a crossfade at the first sample, so the ramp must split the same way however
        // the call is chunked.
        for (auto* stage : { whole.get(), pieces.get() })
            switchTo (*stage, true); // a crossfade in flight as well

        const auto signal = makeNoise (2, length, 0.9f, 33);
        const auto a = runInBlocks (*whole, signal, length);
        const auto b = runInBlocks (*pieces, signal, 512);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;
    }
}

TEST (TransformerStageProcessing, ExtraChannelsPassUntouchedAndMissingOnesKeepTheirState)
{
    const auto signal = makeNoise (3, 2000, 0.8f, 44);

    // More channels than prepared.
    {
        // A stage prepared for two channels gets three; the third must come out as it went in, and
        // the first two as if run alone.
        auto three = makeStage (TransformerConfig::input(), 48000.0, 256, 2);
        auto two = makeStage (TransformerConfig::input(), 48000.0, 256, 2);
        setSteady (*three, true);
        setSteady (*two, true);

        const auto a = runInBlocks (*three, signal, 256);
        const auto b = runInBlocks (*two, slice (signal, 0, 2000, 2), 256);

        for (int i = 0; i < 2000; ++i)
        {
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
            ASSERT_EQ (a.getSample (1, i), b.getSample (1, i)) << i;
            ASSERT_EQ (a.getSample (2, i), signal.getSample (2, i)) << i;
        }
    }

    // Fewer channels than prepared.
    {
        auto stage = makeStage (TransformerConfig::input(), 48000.0, 256, 2);
        auto reference = makeStage (TransformerConfig::input(), 48000.0, 256, 2);
        setSteady (*stage, true);
        setSteady (*reference, true);

        // Both stages warm up on the same stereo audio, so their states match before one of them
        // goes mono.
        const auto warmUp = slice (signal, 0, 1000, 2);
        runInBlocks (*stage, warmUp, 256);
        runInBlocks (*reference, warmUp, 256);

        // A copy, not a reference, so the state before the mono run can be compared with the state
        // after it.
        const auto before = stage->channels[1];
        const auto mono = slice (signal, 1000, 1000, 1);
        const auto a = runInBlocks (*stage, mono, 256);
        const auto b = runInBlocks (*reference, slice (signal, 1000, 1000, 2), 256);

        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;

        const auto& after = stage->channels[1];
        EXPECT_EQ (after.preShelf.s1, before.preShelf.s1);
        EXPECT_EQ (after.preShelf.s2, before.preShelf.s2);
        EXPECT_EQ (after.lowpass.s1, before.lowpass.s1);
        EXPECT_EQ (after.lowpass.s2, before.lowpass.s2);
        EXPECT_EQ (after.dcPrevIn, before.dcPrevIn);
        EXPECT_EQ (after.dcPrevOut, before.dcPrevOut);
        // A nonzero DC blocker memory shows the warm-up left state that could be lost, so the
        // equality checks above are meaningful.
        EXPECT_NE (before.dcPrevOut, 0.0);
    }
}

TEST (TransformerStageProcessing, MeterReadsTheSaturatorsGainLossAsAFractionOfItsRange)
{
    struct Case { Which which; double tanhArgument; double expected; };

    // x = 5e-7 falls below the formula's 1e-6 threshold and reads 0; x = 20 loses more than either
    // range and is clamped to 1.
    const std::vector<Case> cases {
        { Which::input, 1.0, 0.7885 },              // 2.3655 dB of a 3 dB range
        { Which::output, 1.0, 1.0 },                // 2.3655 dB of a 2 dB range, clamped
        { Which::input, 0.25, 0.1784 / 3.0 },
        { Which::output, 0.25, 0.1784 / 2.0 },
        { Which::input, 5.0e-7, 0.0 },              // below the threshold of the formula
        { Which::input, 20.0, 1.0 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (std::string (nameOf (tc.which)) + " " + std::to_string (tc.tanhArgument));
        auto stage = makeStage (configOf (tc.which), 44100.0, 512, 2);
        stage->enabled = true;
        // Setting blockPeak to x / preGain makes the saturator input x, giving a loss of -20
        // log10(tanh(x)/x) dB over the stage's range: for x = 1, tanh(1) = 0.76159, the loss is
        // 2.3655 dB and the reading 0.7885 of 3 dB.
        stage->blockPeak = tc.tanhArgument / stage->preGain;
        stage->updateSaturationMeter (512);

        EXPECT_NEAR (stage->saturationLevel.load(), tc.expected, 1.0e-4);
        // The published atomic value is the smoothed double rounded to float.
        EXPECT_FLOAT_EQ (stage->saturationLevel.load(), (float) stage->saturationSmoothed);

        // Switched off, the target is 0 whatever the peak.
        stage->enabled = false;
        // Starting from zero, release has nothing to decay, so a switched-off stage reads exactly
        // zero.
        stage->saturationSmoothed = 0.0;
        stage->updateSaturationMeter (512);
        EXPECT_EQ (stage->saturationLevel.load(), 0.0f);
    }
}

TEST (TransformerStageProcessing, MeterAttacksAtOnceAndReleasesWithTwoHundredMilliseconds)
{
    auto stage = makeStage (TransformerConfig::input(), 44100.0, 512, 2);
    stage->enabled = true;
    // Puts the saturator input at 1, lighting the meter at about 0.79 of the input stage's range.
    stage->blockPeak = 1.0 / stage->preGain;
    stage->updateSaturationMeter (64);
    const double lit = stage->saturationSmoothed;
    ASSERT_GT (lit, 0.5);

    // 0.2 s in one call and in four calls both fall to 1/e of the reading.
    for (const int calls : { 1, 4 })
    {
        SCOPED_TRACE (calls);
        stage->saturationSmoothed = lit;
        stage->enabled = false;

        // 8820 samples at 44.1 kHz is 0.2 s; the decay factor exp(-t / 0.2) multiplies across
        // calls, so one call of 8820 and four of 2205 both give exp(-1).
        for (int k = 0; k < calls; ++k)
            stage->updateSaturationMeter (8820 / calls);

        EXPECT_NEAR (stage->saturationLevel.load(), lit * std::exp (-1.0), 1.0e-6);
    }

    // A larger reading replaces a smaller one at once.
    stage->enabled = true;
    // Below the fresh reading, so even a one-sample call replaces it instead of releasing toward
    // it.
    stage->saturationSmoothed = 0.1;
    stage->blockPeak = 1.0 / stage->preGain;
    stage->updateSaturationMeter (1);
    EXPECT_DOUBLE_EQ (stage->saturationSmoothed, lit);
}

TEST (TransformerStageProcessing, MeterFollowsTheLargestSaturatorInputOfTheCall)
{
    // An independent path to the saturator input: the same oversampler design, then the
    // emphasis shelf. Its peak over all channels and chunks of one call drives the meter.
    const double rate = 48000.0;
    auto stage = makeStage (TransformerConfig::input(), rate, 256, 2);
    setSteady (*stage, true);

    // Same design as the stage's oversampler and fed the same chunks, so its up-sampled audio
    // matches what the stage's emphasis shelf receives.
    juce::dsp::Oversampling<float> oversampler (2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampler.initProcessing (256);
    Biquad shelves[2];
    // One copy of the pre-shelf per channel, keeping its own state across chunks and amplitudes
    // just as the stage's does.
    shelves[0].c = shelves[1].c = stage->preShelf;

    double previous = 0.0;

    // 0.9 sets the reading, 0.3 gives a lower target the meter releases toward, and silence
    // releases toward zero.
    for (const double amplitude : { 0.9, 0.3, 0.0 })
    {
        SCOPED_TRACE (amplitude);
        auto signal = makeSine (2, 1000, rate, 90.0, amplitude);
        signal.applyGain (1, 0, 1000, 0.5f); // the peak is on the left channel

        double peak = 0.0;

        // Feeds the reference in chunks of 256, 256, 256 and 232; the peak spans all chunks and
        // both channels.
        for (int pos = 0; pos < 1000; pos += 256)
        {
            const int len = std::min (256, 1000 - pos);
            auto copy = slice (signal, pos, len);
            juce::dsp::AudioBlock<float> block (copy);
            auto up = oversampler.processSamplesUp (block);

            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < up.getNumSamples(); ++i)
                    peak = std::max (peak, std::abs (shelves[c].process (up.getSample ((int) c, (int) i))));

            oversampler.processSamplesDown (block);
        }

        auto buffer = signal;
        // One 1000-sample call, so the meter updates once with the peak of the whole call.
        stage->process (buffer);

        const double x = peak * stage->preGain;
        const double target = x > 1.0e-6 ? juce::jlimit (0.0, 1.0, -20.0 * std::log10 (std::tanh (x) / x) / 3.0) : 0.0;
        // Attack is immediate; release decays by exp(-(1000/48000)/0.2) ≈ 0.901 over the call.
        const double expected = target >= previous ? target : target + (previous - target) * std::exp (-(1000.0 / rate) / 0.2);

        EXPECT_NEAR (stage->saturationLevel.load(), expected, 1.0e-6);
        // The smoothed double, not the published float, carries into the next round.
        previous = stage->saturationSmoothed;
    }

    EXPECT_GT (previous, 0.0);
}

TEST (TransformerStageProcessing, EmptyBufferChangesNothing)
{
    auto stage = makeStage (TransformerConfig::input(), 44100.0, 512, 2);
    // A crossfade in flight and a lit meter give the empty call state it could disturb.
    switchTo (*stage, true);
    auto loud = makeSine (2, 300, 44100.0, 100.0, 0.9);
    stage->process (loud);

    const float reading = stage->saturationLevel.load();
    const int position = stage->dryDelayPos;
    const float mix = stage->wetMix.getCurrentValue();
    ASSERT_GT (reading, 0.0f);

    // Two channels but zero samples: the call must return without touching the meter, the delay
    // position or the ramp.
    juce::AudioBuffer<float> empty (2, 0);
    stage->process (empty);

    EXPECT_EQ (stage->saturationLevel.load(), reading);
    EXPECT_EQ (stage->dryDelayPos, position);
    EXPECT_EQ (stage->wetMix.getCurrentValue(), mix);
    EXPECT_TRUE (stage->wetMix.isSmoothing());
}

namespace
{
/** The per-sample transformer model exactly as the formulas read, one sample at a time with
    std::tanh: the yardstick for the stage's tiled, vectorised form. */
void referenceModel (TransformerStage& stage, juce::dsp::AudioBlock<float>& block)
{
    // Channels beyond the stage's prepared count are left as they are.
    const auto numChannels = std::min (stage.channels.size(), block.getNumChannels());

    for (size_t c = 0; c < numChannels; ++c)
    {
        auto& dsp = stage.channels[c];

        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            const double x = block.getSample ((int) c, (int) i);
            const double y1 = dsp.preShelf.process (x);
            const double u = std::tanh (y1 * stage.preGain) * stage.postGain;
            const double y4 = dsp.lowpass.process (dsp.bump.process (dsp.postShelf.process (u)));
            // One-pole DC blocker y[n] = x[n] - x[n-1] + a·y[n-1], keeping the last input and
            // output per channel.
            const double out = y4 - dsp.dcPrevIn + stage.dcCoeff * dsp.dcPrevOut;
            dsp.dcPrevIn = y4;
            dsp.dcPrevOut = out;
            block.setSample ((int) c, (int) i, (float) out);
        }
    }
}
} // namespace

TEST (TransformerStageProcessing, ProcessedPathMatchesTheSampleBySampleModel)
{
    struct Case { Which which; int numChannels; float amplitude; };

    for (const auto& tc : { Case { Which::input, 2, 0.9f }, Case { Which::output, 2, 2.0f },
                            Case { Which::input, 3, 0.5f }, Case { Which::output, 1, 1.0f } })
    {
        SCOPED_TRACE (std::string (nameOf (tc.which)) + " " + std::to_string (tc.numChannels));
        auto stage = makeStage (configOf (tc.which), 48000.0, 512, tc.numChannels);
        // The reference stage never runs process; only its oversampler, per-channel filters and
        // makeup gain are used, giving the model the same start state.
        auto reference = makeStage (configOf (tc.which), 48000.0, 512, tc.numChannels);
        setSteady (*stage, true);

        const auto signal = makeNoise (tc.numChannels, 48000, tc.amplitude, 77);
        const auto out = runInBlocks (*stage, signal, 512);

        juce::AudioBuffer<float> expected (signal);

        for (int pos = 0; pos < signal.getNumSamples(); pos += 512)
        {
            const auto len = (size_t) std::min (512, signal.getNumSamples() - pos);
            juce::dsp::AudioBlock<float> block (expected.getArrayOfWritePointers(), (size_t) tc.numChannels, (size_t) pos, len);
            // Processes the same 512-sample blocks the stage got, wet only, with the makeup gain
            // applied after down-sampling.
            auto up = reference->oversampling->processSamplesUp (block);
            referenceModel (*reference, up);
            reference->oversampling->processSamplesDown (block);
            block.multiplyBy (reference->makeupGain);
        }

        double worst = 0.0;

        for (int c = 0; c < tc.numChannels; ++c)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                worst = std::max (worst, (double) std::abs (out.getSample (c, i) - expected.getSample (c, i)));

        // The stage's tanh may differ from std::tanh by a few double ulp; in float audio that is
        // at most a step of the last bit.
        EXPECT_LE (worst, 4.0e-7);
    }
}

TEST (TransformerStageSaturator, EightLaneAndFourLaneWideBuildsGiveTheSameBits)
{
    // Where the processor has AVX-512 the wide build's saturator runs eight lanes; the stage's
    // other tests then exercise that form, and this one holds the four-lane form (what
    // processors with AVX2 alone run) to it, bit for bit, over lengths that leave every tail.
    if (! TransformerStage::widestInstructionsAvailable())
        GTEST_SKIP() << "no AVX-512 here: only the four-lane wide build runs";

    auto values = tanhProbeValues();
    values.push_back (std::numeric_limits<double>::quiet_NaN());

    // The full probe set, plus short lengths that end in different tails of the lane loops.
    for (const int length : { (int) values.size(), 1, 3, 7, 13, 64 })
    {
        // Eight lanes first, then the same input with the widest path off; the flag goes back to
        // true before comparing.
        auto eight = values, four = values;
        TransformerStage::tanhInPlace (eight.data(), length, 1.42094);
        TransformerStage::allowWidestInstructions = false;
        TransformerStage::tanhInPlace (four.data(), length, 1.42094);
        TransformerStage::allowWidestInstructions = true;

        // memcmp compares bits, so NaN and signed zeros have to match exactly too.
        ASSERT_EQ (std::memcmp (eight.data(), four.data(), sizeof (double) * (size_t) length), 0) << length;
    }
}

TEST (TransformerStageSaturator, BaselineAndWideBuildsSoundTheSame)
{
    // Where the processor has AVX2 and FMA the stage runs a second build of its loops. Its fused
    // multiply-adds round once where the baseline rounds twice, so the two agree to the last few
    // bits of a double: within four ulp for the saturator, and for the whole stage far inside the
    // last bit of a float sample.
    if (! TransformerStage::wideInstructionsAvailable())
        GTEST_SKIP() << "no AVX2 and FMA here: only the baseline build runs";

    auto values = tanhProbeValues();
    auto wide = values, baseline = values;
    // Same input through the wide build, then the baseline, restoring the wide flag straight
    // after.
    TransformerStage::tanhInPlace (wide.data(), (int) wide.size(), 1.42094);
    TransformerStage::allowWideInstructions = false;
    TransformerStage::tanhInPlace (baseline.data(), (int) baseline.size(), 1.42094);
    TransformerStage::allowWideInstructions = true;

    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_LE (ulpDistance (wide[i], baseline[i]), 4u) << values[i];

    // The saturation meter follows the largest emphasis output of each call, which the wide
    // build's pipeline gathers in pieces; with the block size it reads differently, but never
    // between the builds.
    for (const int numChannels : { 1, 2, 3, 4 })
    {
        for (const int hostBlock : { 700, 1, 9, 64 })
        {
            SCOPED_TRACE (testing::Message() << numChannels << " channels, blocks of " << hostBlock);
            const auto signal = makeNoise (numChannels, 6000, 1.5f, 12);
            // Index 0 holds the wide build's result, index 1 the baseline's.
            juce::AudioBuffer<float> outputs[2];
            float meters[2] {};

            for (const bool allowWide : { true, false })
            {
                TransformerStage::allowWideInstructions = allowWide;
                // The flag is set before the stage is built and run, so each run goes through one
                // build from prepare to the last block.
                auto stage = makeStage (TransformerConfig::output(), 44100.0, 512, numChannels);
                setSteady (*stage, true);
                outputs[allowWide ? 0 : 1] = runInBlocks (*stage, signal, hostBlock);
                meters[allowWide ? 0 : 1] = stage->saturationLevel.load();
            }

            TransformerStage::allowWideInstructions = true;
            double worst = 0.0;

            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < signal.getNumSamples(); ++i)
                    worst = std::max (worst, (double) std::abs (outputs[0].getSample (c, i) - outputs[1].getSample (c, i)));

            // One step of a float at the largest output (about 2) is 2.4e-7.
            EXPECT_LE (worst, 2.4e-7);
            EXPECT_NEAR (meters[0], meters[1], 1.0e-6f);
            EXPECT_GT (meters[1], 0.1f); // the signal drives the saturator
        }
    }
}

TEST (TransformerStageSaturator, EachBuildGivesTheSameBitsWhateverTheBlockSize)
{
    // The wide build runs channel pairs through a pipeline whose ends (the first and last samples
    // of a call, the edges of its tiles) are handled apart; blocks of one sample, of odd lengths
    // and of many tiles reach every one of them. Each sample sees the same operations wherever
    // the block boundaries fall, so the state each call leaves must carry on into the next
    // exactly.
    for (const bool allowWide : { true, false })
    {
        if (allowWide && ! TransformerStage::wideInstructionsAvailable())
            continue;

        TransformerStage::allowWideInstructions = allowWide;

        for (const int numChannels : { 1, 2, 3, 4 })
        {
            const auto signal = makeNoise (numChannels, 6000, 1.5f, 12);
            juce::AudioBuffer<float> reference;

            // 700 comes first and becomes the reference; every other size, from single samples to
            // one just over the prepared 512, must match it bit for bit.
            for (const int hostBlock : { 700, 1, 2, 9, 16, 64, 513 })
            {
                SCOPED_TRACE (testing::Message() << (allowWide ? "wide" : "baseline") << " build, " << numChannels
                                                 << " channels, blocks of " << hostBlock);
                // A fresh stage for each block size, so every run starts from the same prepared
                // state.
                auto stage = makeStage (TransformerConfig::output(), 44100.0, 512, numChannels);
                setSteady (*stage, true);
                const auto out = runInBlocks (*stage, signal, hostBlock);

                if (hostBlock == 700)
                {
                    reference = out;
                    continue;
                }

                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < signal.getNumSamples(); ++i)
                        ASSERT_EQ (out.getSample (c, i), reference.getSample (c, i)) << c << " " << i;
            }
        }
    }

    // Restores the wide flag for the tests that run after this one.
    TransformerStage::allowWideInstructions = true;
}
