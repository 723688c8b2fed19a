/*
 * Runs the processor on generated sine and noise blocks and checks the whole chain end to end: the
 * delay added by the two transformer stages, input and output gain, the compressor's gain
 * reduction, and the automatic level's make-up. It also checks behaviour with zero to three
 * channels, latency reporting and the meter values published as atomics. Signal builds blocks from
 * an absolute stream position, and run feeds them block by block while advancing a position the
 * caller keeps, so successive calls continue one stream. TQ4RProcessorProbe gives the tests read
 * access to the stage and automatic-level state that processBlock updates.
 */
#include "TestUtils.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Sets a parameter from its plain value through the host's normalised path; an unknown ID fails
// the test and returns before the pointer is used.
void setParameter (TQ4RAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** A processor with every setting neutral (the defaults), prepared for stereo. */
std::unique_ptr<TQ4RAudioProcessor> makeProcessor (double rate, int blockSize)
{
    auto processor = std::make_unique<TQ4RAudioProcessor>();
    // The block size given here is the announced one, which the automatic-level coefficient is
    // derived from; an unprepared processor still has that coefficient at 0.
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

/** Fills samples [start, start + n) of a stream: a sine or uniform noise, the same on request. */
struct Signal
{
    // kind chooses the waveform; frequencyHz is unused for noise, and amplitude is the peak for
    // both.
    enum class Kind { sine, noise } kind = Kind::sine;
    double rate = 48000.0;
    double frequencyHz = 1000.0;
    double amplitude = 0.1;
    unsigned seed = 1;

    juce::AudioBuffer<float> block (int numChannels, int start, int n) const
    {
        juce::AudioBuffer<float> buffer (numChannels, n);
        // Seeding with seed plus start makes a given block reproducible, but noise generated from
        // different start points is not one continuous stream; one generator serves all channels,
        // so noise channels differ.
        std::mt19937 rng (seed + (unsigned) start);
        std::uniform_real_distribution<float> dist (-(float) amplitude, (float) amplitude);

        // Sine phase comes from the absolute index start + i, so consecutive blocks join without a
        // jump and every channel carries the same sine.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, kind == Kind::sine ? (float) (amplitude * std::sin (twoPi * frequencyHz * (start + i) / rate))
                                                           : dist (rng));

        return buffer;
    }
};

/** Runs `blocks` host blocks of `n` samples of `signal` and returns the last output block. */
juce::AudioBuffer<float> run (TQ4RAudioProcessor& processor, const Signal& signal, int numChannels, int n, int blocks,
                              int& position, const std::function<void (const juce::AudioBuffer<float>&)>& afterEach = {})
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer;

    for (int b = 0; b < blocks; ++b)
    {
        // Each block is generated afresh at the current position and processed in place, and
        // afterEach sees the processed block; with zero blocks the returned buffer is empty.
        buffer = signal.block (numChannels, position, n);
        processor.processBlock (buffer, midi);
        position += n;

        if (afterEach)
            afterEach (buffer);
    }

    return buffer;
}

int totalLatency (TQ4RAudioProcessor& processor)
{
    TQ4RProcessorProbe probe { processor };
    // The latency expected from the two stages: their reported sample counts added together.
    return probe.inputStage().latencySamples + probe.outputStage().latencySamples;
}

/** Counts the processor's change notifications that say the latency changed. */
struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only latency changes count; other change notifications are ignored.
        if (details.latencyChanged)
            ++latencyChanges;
    }

    int latencyChanges = 0;
};
} // namespace

//==============================================================================

TEST (ProcessingChain, NeutralSettingsBelowThresholdGiveTheInputDelayedByBothStages)
{
    // announced is the block size given to prepareToPlay, and hostBlock is the size actually
    // delivered, which may be smaller and may not divide the stream evenly.
    struct Case { double rate; int announced; int hostBlock; };

    for (const auto& tc : { Case { 44100.0, 512, 512 }, Case { 48000.0, 64, 37 }, Case { 96000.0, 2048, 2048 } })
    {
        SCOPED_TRACE (tc.rate);
        auto processor = makeProcessor (tc.rate, tc.announced);
        const int latency = processor->getLatencySamples();
        ASSERT_GT (latency, 0);

        // Peaks stay at or below -24 dBFS (0.0631), so the gain computer never acts.
        Signal noise { Signal::Kind::noise, tc.rate, 0.0, 0.063, 99 };
        // 6000 samples in 37-sample blocks end on a 6-sample block, so a short final block is
        // exercised.
        const int length = 6000;
        const auto input = noise.block (2, 0, length);
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;

        for (int pos = 0; pos < length; pos += tc.hostBlock)
        {
            // A view over output at offset pos, so the full stream is processed in place.
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, std::min (tc.hostBlock, length - pos));
            processor->processBlock (view, midi);
        }

        // Exact equality: the chain must add a pure delay of the reported latency, with zeros
        // before the first delayed sample and no change in gain.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (output.getSample (c, i), i < latency ? 0.0f : input.getSample (c, i - latency)) << c << " " << i;
    }
}

TEST (ProcessingChain, UnpreparedProcessorPassesAudioUnchanged)
{
    TQ4RAudioProcessor processor;
    TQ4RProcessorProbe probe { processor };
    // Before prepareToPlay the automatic-level coefficient is still 0.
    EXPECT_EQ (probe.autoGainCoeff(), 0.0f);

    // Below the threshold with neutral settings, so nothing but the stages could change it.
    Signal sine { Signal::Kind::sine, 44100.0, 440.0, 0.06 };
    const auto input = sine.block (2, 0, 512);
    auto buffer = input;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    // Unprepared, processBlock must leave every sample bit-identical.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));

    EXPECT_EQ (probe.autoGainDb(), 0.0f);
}

TEST (ProcessingChain, InputGainRaisesTheInputMeter)
{
    auto processor = makeProcessor (48000.0, 512);
    setParameter (*processor, "INPUT_GAIN", 6.0f);

    // -20 dBFS RMS: a peak of 0.1 * sqrt 2.
    Signal sine { Signal::Kind::sine, 48000.0, 997.0, 0.1 * std::sqrt (2.0) };
    int position = 0;
    run (*processor, sine, 2, 512, 20, position);

    // The input meter should read -20 dBFS RMS plus 6 dB of input gain once the 20 blocks have let
    // it settle.
    EXPECT_NEAR (processor->inputLevelLeftDb.load(), -14.0f, 0.05f);
    EXPECT_NEAR (processor->inputLevelRightDb.load(), -14.0f, 0.05f);
}

TEST (ProcessingChain, AutomaticLevelCoefficientFollowsTheAnnouncedBlock)
{
    struct Case { double rate; int block; float expected; float tolerance; };

    // The expected coefficients match 1 - exp(-block / (rate * 0.3)): 512 samples at 48 kHz give 1
    // - exp(-0.03556) = 0.03493, and 64 give 0.004435. A block size of zero or less gives 1.
    for (const auto& tc : { Case { 48000.0, 512, 0.03493f, 1.0e-5f }, Case { 48000.0, 64, 0.004435f, 1.0e-6f },
                            Case { 44100.0, 0, 1.0f, 0.0f }, Case { 44100.0, -4, 1.0f, 0.0f } })
    {
        SCOPED_TRACE (tc.block);
        auto processor = makeProcessor (tc.rate, tc.block);
        TQ4RProcessorProbe probe { *processor };
        EXPECT_NEAR (probe.autoGainCoeff(), tc.expected, tc.tolerance);
    }
}

TEST (ProcessingChain, AutomaticLevelMakesUpWhatTheCompressorTakes)
{
    auto processor = makeProcessor (48000.0, 512);
    TQ4RProcessorProbe probe { *processor };
    // A ratio of 4 on a sine peaking at 0.5 compresses clearly, so the automatic level has a loss
    // to make up.
    setParameter (*processor, "COMPRESS_RATIO", 4.0f);
    setParameter (*processor, "AUTO_GAIN", 1.0f);

    Signal loud { Signal::Kind::sine, 48000.0, 1000.0, 0.5 };
    int position = 0;
    float highest = -100.0f;
    // highest records the peak make-up over 600 blocks, about 6.4 s, to check that it never
    // overshoots the settled value by more than 0.2 dB.
    run (*processor, loud, 2, 512, 600, position, [&] (const auto&) { highest = std::max (highest, probe.autoGainDb()); });

    EXPECT_LT (processor->gainReductionDb.load(), -3.0f);
    EXPECT_GT (probe.autoGainDb(), 3.0f);
    // The make-up equals the averaged input level minus the averaged output level.
    EXPECT_NEAR (probe.autoGainDb(), probe.avgInputLevelDb() - probe.avgOutputLevelDb(), 0.01f);
    EXPECT_LE (highest, probe.autoGainDb() + 0.2f);

    // What leaves is about as loud as what entered the gain computer.
    EXPECT_NEAR (processor->outputLevelLeftDb.load(), processor->inputLevelLeftDb.load(), 0.3f);

    // Quiet input: the averages freeze and the make-up decays toward 0 dB with 0.3 s per block.
    Signal quiet { Signal::Kind::sine, 48000.0, 1000.0, 0.01 };
    run (*processor, quiet, 2, 512, 2, position); // lets the delayed loud tail leave the stages

    const float avgIn = probe.avgInputLevelDb();
    const float avgOut = probe.avgOutputLevelDb();
    const float start = probe.autoGainDb();
    const int blocks = 56; // 0.597 s

    run (*processor, quiet, 2, 512, blocks, position);

    // Exact equality shows the averages are frozen, not merely slowed.
    EXPECT_EQ (probe.avgInputLevelDb(), avgIn);
    EXPECT_EQ (probe.avgOutputLevelDb(), avgOut);
    // 56 blocks of 512 at 48 kHz give a decay factor of exp(-1.991), about 0.137 of the starting
    // make-up, checked to within 1 percent.
    EXPECT_NEAR (probe.autoGainDb(), start * std::exp (-blocks * 512.0 / 48000.0 / 0.3), 0.01f * start);
}

TEST (ProcessingChain, AutomaticLevelNeverExceedsEighteenDecibels)
{
    auto processor = makeProcessor (48000.0, 512);
    TQ4RProcessorProbe probe { *processor };
    setParameter (*processor, "COMPRESS_RATIO", 8.0f);
    setParameter (*processor, "INPUT_GAIN", 12.0f);
    setParameter (*processor, "AUTO_GAIN", 1.0f);

    Signal veryLoud { Signal::Kind::sine, 48000.0, 200.0, 1.0 };
    int position = 0;
    float highest = -100.0f;
    run (*processor, veryLoud, 2, 512, 800, position, [&] (const auto&) { highest = std::max (highest, probe.autoGainDb()); });

    // The measured difference exceeds 18 dB, so only a cap explains highest staying at or below 18
    // while the final value sits just under it.
    EXPECT_GT (probe.avgInputLevelDb() - probe.avgOutputLevelDb(), 18.0f);
    EXPECT_LE (highest, 18.0f);
    EXPECT_GT (probe.autoGainDb(), 17.9f);
}

TEST (ProcessingChain, OutputGainAddsEighteenDecibelsUnlessTheAutomaticLevelIsOn)
{
    // Peaks of 0.05 stay below -24 dBFS, so with the automatic level off the compressor stays idle
    // and only the output gain separates the two processors.
    Signal quiet { Signal::Kind::noise, 44100.0, 0.0, 0.05, 5 };
    // The loud sine makes the automatic level produce make-up, so the test checks that the output
    // gain is ignored while make-up is active.
    Signal loud { Signal::Kind::sine, 44100.0, 300.0, 0.6 };
    // About 7.943 as a linear factor.
    const float eighteen = juce::Decibels::decibelsToGain (18.0f);

    for (const bool autoOn : { false, true })
    {
        SCOPED_TRACE (autoOn ? "automatic level on" : "automatic level off");
        auto plain = makeProcessor (44100.0, 256);
        auto boosted = makeProcessor (44100.0, 256);
        setParameter (*boosted, "OUTPUT_GAIN", 18.0f);

        for (auto* p : { plain.get(), boosted.get() })
        {
            setParameter (*p, "AUTO_GAIN", autoOn ? 1.0f : 0.0f);
            setParameter (*p, "COMPRESS_RATIO", 3.0f);
        }

        const auto& signal = autoOn ? loud : quiet;
        // Separate positions keep both processors at the same point in the stream.
        int pa = 0, pb = 0;

        for (int b = 0; b < 40; ++b)
        {
            const auto a = run (*plain, signal, 2, 256, 1, pa);
            const auto o = run (*boosted, signal, 2, 256, 1, pb);

            // With the automatic level off, every sample is the plain output times the 18 dB
            // factor, bit for bit; with it on, the outputs match exactly, so the output gain has
            // no effect.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ (o.getSample (c, i), autoOn ? a.getSample (c, i) : a.getSample (c, i) * eighteen) << b << " " << i;
        }

        // Off: the output meter rises by the full 18 dB. On: make-up above 0.5 dB confirms that
        // the automatic level was really working.
        if (! autoOn)
            EXPECT_NEAR (boosted->outputLevelLeftDb.load() - plain->outputLevelLeftDb.load(), 18.0f, 0.01f);
        else
            EXPECT_GT (TQ4RProcessorProbe { *boosted }.autoGainDb(), 0.5f);
    }
}

TEST (ProcessingChain, ChannelCounts)
{
    // Each case runs one block of C channels after ten stereo blocks, next to a stereo twin with the
    // same settings and history that gets channel 0 (and 1) of the same block.
    for (const int numChannels : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (numChannels);
        // The processor under test and its stereo twin, both given the same settings.
        std::unique_ptr<TQ4RAudioProcessor> processors[] = { makeProcessor (48000.0, 512), makeProcessor (48000.0, 512) };

        for (auto& p : processors)
        {
            setParameter (*p, "INPUT_XFMR", 1.0f);
            setParameter (*p, "COMPRESS_RATIO", 4.0f);
            setParameter (*p, "INPUT_GAIN", 3.0f);
            setParameter (*p, "OUTPUT_GAIN", 6.0f);
        }

        auto& processor = *processors[0];
        auto& twin = *processors[1];
        TQ4RProcessorProbe probe { processor };

        Signal loud { Signal::Kind::sine, 48000.0, 150.0, 0.7 };
        int position = 0, twinPosition = 0;
        // Ten stereo blocks give both processors the same history, with compression and input
        // saturation active.
        run (processor, loud, 2, 512, 10, position);
        run (twin, loud, 2, 512, 10, twinPosition);

        const float inLeft = processor.inputLevelLeftDb, outLeft = processor.outputLevelLeftDb;
        const float reduction = processor.gainReductionDb, envelope = probe.envelopeDb();
        const float avgIn = probe.avgInputLevelDb(), autoGain = probe.autoGainDb();
        const float saturation = processor.inputSaturationLevel;
        // These preconditions make the later equalities meaningful: saturation is above 0 and the
        // reduction exceeds 1 dB.
        ASSERT_GT (saturation, 0.0f);
        ASSERT_LT (reduction, -1.0f);

        const auto input = loud.block (numChannels, position, 512);
        auto buffer = input;
        // The twin's stereo block starts at the same position, and the sine is the same on every
        // channel, so its channels 0 and 1 equal the test block's.
        auto twinBuffer = loud.block (2, position, 512);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        twin.processBlock (twinBuffer, midi);

        if (numChannels == 0)
        {
            // Nothing to measure or compress, yet both stages ran: the input meter released.
            EXPECT_EQ (processor.inputLevelLeftDb.load(), inLeft);
            EXPECT_EQ (processor.outputLevelLeftDb.load(), outLeft);
            EXPECT_EQ (processor.gainReductionDb.load(), reduction);
            EXPECT_EQ (probe.envelopeDb(), envelope);
            EXPECT_EQ (probe.avgInputLevelDb(), avgIn);
            EXPECT_EQ (probe.autoGainDb(), autoGain);
            // The input saturation level decays with a 0.2 s time constant: one 512-sample block
            // at 48 kHz multiplies it by exp(-0.0533), about 0.948.
            EXPECT_NEAR (processor.inputSaturationLevel.load(), saturation * std::exp (-512.0 / 48000.0 / 0.2), 1.0e-6);
        }
        else
        {
            // With one channel only channel 0 is compared; with two or three, channels 0 and 1
            // must equal the twin's bit for bit.
            for (int c = 0; c < std::min (numChannels, 2); ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (buffer.getSample (c, i), twinBuffer.getSample (c, i)) << c << " " << i;

            EXPECT_EQ (processor.inputLevelLeftDb.load(), twin.inputLevelLeftDb.load());
            // The output meter holds exactly this block's level for channel 0, not a smoothed
            // value.
            EXPECT_EQ (processor.outputLevelLeftDb.load(), TQ4RAudioProcessor::channelLevelDb (buffer, 0));
            EXPECT_EQ (processor.gainReductionDb.load(), twin.gainReductionDb.load());
            EXPECT_LT (processor.gainReductionDb.load(), -1.0f);
        }

        if (numChannels < 2)
        {
            // With fewer than two channels the right meters copy the left ones.
            EXPECT_EQ (processor.inputLevelRightDb.load(), processor.inputLevelLeftDb.load());
            EXPECT_EQ (processor.outputLevelRightDb.load(), processor.outputLevelLeftDb.load());
        }
        else
        {
            EXPECT_EQ (processor.inputLevelRightDb.load(), twin.inputLevelRightDb.load());
            EXPECT_EQ (processor.outputLevelRightDb.load(), TQ4RAudioProcessor::channelLevelDb (buffer, 1));
        }

        if (numChannels == 3)
        {
            // Only the input and output gains reach a third channel: no stage, no compression.
            const float gIn = juce::Decibels::decibelsToGain (3.0f);
            const float gOut = juce::Decibels::decibelsToGain (6.0f);

            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (2, i), input.getSample (2, i) * gIn * gOut) << i;
        }
    }
}

TEST (ProcessingChain, BlockLevelsCoverEveryChannel)
{
    // Loud on the third channel only: the gain computer hears nothing, the automatic level learns.
    auto processor = makeProcessor (48000.0, 512);
    TQ4RProcessorProbe probe { *processor };
    juce::AudioBuffer<float> buffer (3, 512);
    juce::MidiBuffer midi;

    for (int b = 0; b < 5; ++b)
    {
        buffer.clear();

        // Only channel 2 carries a sine, peaking at 0.5 at 500 Hz and continuing across the five
        // blocks; channels 0 and 1 are cleared to silence.
        for (int i = 0; i < 512; ++i)
            buffer.setSample (2, i, 0.5f * (float) std::sin (twoPi * 500.0 * (b * 512 + i) / 48000.0));

        processor->processBlock (buffer, midi);
    }

    // An envelope of exactly 0 dB shows the gain computer ignored channel 2, while the averages
    // rise above -60 dB and stay equal because nothing was compressed.
    EXPECT_EQ (probe.envelopeDb(), 0.0f);
    EXPECT_GT (probe.avgInputLevelDb(), -60.0f);
    EXPECT_EQ (probe.avgInputLevelDb(), probe.avgOutputLevelDb());
}

TEST (ProcessingChain, LatencyIsTheSumOfBothStagesWhateverTheSwitches)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        TQ4RAudioProcessor processor;
        LatencyListener listener;
        // Attached before the first prepare, so that prepare's latency notification is counted.
        processor.addListener (&listener);

        processor.prepareToPlay (rate, 512);
        const int latency = processor.getLatencySamples();
        EXPECT_EQ (latency, totalLatency (processor));
        EXPECT_GT (latency, 0);
        // Exactly one latency notification for the first prepare.
        EXPECT_EQ (listener.latencyChanges, 1);

        Signal sine { Signal::Kind::sine, rate, 440.0, 0.3 };
        int position = 0;

        // Every combination of the two transformer switches, three blocks each, must leave the
        // reported latency unchanged.
        for (const auto& [input, output] : { std::pair { 1.0f, 0.0f }, std::pair { 1.0f, 1.0f }, std::pair { 0.0f, 1.0f },
                                             std::pair { 0.0f, 0.0f } })
        {
            setParameter (processor, "INPUT_XFMR", input);
            setParameter (processor, "OUTPUT_XFMR", output);
            run (processor, sine, 2, 512, 3, position);
            EXPECT_EQ (processor.getLatencySamples(), latency);
        }

        // Preparing again with the same settings, and with the switches on, changes nothing.
        processor.prepareToPlay (rate, 512);
        setParameter (processor, "INPUT_XFMR", 1.0f);
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), latency);
        // Still one notification: preparing again without a latency change must not notify again.
        EXPECT_EQ (listener.latencyChanges, 1);

        processor.removeListener (&listener);
    }
}

TEST (ProcessingChain, PublishedValuesAreTheBlocksMeasures)
{
    // The input stage's output is reproduced by a stand-alone stage fed the same gained input.
    const double rate = 44100.0;
    auto processor = makeProcessor (rate, 512);
    TQ4RProcessorProbe probe { *processor };
    setParameter (*processor, "INPUT_GAIN", -3.0f);
    setParameter (*processor, "INPUT_XFMR", 1.0f);
    setParameter (*processor, "OUTPUT_XFMR", 1.0f);
    setParameter (*processor, "COMPRESS_RATIO", 5.0f);

    // A separate input-configured stage, prepared the same way; matching it shows exactly what the
    // processor publishes.
    TransformerStage twin (TransformerConfig::input());
    twin.prepare (rate, 512, 2);
    twin.enabled = true; // switched on after prepare, as the processor's stage is
    twin.wetMix.setTargetValue (1.0f);

    Signal noise { Signal::Kind::noise, rate, 0.0, 0.8, 3 };
    const float gain = juce::Decibels::decibelsToGain (-3.0f);
    juce::MidiBuffer midi;

    for (int b = 0; b < 12; ++b)
    {
        SCOPED_TRACE (b);
        auto buffer = noise.block (2, b * 512, 512);
        // The input meter is expected to read after the input gain and the input stage, so the
        // copy gets the -3 dB gain and then passes through the twin stage.
        auto atInputMeter = buffer;
        atInputMeter.applyGain (gain);
        twin.process (atInputMeter);

        processor->processBlock (buffer, midi);

        // Each published value must equal that block's measurement exactly, block after block.
        EXPECT_EQ (processor->inputSaturationLevel.load(), twin.saturationLevel.load());
        EXPECT_EQ (processor->inputLevelLeftDb.load(), TQ4RAudioProcessor::channelLevelDb (atInputMeter, 0));
        EXPECT_EQ (processor->inputLevelRightDb.load(), TQ4RAudioProcessor::channelLevelDb (atInputMeter, 1));
        EXPECT_EQ (processor->gainReductionDb.load(), probe.grMeterDb());
        EXPECT_EQ (processor->outputSaturationLevel.load(), probe.outputStage().saturationLevel.load());
        EXPECT_EQ (processor->outputLevelLeftDb.load(), TQ4RAudioProcessor::channelLevelDb (buffer, 0));
        EXPECT_EQ (processor->outputLevelRightDb.load(), TQ4RAudioProcessor::channelLevelDb (buffer, 1));
    }

    EXPECT_LT (processor->gainReductionDb.load(), -1.0f);
    EXPECT_GT (processor->inputSaturationLevel.load(), 0.0f);
    EXPECT_GT (processor->outputSaturationLevel.load(), 0.0f);
    // The noise channels differ, so unequal left and right input meters show that each channel is
    // measured separately.
    EXPECT_NE (processor->inputLevelLeftDb.load(), processor->inputLevelRightDb.load());
}

TEST (ProcessingChain, PreparingAgainKeepsThePublishedValues)
{
    auto processor = makeProcessor (48000.0, 512);
    setParameter (*processor, "INPUT_XFMR", 1.0f);
    setParameter (*processor, "COMPRESS_RATIO", 6.0f);
    Signal loud { Signal::Kind::sine, 48000.0, 100.0, 0.9 };
    int position = 0;
    run (*processor, loud, 2, 512, 10, position);

    const std::atomic<float>* published[] = { &processor->inputLevelLeftDb, &processor->inputLevelRightDb,
                                              &processor->outputLevelLeftDb, &processor->outputLevelRightDb,
                                              &processor->gainReductionDb, &processor->inputSaturationLevel,
                                              &processor->outputSaturationLevel };
    std::vector<float> before;

    for (const auto* value : published)
        before.push_back (value->load());

    // A new rate and block size must not reset any published meter or saturation value.
    processor->prepareToPlay (44100.0, 256);

    for (size_t k = 0; k < before.size(); ++k)
        EXPECT_EQ (published[k]->load(), before[k]) << k;
}

TEST (ProcessingChain, InputTransformerSwitchStartsACrossfadeAtConstantLatency)
{
    auto processor = makeProcessor (48000.0, 512);
    TQ4RProcessorProbe probe { *processor };
    const int latency = processor->getLatencySamples();
    auto& stage = probe.inputStage();
    // Before the switch the stage sits fully dry, with no ramp running.
    ASSERT_FALSE (stage.wetMix.isSmoothing());
    ASSERT_EQ (stage.wetMix.getCurrentValue(), 0.0f);

    setParameter (*processor, "INPUT_XFMR", 1.0f);
    Signal sine { Signal::Kind::sine, 48000.0, 440.0, 0.3 };
    int position = 0;
    run (*processor, sine, 2, 512, 1, position);

    EXPECT_TRUE (stage.enabled);
    EXPECT_TRUE (stage.wetMix.isSmoothing());
    EXPECT_EQ (stage.wetMix.getTargetValue(), 1.0f);
    // The dry-to-wet ramp spans 720 samples: after one 512-sample block it has reached 512/720,
    // about 0.711, at unchanged latency.
    EXPECT_NEAR (stage.wetMix.getCurrentValue(), 512.0f / 720.0f, 1.0e-4f);
    EXPECT_FALSE (probe.outputStage().wetMix.isSmoothing());
    EXPECT_EQ (processor->getLatencySamples(), latency);

    run (*processor, sine, 2, 512, 1, position);
    // The second block passes sample 720, so the ramp has finished at 1.
    EXPECT_FALSE (stage.wetMix.isSmoothing());
    EXPECT_EQ (stage.wetMix.getCurrentValue(), 1.0f);
    EXPECT_EQ (processor->getLatencySamples(), latency);
}

TEST (ProcessingChain, SilenceBringsEveryLevelToTheFloor)
{
    auto processor = makeProcessor (44100.0, 512);
    setParameter (*processor, "INPUT_XFMR", 1.0f);
    setParameter (*processor, "OUTPUT_XFMR", 1.0f);
    setParameter (*processor, "INPUT_GAIN", 6.0f);
    setParameter (*processor, "AUTO_GAIN", 1.0f);

    Signal loud { Signal::Kind::noise, 44100.0, 0.0, 0.9, 8 };
    int position = 0;
    // Forty blocks of loud noise with both transformers on first push the output meter above -20
    // dB.
    run (*processor, loud, 2, 512, 40, position);
    ASSERT_GT (processor->outputLevelLeftDb.load(), -20.0f);

    // Zero amplitude gives all-zero blocks.
    Signal silence { Signal::Kind::sine, 44100.0, 0.0, 0.0 };
    run (*processor, silence, 2, 512, 90, position); // about a second

    // After about 1.04 s of silence every meter must sit exactly at its -60 dB floor.
    EXPECT_EQ (processor->inputLevelLeftDb.load(), -60.0f);
    EXPECT_EQ (processor->inputLevelRightDb.load(), -60.0f);
    EXPECT_EQ (processor->outputLevelLeftDb.load(), -60.0f);
    EXPECT_EQ (processor->outputLevelRightDb.load(), -60.0f);
}
