// A silent stage may skip its oversampled path, but only where that path would have computed
// exactly the block it was given: these tests render the same program with resting allowed and
// with it held off, and require the same bits everywhere, the published values included.
#include "TestUtils.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

using namespace tq4r::test;

namespace
{
/** One stretch of a test programme: noise of an amplitude (0 for silence), optionally a single
    sample of a value somewhere inside, and parameter changes that take effect at the first block
    that starts inside the stretch. */
struct Stretch
{
    double seconds;
    float amplitude = 0.0f;
    std::vector<std::pair<const char*, float>> changes = {};
    int impulseAt = -1; // sample offset of a lone non-zero sample, or -1
    float impulse = 0.0f;
};

struct Render
{
    juce::AudioBuffer<float> output;
    std::vector<std::array<float, 7>> published; // per block
    int blocksBothResting = 0;
    int blocksOneResting = 0;
    int restsBegun = 0; // blocks in which both stages rest after one in which they did not
    int wakes = 0;      // and the other way round
};

std::array<float, 7> publishedValues (const TQ4RAudioProcessor& p)
{
    return { p.inputLevelLeftDb.load(), p.inputLevelRightDb.load(), p.outputLevelLeftDb.load(), p.outputLevelRightDb.load(),
             p.gainReductionDb.load(), p.inputSaturationLevel.load(), p.outputSaturationLevel.load() };
}

juce::AudioBuffer<float> makeInput (const std::vector<Stretch>& programme, double rate, std::vector<int>& stretchStarts)
{
    int total = 0;

    for (const auto& s : programme)
    {
        stretchStarts.push_back (total);
        total += (int) (s.seconds * rate);
    }

    juce::AudioBuffer<float> input (2, total);
    input.clear();
    std::mt19937 rng (2024);
    std::normal_distribution<float> noise (0.0f, 1.0f);

    for (size_t k = 0; k < programme.size(); ++k)
    {
        const auto& s = programme[k];
        const int start = stretchStarts[k];
        const int length = (int) (s.seconds * rate);

        if (s.amplitude > 0.0f)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    input.setSample (c, start + i, s.amplitude * juce::jlimit (-3.0f, 3.0f, noise (rng)));

        if (s.impulseAt >= 0)
            input.setSample (1, start + s.impulseAt, s.impulse);
    }

    return input;
}

Render render (const std::vector<Stretch>& programme, double rate, int preparedBlock, const std::vector<int>& blockSizes,
               bool allowResting)
{
    auto processor = std::make_unique<TQ4RAudioProcessor>();
    TQ4RProcessorProbe probe { *processor };
    processor->prepareToPlay (rate, preparedBlock);
    probe.inputStage().allowResting = allowResting;
    probe.outputStage().allowResting = allowResting;

    std::vector<int> stretchStarts;
    Render result;
    result.output = makeInput (programme, rate, stretchStarts);
    const int total = result.output.getNumSamples();

    juce::MidiBuffer midi;
    size_t nextStretch = 0;
    size_t blockIndex = 0;
    bool wasResting = false;

    for (int pos = 0; pos < total; ++blockIndex)
    {
        while (nextStretch < programme.size() && stretchStarts[nextStretch] <= pos)
        {
            for (const auto& [id, value] : programme[nextStretch].changes)
                setParam (*processor, id, value);

            ++nextStretch;
        }

        const int n = std::min (blockSizes[blockIndex % blockSizes.size()], total - pos);
        juce::AudioBuffer<float> block (result.output.getArrayOfWritePointers(), 2, pos, n);
        processor->processBlock (block, midi);

        const bool inputResting = probe.inputStage().isResting();
        const bool outputResting = probe.outputStage().isResting();
        result.blocksBothResting += inputResting && outputResting ? 1 : 0;
        result.blocksOneResting += inputResting != outputResting ? 1 : 0;

        const bool bothResting = inputResting && outputResting;
        result.restsBegun += bothResting && ! wasResting ? 1 : 0;
        result.wakes += wasResting && ! bothResting ? 1 : 0;
        wasResting = bothResting;

        result.published.push_back (publishedValues (*processor));
        pos += n;
    }

    return result;
}
} // namespace

TEST (Resting, AProgrammeWithSilentGapsRendersTheSameBitsWithAndWithoutResting)
{
    constexpr double rate = 44100.0;
    const float loud = 0.3f;

    // Gaps shorter than the oversampler's memory, gaps in which the stages' filters are still
    // ringing down, and gaps long enough to rest in; parameters and switches moving during
    // silence; wake-ups on a lone sample placed inside a block.
    const std::vector<Stretch> programme {
        { 0.05 },                                                    // rests from the start
        { 0.02, 0.0f, { { "INPUT_GAIN", 6.0f } }, 301, 0.25f },      // one sample wakes both stages
        { 0.3 },
        { 0.4, loud, { { "INPUT_XFMR", 1.0f }, { "OUTPUT_XFMR", 1.0f }, { "COMPRESS_RATIO", 6.0f }, { "AUTO_GAIN", 1.0f } } },
        { 0.003 },                                                   // shorter than the filters' memory
        { 0.2, loud },
        { 1.5, 0.0f, { { "MODE", 1.0f }, { "COMPRESS_RATIO", 2.0f } } }, // still ringing down
        { 0.3, loud, { { "SIDE_CHAIN", 1.0f } } },
        { 5.0, 0.0f, { { "INPUT_GAIN", -3.0f } } },                  // long enough to rest
        { 0.5, 0.0f, { { "OUTPUT_XFMR", 0.0f }, { "OUTPUT_GAIN", 9.0f }, { "AUTO_GAIN", 0.0f } } }, // a crossfade in silence
        { 0.5, 0.0f, { { "INPUT_XFMR", 0.0f }, { "SIDE_CHAIN", 0.0f } } },
        { 0.2, 0.0f, { { "INPUT_XFMR", 1.0f } }, 4000, -1.0e-30f },   // a tiny sample wakes it too
        { 5.0 },
        { 0.1, 0.0f, {}, 77, 0.5f },
    };

    const std::vector<int> blockSizes { 512, 37, 1, 300, 1024, 129, 511, 64 };
    const auto resting = render (programme, rate, 512, blockSizes, true);
    const auto full = render (programme, rate, 512, blockSizes, false);

    ASSERT_EQ (resting.output.getNumSamples(), full.output.getNumSamples());
    ASSERT_EQ (resting.published.size(), full.published.size());

    for (int c = 0; c < 2; ++c)
        ASSERT_EQ (std::memcmp (resting.output.getReadPointer (c), full.output.getReadPointer (c),
                                sizeof (float) * (size_t) full.output.getNumSamples()), 0)
            << "channel " << c;

    for (size_t b = 0; b < full.published.size(); ++b)
        for (size_t k = 0; k < 7; ++k)
            ASSERT_EQ (resting.published[b][k], full.published[b][k]) << "block " << b << " value " << k;

    // The comparison means something only if the stages did rest, and woke again.
    EXPECT_EQ (full.blocksBothResting + full.blocksOneResting, 0);
    EXPECT_GT (resting.blocksBothResting, (int) (resting.published.size() / 3));
    EXPECT_GT (resting.blocksOneResting, 0);
    EXPECT_GE (resting.restsBegun, 3);
    EXPECT_GE (resting.wakes, 3);

    // The lone samples came through: the output is not silent after them.
    EXPECT_GT (full.output.getMagnitude (1, full.output.getNumSamples() - (int) (0.1 * rate), (int) (0.1 * rate)), 0.0f);
}

TEST (Resting, TheOversamplersMemoryLiesWithinTheStagesBound)
{
    // The stage cannot see the oversampler's filter state, so it rests only after its input, and
    // then its model's output, have been zero for longer than a bound derived from the
    // oversampler's latency. An impulse into either chain must leave no trace beyond it.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& config : { TransformerConfig::input(), TransformerConfig::output() })
        {
            SCOPED_TRACE (rate);
            TransformerStage stage (config);
            constexpr int blockSize = 64;
            stage.prepare (rate, blockSize, 1);
            auto& oversampler = *stage.oversampling;
            const auto bound = stage.getOversamplerMemorySamples();
            ASSERT_GT (bound, stage.latencySamples);

            const juce::ScopedNoDenormals noDenormals;

            for (const bool intoDownChain : { false, true })
            {
                oversampler.reset();
                juce::AudioBuffer<float> buffer (1, blockSize);
                juce::int64 lastUp = -1, lastDown = -1;

                for (int b = 0; b < (int) (2 * bound / blockSize) + 4; ++b)
                {
                    buffer.clear();

                    if (b == 0 && ! intoDownChain)
                        buffer.setSample (0, 0, 1.0f);

                    juce::dsp::AudioBlock<float> block (buffer);
                    auto up = oversampler.processSamplesUp (block).getSingleChannelBlock (0);

                    for (size_t i = 0; i < up.getNumSamples(); ++i)
                        if (std::fpclassify (up.getSample (0, (int) i)) != FP_ZERO)
                            lastUp = (juce::int64) b * blockSize + (juce::int64) i / TransformerStage::oversamplingFactor;

                    if (b == 0 && intoDownChain)
                        up.setSample (0, 0, 1.0f);

                    oversampler.processSamplesDown (block);

                    for (int i = 0; i < blockSize; ++i)
                        if (std::fpclassify (buffer.getSample (0, i)) != FP_ZERO)
                            lastDown = (juce::int64) b * blockSize + i;
                }

                EXPECT_GE (lastDown, stage.latencySamples - 1) << intoDownChain; // the impulse did come through
                EXPECT_LT (lastDown, bound) << intoDownChain;
                EXPECT_LT (lastUp, bound) << intoDownChain;
            }
        }
}

TEST (Resting, AStageWakesOnItsFirstNonZeroSampleWithNothingLost)
{
    // Sample by sample against a stage held to its full path, for impulses at every position
    // inside a block, with the switch on and off.
    for (const bool enabled : { true, false })
        for (const int at : { 0, 1, 17, 255 })
        {
            SCOPED_TRACE (testing::Message() << "enabled " << enabled << " impulse at " << at);
            TransformerStage stages[] = { TransformerStage (TransformerConfig::input()), TransformerStage (TransformerConfig::input()) };
            stages[1].allowResting = false;
            juce::AudioBuffer<float> outputs[2];

            for (int k = 0; k < 2; ++k)
            {
                auto& stage = stages[k];
                stage.enabled = enabled;
                stage.prepare (48000.0, 256, 2);
                outputs[k].setSize (2, 256 * 12);
                outputs[k].clear();
                outputs[k].setSample (0, 256 * 4 + at, 0.5f);

                for (int b = 0; b < 12; ++b)
                {
                    juce::AudioBuffer<float> block (outputs[k].getArrayOfWritePointers(), 2, b * 256, 256);
                    stage.process (block);

                    // Rests from prepare on; the impulse rings on in the filters afterwards.
                    if (k == 0)
                    {
                        EXPECT_EQ (stage.isResting(), b < 4) << b;
                    }
                }
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < outputs[0].getNumSamples(); ++i)
                    ASSERT_EQ (outputs[0].getSample (c, i), outputs[1].getSample (c, i)) << c << " " << i;

            EXPECT_NE (outputs[0].getSample (0, 256 * 4 + at + stages[0].latencySamples), 0.0f);
        }
}
