/*
 * Runs the compressor processor through gtest cases that pin down its gain computer. The cases
 * cover the static law (a threshold 24 dB below full scale, where 0 dBFS at ratio r settles at
 * 24/r − 24 dB), the attack and release times that depend on ratio and mode, and per-block
 * clamping of raw parameter values. They also cover odd channel counts, empty blocks and the
 * side-chain high-pass filter. Each test builds a fresh Compressor, pushes audio through the
 * TestUtils process helpers, and reads internal state through the probe and the processor's
 * published atomics.
 */
#include "TestUtils.h"

#include <cmath>

using namespace tq4r::test;

namespace
{
// Sample rate for every prepareToPlay here, and for turning milliseconds and hertz into samples.
constexpr double rate = 48000.0;

// A processor set to one ratio, mode and side-chain state, then prepared at 48 kHz; each case gets
// its own, so no state carries over between cases.
struct Compressor
{
    TQ4RAudioProcessor p;
    // Built from p, so it must stay declared after p: members are constructed in declaration
    // order.
    TQ4RProcessorProbe probe { p };

    explicit Compressor (float ratio, bool modeB = false, bool sideChain = false, int blockSize = 512)
    {
        setParam (p, "COMPRESS_RATIO", ratio);
        setParam (p, "MODE", modeB ? 1.0f : 0.0f);
        setParam (p, "SIDE_CHAIN", sideChain ? 1.0f : 0.0f);
        p.prepareToPlay (rate, blockSize);
    }

    int latency() const { return p.getLatencySamples(); }
    // Samples a value takes to reach the detector, which is how far the tests must run before a
    // new input shows in the envelope.
    int inputLatency() { return probe.inputStage().latencySamples; }
};

// One-pole smoothing coefficient for a time constant: 1 − e^(−1/(ms·rate/1000)). For 20 ms, that
// is 960 samples and about 0.00104 per step.
float coefficientFor (double ms)
{
    return (float) (1.0 - std::exp (-1.0 / (ms / 1000.0 * rate)));
}

// Largest absolute sample in the last tailLength samples of a channel, taken after the envelope
// has settled.
float peakOfTail (const juce::AudioBuffer<float>& buffer, int channel, int tailLength)
{
    return buffer.getMagnitude (channel, buffer.getNumSamples() - tailLength, tailLength);
}
} // namespace

// Worked cases: −12 dBFS is 12 dB over, so 2:1 leaves 6 dB over and the reduction is −6. 0 dBFS at
// 8:1 gives 24/8 − 24 = −21, while the meter stops at −18. At 1.1:1 the reduction is −24·0.1/1.1 ≈
// −2.18. And 0.0625 is below the threshold.
TEST (GainComputer, SettlesWhereTheStaticLawSays)
{
    struct Case { float magnitude; float ratio; float envelopeDb; float meterDb; };
    const Case cases[] = {
        { 0.2512f, 2.0f, -6.0f, -6.0f },   // -12 dBFS: 12 dB over, 2:1
        { 1.0f, 8.0f, -21.0f, -18.0f },    // 0 dBFS: 24 dB over, 8:1; the meter stops at -18
        { 1.0f, 1.1f, -24.0f / 1.1f * 0.1f, -24.0f / 1.1f * 0.1f },
        { 0.0625f, 4.0f, 0.0f, 0.0f },     // -24.1 dBFS: below the threshold
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.magnitude << " at " << c.ratio);
        Compressor comp (c.ratio);

        // A square wave: the detector sees the same magnitude on every sample.
        const auto out = process (comp.p, 2, (int) (3.0 * rate), 512,
                                  [&] (int, int i) { return (i / 100) % 2 == 0 ? c.magnitude : -c.magnitude; });

        // The envelope holds the full reduction; the probe's meter and the published
        // gainReductionDb hold the possibly clamped reading.
        EXPECT_NEAR (comp.probe.envelopeDb(), c.envelopeDb, 0.01f);
        EXPECT_NEAR (comp.probe.grMeterDb(), c.meterDb, 0.01f);
        EXPECT_NEAR (comp.p.gainReductionDb.load(), c.meterDb, 0.01f);

        // Settled output is the input magnitude times the envelope's gain; for the 8:1 case that
        // is 10^(−21/20) ≈ 0.089 on both channels.
        const float expectedOut = c.magnitude * juce::Decibels::decibelsToGain (c.envelopeDb);
        EXPECT_NEAR (peakOfTail (out, 0, 1000), expectedOut, 2.0e-4f);
        EXPECT_NEAR (peakOfTail (out, 1, 1000), expectedOut, 2.0e-4f);
    }
}

// Same ratio and peak as the square wave: the test expects the sine to settle somewhere between
// −0.5 and −6 dB, so not as deep as the square.
TEST (GainComputer, SineSettlesShallowerThanSquare)
{
    Compressor square (2.0f), sine (2.0f);
    processConstant (square.p, 0.2512f, (int) (2.0 * rate));
    process (sine.p, 2, (int) (2.0 * rate), 512,
             [] (int, int i) { return 0.2512f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / rate); });

    EXPECT_NEAR (square.probe.envelopeDb(), -6.0f, 0.01f);
    EXPECT_LT (sine.probe.envelopeDb(), -0.5f);
    EXPECT_GT (sine.probe.envelopeDb(), -6.0f);
}

TEST (GainComputer, NeverReducesBelowThreshold)
{
    Compressor comp (8.0f, true);
    // Peak just under the threshold; the per-channel phase offset c makes the two channels differ.
    const float peak = juce::Decibels::decibelsToGain (-24.01f);
    float deepest = 0.0f;

    for (int block = 0; block < 200; ++block)
    {
        process (comp.p, 2, 256, 256, [&] (int c, int i) { return peak * (float) std::sin (0.05 * (i + 256 * block) + c); });
        // Running minimum over 200 blocks of 256 samples; any dip below zero fails the test.
        deepest = std::min (deepest, comp.probe.envelopeDb());
    }

    EXPECT_EQ (deepest, 0.0f);
}

TEST (GainComputer, RatioIsClampedPerBlock)
{
    Compressor comp (4.0f);
    // Stores into the raw atomic directly, so the processor sees values outside the parameter's
    // range.
    auto* raw = comp.p.apvts.getRawParameterValue ("COMPRESS_RATIO");

    struct Case { float raw; float used; };
    // Each block clamps the ratio to 1.1…8: 0.5 and −3 become 1.1, 20 becomes 8, and 5.5 passes
    // unchanged.
    for (const auto& c : { Case { 0.5f, 1.1f }, Case { -3.0f, 1.1f }, Case { 20.0f, 8.0f }, Case { 5.5f, 5.5f } })
    {
        raw->store (c.raw);
        processConstant (comp.p, 0.0f, 16);
        EXPECT_FLOAT_EQ (comp.probe.ratio(), c.used) << c.raw;
    }

    // Refreshed also for an empty block.
    raw->store (30.0f);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    comp.p.processBlock (empty, midi);
    EXPECT_FLOAT_EQ (comp.probe.ratio(), 8.0f);
}

TEST (GainComputer, AttackAndReleaseFollowRatioAndCharacter)
{
    struct Case { bool modeB; float ratio; double attackMs; double releaseMs; };
    const Case cases[] = {
        { false, 1.1f, 20.0, 280.0 },
        { false, 8.0f, 140.0, 650.0 },
        { false, 4.55f, 80.0, 465.0 },
        { true, 1.1f, 70.0, 100.0 },
        { true, 8.0f, 2.0, 30.0 },
        { true, 4.55f, 36.0, 65.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.modeB ? "B " : "A ") << c.ratio);
        // Block size 1, so the probe can read the envelope after every sample.
        Compressor comp (c.ratio, c.modeB, false, 1);

        // Let silence run through the stages' delay lines, then one loud sample reaches the detector.
        processConstant (comp.p, 1.0f, comp.inputLatency(), 1);
        ASSERT_EQ (comp.probe.envelopeDb(), 0.0f);
        processConstant (comp.p, 1.0f, 1, 1);

        // Gain the law asks for at 0 dBFS; at 8:1 this is −21 dB. From 0, one attack step covers
        // target × coefficient.
        const float target = 24.0f / c.ratio - 24.0f;
        // At the mid ratio 4.55 the expected times (80/465 ms in mode A, 36/65 ms in mode B) lie
        // halfway between the end values, as a linear spread over ratio would give.
        EXPECT_NEAR (comp.probe.envelopeDb(), target * coefficientFor (c.attackMs), 1.0e-4f);

        // Release: once silence reaches the detector, one step from a known envelope.
        processConstant (comp.p, 0.0f, comp.inputLatency(), 1);
        comp.probe.envelopeDb() = -10.0f;
        processConstant (comp.p, 0.0f, 1, 1);
        EXPECT_NEAR (comp.probe.envelopeDb(), -10.0f + 10.0f * coefficientFor (c.releaseMs), 1.0e-4f);
    }
}

TEST (GainComputer, RecoversWithTheReleaseTimeConstant)
{
    struct Case { bool modeB; double releaseMs; };

    for (const auto& c : { Case { true, 30.0 }, Case { false, 650.0 } })
    {
        Compressor comp (8.0f, c.modeB);
        processConstant (comp.p, 1.0f, (int) (3.0 * rate));
        ASSERT_NEAR (comp.probe.envelopeDb(), -21.0f, 0.05f);

        // Flush the loud samples still in the input stage's delay line, then one time constant.
        processConstant (comp.p, 0.0f, comp.inputLatency(), 1);
        const float start = comp.probe.envelopeDb();
        // One release time constant in samples: 30 ms is 1440, and 650 ms is 31200. Exponential
        // recovery leaves e^−1 ≈ 0.368 of the starting reduction.
        processConstant (comp.p, 0.0f, (int) std::lround (c.releaseMs / 1000.0 * rate), 64);
        EXPECT_NEAR (comp.probe.envelopeDb() / start, std::exp (-1.0), 0.01) << c.releaseMs;
    }
}

TEST (GainComputer, OneChannelBlockUsesItForBothSides)
{
    Compressor comp (8.0f);
    // The trailing 1 makes a one-channel buffer. The right side must read that same channel, so
    // both input meters match.
    const auto out = processConstant (comp.p, 1.0f, (int) (2.0 * rate), 512, 1);
    EXPECT_NEAR (comp.probe.envelopeDb(), -21.0f, 0.02f);
    EXPECT_NEAR (peakOfTail (out, 0, 512), juce::Decibels::decibelsToGain (-21.0f), 1.0e-3f);
    EXPECT_NEAR (comp.p.inputLevelRightDb.load(), comp.p.inputLevelLeftDb.load(), 1.0e-6f);
}

TEST (GainComputer, ChannelsBeyondTheSecondAreNotScaled)
{
    Compressor comp (8.0f);
    // Channels 0 and 1 at full scale drive the reduction; channel 2 carries a quiet sine that must
    // come out unchanged.
    const auto out = process (comp.p, 3, (int) rate, 512, [] (int c, int i) { return c < 2 ? 1.0f : 0.5f * (float) std::sin (0.01 * i); });

    EXPECT_NEAR (comp.probe.envelopeDb(), -21.0f, 0.1f);

    // The stages were prepared for the stereo bus: a third channel passes both untouched.
    for (int i = 0; i < out.getNumSamples(); i += 97)
        EXPECT_EQ (out.getSample (2, i), 0.5f * (float) std::sin (0.01 * i)) << i;
}

TEST (GainComputer, SideChainFilterSparesLowBassButNotTheAudio)
{
    const float amplitude = 1.0f;
    // A 40 Hz tone lies below the side-chain filter's 160 Hz corner.
    auto bass = [&] (int, int i) { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 40.0 * i / rate); };

    Compressor off (8.0f, true, false), on (8.0f, true, true);
    const auto outOff = process (off.p, 2, (int) (2.0 * rate), 512, bass);
    const auto outOn = process (on.p, 2, (int) (2.0 * rate), 512, bass);

    EXPECT_LT (off.probe.envelopeDb(), -12.0f);
    // With the filter on, the reduction must be less than a quarter of the unfiltered one.
    EXPECT_GT (on.probe.envelopeDb(), off.probe.envelopeDb() / 4.0f);

    // The tone itself leaves at full level: only the detector was filtered.
    const int tail = 4800;
    const float rmsIn = amplitude / std::sqrt (2.0f);
    const float expectedOn = rmsIn * juce::Decibels::decibelsToGain (on.probe.envelopeDb());
    EXPECT_NEAR (outOn.getRMSLevel (0, outOn.getNumSamples() - tail, tail), expectedOn, 0.05f * rmsIn);
    EXPECT_GT (outOn.getRMSLevel (0, outOn.getNumSamples() - tail, tail), 0.6f * rmsIn);
}

TEST (GainComputer, SideChainFiltersKeepTheirStateWhileOff)
{
    // Two identical runs, one of which switches the side chain off for a while: the filters
    // must come back exactly where they were left. Their state shows in the response to zero.
    Compressor paused (8.0f, true, true), reference (8.0f, true, true);
    processConstant (paused.p, 0.5f, 4096);
    processConstant (reference.p, 0.5f, 4096);

    // While the side chain is off, the paused processor gets a louder block that the reference
    // never sees.
    setParam (paused.p, "SIDE_CHAIN", 0.0f);
    processConstant (paused.p, 0.9f, 4096);

    // Feeding zero exposes each filter's stored state. It must be nonzero, which shows the filter
    // is not at rest, and bit-identical to the reference, which shows the off block never ran
    // through the filter.
    const float pausedOut = paused.probe.sideChainFilterL().processSample (0.0f);
    EXPECT_NE (pausedOut, 0.0f);
    EXPECT_EQ (pausedOut, reference.probe.sideChainFilterL().processSample (0.0f));
    EXPECT_EQ (paused.probe.sideChainFilterR().processSample (0.0f), reference.probe.sideChainFilterR().processSample (0.0f));
}

TEST (GainComputer, EmptyBlocksChangeNothing)
{
    Compressor comp (8.0f);
    processConstant (comp.p, 1.0f, 20000);
    const float envelope = comp.probe.envelopeDb();
    const float meter = comp.probe.grMeterDb();
    ASSERT_LT (envelope, -5.0f);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noSamples (2, 0);
    comp.p.processBlock (noSamples, midi);
    // Both a zero-sample block and a zero-channel block must leave the envelope, the meter and the
    // published value as they were.
    juce::AudioBuffer<float> noChannels (0, 256);
    comp.p.processBlock (noChannels, midi);

    EXPECT_EQ (comp.probe.envelopeDb(), envelope);
    EXPECT_EQ (comp.probe.grMeterDb(), meter);
    EXPECT_EQ (comp.p.gainReductionDb.load(), meter);
}

TEST (GainComputer, PrepareStartsFromRest)
{
    Compressor comp (8.0f, false, true);
    process (comp.p, 2, 20000, 512, [] (int, int i) { return (i / 10) % 2 == 0 ? 1.0f : -1.0f; });
    ASSERT_LT (comp.probe.envelopeDb(), -5.0f);

    // Preparing again must clear the envelope, the meter and both filters' memory, even after the
    // side chain has been driven hard.
    comp.p.prepareToPlay (rate, 512);
    EXPECT_EQ (comp.probe.envelopeDb(), 0.0f);
    EXPECT_EQ (comp.probe.grMeterDb(), 0.0f);
    EXPECT_EQ (comp.probe.sideChainFilterL().coefficients, comp.probe.sideChainFilterR().coefficients);

    // 160 Hz Butterworth high-pass, designed in single precision.
    const float n = std::tan (juce::MathConstants<float>::pi * 160.0f / (float) rate);
    const float c = 1.0f / (1.0f + juce::MathConstants<float>::sqrt2 * n + n * n);
    const auto* coeffs = comp.probe.sideChainFilterL().coefficients->getRawCoefficients();
    EXPECT_NEAR (coeffs[0], c, 1.0e-6f);
    EXPECT_NEAR (coeffs[1], -2.0f * c, 1.0e-6f);
    EXPECT_NEAR (coeffs[2], c, 1.0e-6f);
    EXPECT_NEAR (coeffs[3], 2.0f * c * (n * n - 1.0f), 1.0e-6f);
    EXPECT_NEAR (coeffs[4], c * (1.0f - juce::MathConstants<float>::sqrt2 * n + n * n), 1.0e-6f);

    // Both filters start from rest: zero in gives zero out.
    EXPECT_EQ (comp.probe.sideChainFilterL().processSample (0.0f), 0.0f);
    EXPECT_EQ (comp.probe.sideChainFilterR().processSample (0.0f), 0.0f);
}

TEST (GainComputer, NonFiniteInputDoesNotPoisonTheEnvelope)
{
    // A 2.4 kHz square wave at full scale, which the side-chain filter passes.
    auto square = [] (int, int i) { return (i / 10) % 2 == 0 ? 1.0f : -1.0f; };

    for (bool sideChain : { false, true })
        for (float bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN() })
        {
            SCOPED_TRACE (testing::Message() << "side chain " << sideChain << " sample " << bad);
            Compressor comp (8.0f, true, sideChain), reference (8.0f, true, sideChain);

            for (auto* c : { &comp, &reference })
                process (c->p, 2, 4800, 512, square);

            // The reference gets seven zeros in place of the seven non-finite samples; after a
            // second of the square wave, both envelopes must agree within 0.01 dB.
            processConstant (comp.p, bad, 7);
            processConstant (reference.p, 0.0f, 7);

            // Once finite audio returns, the envelope follows the same law as if nothing had happened.
            process (comp.p, 2, (int) rate, 512, square);
            process (reference.p, 2, (int) rate, 512, square);
            EXPECT_TRUE (std::isfinite (comp.probe.envelopeDb()));
            EXPECT_LT (reference.probe.envelopeDb(), -15.0f);
            EXPECT_NEAR (comp.probe.envelopeDb(), reference.probe.envelopeDb(), 0.01f);
            EXPECT_NEAR (comp.p.gainReductionDb.load(), reference.p.gainReductionDb.load(), 0.01f);
        }
}

TEST (GainComputer, ParameterValuesThatAreNotNumbersCountAsNeutral)
{
    Compressor comp (8.0f, true);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // NaN stored raw must fall back to neutral values: ratio 1.1, mode A and 0 dB output gain.
    for (auto* id : { "COMPRESS_RATIO", "MODE", "OUTPUT_GAIN" })
        comp.p.apvts.getRawParameterValue (id)->store (nan);

    const auto out = processConstant (comp.p, 1.0f, 4096);
    EXPECT_FLOAT_EQ (comp.probe.ratio(), 1.1f);
    EXPECT_EQ (comp.probe.modeB(), 0);
    EXPECT_FLOAT_EQ (comp.probe.outputGainDb(), 0.0f);
    EXPECT_TRUE (std::isfinite (comp.probe.envelopeDb()));
    EXPECT_TRUE (std::isfinite (out.getSample (0, 4095)));

    // Sane values again: the law holds as before.
    setParam (comp.p, "COMPRESS_RATIO", 8.0f);
    setParam (comp.p, "MODE", 1.0f);
    setParam (comp.p, "OUTPUT_GAIN", 0.0f);
    processConstant (comp.p, 1.0f, (int) rate);
    EXPECT_NEAR (comp.probe.envelopeDb(), -21.0f, 0.05f);
}

TEST (GainComputer, ModeReadsLikeATruncatedIndex)
{
    Compressor comp (4.0f);
    auto* raw = comp.p.apvts.getRawParameterValue ("MODE");

    struct Case { float raw; int modeB; };
    // Only a value that truncates to exactly 1 selects mode B: 0.99 gives 0, 1.7 gives 1, 2.0
    // gives 0, and negative or huge values also give 0.
    for (const auto& c : { Case { 0.0f, 0 }, Case { 0.99f, 0 }, Case { 1.0f, 1 }, Case { 1.7f, 1 }, Case { 2.0f, 0 },
                           Case { -0.5f, 0 }, Case { 1.0e30f, 0 } })
    {
        raw->store (c.raw);
        processConstant (comp.p, 0.0f, 8);
        EXPECT_EQ (comp.probe.modeB(), c.modeB) << c.raw;
    }
}
