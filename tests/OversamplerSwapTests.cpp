// The transformer stage, and the whole plug-in, sound the same bit for bit on the half-band
// oversampler as on the framework's.
#include "TestUtils.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
juce::uint32 bitsOf (float x) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

/** The same bits where there is a number; a NaN where there is a NaN, whatever its payload (of
    two NaNs that meet in an addition, which survives depends on the order in which the compiler
    happens to place the operands). */
bool sameSample (float a, float b) noexcept
{
    return bitsOf (a) == bitsOf (b) || (std::isnan (a) && std::isnan (b));
}

/** numChannels x numSamples: silence, full-scale noise, noise with bursts of NaN, infinities
    and the largest floats, then noise again, a quarter of the length each. */
juce::AudioBuffer<float> makeProgramme (int numChannels, int numSamples, unsigned seed)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max() };

    for (int c = 0; c < numChannels; ++c)
        for (int i = numSamples / 4; i < numSamples; ++i)
        {
            const bool burst = i >= numSamples / 2 && i < 3 * numSamples / 4 && (i - numSamples / 2) % 301 < 3;
            buffer.setSample (c, i, burst ? specials[(size_t) (i + c) % std::size (specials)] : dist (rng));
        }

    return buffer;
}

struct StagePair
{
    StagePair (const TransformerConfig& config)
        : ours (std::make_unique<TransformerStage> (config)), theirs (std::make_unique<TransformerStage> (config))
    {
        theirs->useFrameworkOversampler = true;
    }

    void prepare (double rate, int blockSize, int numChannels)
    {
        for (auto* stage : { ours.get(), theirs.get() })
        {
            stage->prepare (rate, blockSize, numChannels);
            stage->enabled = true;
            stage->reset();
        }
    }

    std::unique_ptr<TransformerStage> ours, theirs;
};

/** Everything a caller can see of a stage after a call, compared; empty if all the same. */
std::string compareStages (const TransformerStage& a, const TransformerStage& b)
{
    if (a.latencySamples != b.latencySamples)
        return "latency";

    if (bitsOf (a.makeupGain) != bitsOf (b.makeupGain))
        return "makeup gain";

    if (! sameSample (a.saturationLevel.load(), b.saturationLevel.load()))
        return "saturation meter";

    if (a.isResting() != b.isResting())
        return "resting";

    return {};
}

std::string compareBuffers (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! sameSample (a.getSample (c, i), b.getSample (c, i)))
                return "channel " + std::to_string (c) + " sample " + std::to_string (i);

    return {};
}
} // namespace

TEST (OversamplerSwap, StageSoundsTheSameOverRatesBlocksChannelsAndSignals)
{
    // For every rate, block size and channel count: a programme of silence, noise, non-finite
    // bursts and noise, through a stage on each oversampler. Block size 0 stands for random sizes
    // up to twice the prepared 512 (so some are cut into chunks), with now and then a buffer
    // carrying one channel fewer, a reset, and a prepare for another rate in the middle.
    // Whole hertz, so that picking the other rate below compares integers.
    const int rates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };
    int caseIndex = 0;

    for (const int rate : rates)
        for (const int blockSize : { 1, 7, 64, 511, 512, 4096, 0 })
            for (const int numChannels : { 1, 2, 3 })
            {
                const bool random = blockSize == 0;
                const int prepared = random ? 512 : blockSize;
                const int total = std::max (4 * prepared, 2400);
                const auto config = caseIndex++ % 2 == 0 ? TransformerConfig::input() : TransformerConfig::output();
                SCOPED_TRACE (std::to_string (rate) + " Hz, blocks of " + (random ? std::string ("random size") : std::to_string (blockSize))
                              + ", " + std::to_string (numChannels) + " channels");

                StagePair stages (config);
                stages.prepare ((double) rate, prepared, numChannels);
                ASSERT_EQ (compareStages (*stages.ours, *stages.theirs), "");

                const auto programme = makeProgramme (numChannels, total, (unsigned) caseIndex);
                juce::AudioBuffer<float> a (programme), b (programme);
                std::mt19937 rng ((unsigned) caseIndex);
                std::uniform_int_distribution<int> size (0, 2 * prepared);
                int call = 0;

                for (int pos = 0; pos < total; ++call)
                {
                    int n = random ? size (rng) : blockSize;
                    n = std::min (n, total - pos);
                    const int channels = random && call % 7 == 6 && numChannels > 1 ? numChannels - 1 : numChannels;

                    if (random && call == 20)
                    {
                        stages.ours->reset();
                        stages.theirs->reset();
                    }

                    if (random && call == 30)
                        stages.prepare (rate == 48000 ? 96000.0 : 48000.0, prepared, numChannels);

                    // Switching mid-way exercises the crossfade on both.
                    if (pos >= total / 3 && pos - n < total / 3)
                        for (auto* stage : { stages.ours.get(), stages.theirs.get() })
                        {
                            stage->enabled = ! stage->enabled;
                            stage->wetMix.setTargetValue (stage->enabled ? 1.0f : 0.0f);
                        }

                    juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), channels, pos, n);
                    juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), channels, pos, n);
                    stages.ours->process (blockA);
                    stages.theirs->process (blockB);

                    const auto stageDifference = compareStages (*stages.ours, *stages.theirs);
                    ASSERT_EQ (stageDifference, "") << "after call " << call << " at " << pos;
                    pos += n;
                }

                const auto difference = compareBuffers (a, b);
                EXPECT_EQ (difference, "");
            }
}

namespace
{
/** A processor whose stages run on the framework's oversampler when asked. */
std::unique_ptr<TQ4RAudioProcessor> makeProcessor (bool frameworkOversampler, double rate, int blockSize)
{
    auto processor = std::make_unique<TQ4RAudioProcessor>();
    TQ4RProcessorProbe probe { *processor };
    probe.inputStage().useFrameworkOversampler = frameworkOversampler;
    probe.outputStage().useFrameworkOversampler = frameworkOversampler;
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

std::vector<float> publishedValues (const TQ4RAudioProcessor& p)
{
    return { p.inputLevelLeftDb.load(), p.inputLevelRightDb.load(), p.outputLevelLeftDb.load(), p.outputLevelRightDb.load(),
             p.gainReductionDb.load(), p.inputSaturationLevel.load(), p.outputSaturationLevel.load() };
}
} // namespace

TEST (OversamplerSwap, WholePluginSoundsAndPublishesTheSame)
{
    // A programme with switch changes, loud and quiet passages, and silence: at the start (the
    // stages rest at once) and after loud noise, long enough for the filters to ring down and the
    // stages to rest again, then wake.
    // Every width of the half-band oversampler this processor runs.
    std::vector<HalfBandOversampler::Width> widths { HalfBandOversampler::Width::lanes4 };

    for (const auto width : { HalfBandOversampler::Width::lanes8, HalfBandOversampler::Width::lanes16 })
        if (HalfBandOversampler::widestAvailable() >= width)
            widths.push_back (width);

    const auto widestAllowed = HalfBandOversampler::widestAllowed;

    for (const auto width : widths)
        for (const auto& [rate, blockSize] : { std::pair { 48000.0, 512 }, std::pair { 44100.0, 64 }, std::pair { 48000.0, 333 },
                                               std::pair { 96000.0, 1024 } })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, blocks of " + std::to_string (blockSize) + ", width " + std::to_string ((int) width));
            HalfBandOversampler::widestAllowed = width;
            auto ours = makeProcessor (false, rate, blockSize);
            auto theirs = makeProcessor (true, rate, blockSize);
            HalfBandOversampler::widestAllowed = widestAllowed;
            ASSERT_EQ (TQ4RProcessorProbe { *ours }.inputStage().oversampling->getWidth(), width);
            EXPECT_EQ (ours->getLatencySamples(), theirs->getLatencySamples());

            std::mt19937 rng (7);
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
            juce::MidiBuffer midi;
            int blocksResting = 0, wakes = 0;
            bool wasResting = false;

            struct Change { double seconds; const char* id; float value; };
            const Change changes[] = { { 0.0, "INPUT_XFMR", 1.0f }, { 0.0, "OUTPUT_XFMR", 1.0f }, { 0.0, "COMPRESS_RATIO", 4.0f },
                                       { 0.3, "INPUT_XFMR", 0.0f }, { 0.35, "MODE", 1.0f }, { 0.4, "AUTO_GAIN", 1.0f },
                                       { 0.45, "INPUT_XFMR", 1.0f }, { 6.1, "OUTPUT_XFMR", 0.0f }, { 6.2, "SIDE_CHAIN", 1.0f },
                                       { 6.3, "OUTPUT_XFMR", 1.0f }, { 6.6, "INPUT_GAIN", 12.0f }, { 6.8, "COMPRESS_RATIO", 8.0f } };
            const double blockSeconds = blockSize / rate;

            for (double t = 0.0; t < 7.1; t += blockSeconds)
            {
                for (const auto& change : changes)
                    if (change.seconds >= t && change.seconds < t + blockSeconds)
                        for (auto* p : { ours.get(), theirs.get() })
                            tq4r::test::setParam (*p, change.id, change.value);

                const bool silent = t < 0.1 || (t >= 0.5 && t < 6.0);
                const float level = t >= 6.5 && t < 6.7 ? 0.01f : 0.9f;

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        a.setSample (c, i, silent ? 0.0f : level * dist (rng));

                b.makeCopyOf (a);
                ours->processBlock (a, midi);
                theirs->processBlock (b, midi);

                ASSERT_EQ (compareBuffers (a, b), "") << "at " << t << " s";

                const auto valuesA = publishedValues (*ours), valuesB = publishedValues (*theirs);

                for (size_t v = 0; v < valuesA.size(); ++v)
                    ASSERT_TRUE (sameSample (valuesA[v], valuesB[v])) << "published value " << v << " at " << t << " s";

                TQ4RProcessorProbe probeA { *ours }, probeB { *theirs };

                const bool resting = probeA.inputStage().isResting() && probeA.outputStage().isResting();
                ASSERT_EQ (resting, probeB.inputStage().isResting() && probeB.outputStage().isResting()) << "at " << t << " s";
                blocksResting += resting ? 1 : 0;
                wakes += wasResting && ! resting ? 1 : 0;
                wasResting = resting;
            }

            // The comparison covered the resting path and the way out of it, twice.
            EXPECT_GT (blocksResting, 0);
            EXPECT_GE (wakes, 2);
        }
}
