// Holds the half-band oversampler, in every width this processor runs, to the framework's
// oversampler bit for bit.
#include "Kernels/HalfBandOversampler.h"
#include "TestUtils.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Width = HalfBandOversampler::Width;

/** The framework's oversampler as the transformer stages configure it. */
std::unique_ptr<juce::dsp::Oversampling<float>> makeFrameworkOversampler (size_t numChannels, size_t maxBlock)
{
    auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        numChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing (maxBlock);
    return oversampler;
}

const char* nameOf (Width width)
{
    switch (width)
    {
        case Width::lanes4: return "4 lanes";
        case Width::lanes8: return "8 lanes (AVX2)";
        case Width::lanes16: return "16 lanes (AVX-512)";
    }

    return "?";
}

std::vector<Width> availableWidths()
{
    std::vector<Width> widths { Width::lanes4 };

    for (const auto width : { Width::lanes8, Width::lanes16 })
        if (HalfBandOversampler::widestAvailable() >= width)
            widths.push_back (width);

    return widths;
}

/** Holds new oversamplers (and those prepared again) to one width while it lives. */
struct ScopedWidth
{
    explicit ScopedWidth (Width width) : previous (HalfBandOversampler::widestAllowed) { HalfBandOversampler::widestAllowed = width; }
    ~ScopedWidth() { HalfBandOversampler::widestAllowed = previous; }

    ScopedWidth (const ScopedWidth&) = delete;
    ScopedWidth& operator= (const ScopedWidth&) = delete;

    const Width previous;
};

std::unique_ptr<HalfBandOversampler> makeOversampler (size_t numChannels, size_t maxBlock)
{
    auto oversampler = std::make_unique<HalfBandOversampler> (numChannels);
    oversampler->initProcessing (maxBlock);
    return oversampler;
}

juce::uint32 bitsOf (float x) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

/** The same bits, where there is a number (infinities and signed zeros included). Of two NaNs
    that meet in an addition, x86 keeps the one in the first operand, and which operand comes
    first is the compiler's choice, in the framework's build as in ours (GCC reorders the
    framework's own source order in places); so a NaN must meet a NaN, whatever its payload. */
bool sameSample (float a, float b) noexcept
{
    return bitsOf (a) == bitsOf (b) || (std::isnan (a) && std::isnan (b));
}

enum class Signal { silence, noise, nonFinite, tiny };

const char* nameOf (Signal signal)
{
    switch (signal)
    {
        case Signal::silence: return "silence";
        case Signal::noise: return "full-scale noise";
        case Signal::nonFinite: return "noise with non-finite bursts";
        case Signal::tiny: return "subnormal-level noise";
    }

    return "?";
}

/** numChannels x numSamples of the signal; the bursts carry NaN, both infinities and values
    whose doubling overflows, a few hundred samples apart, so that they pass and then leave the
    filters' memory. */
juce::AudioBuffer<float> makeSignal (Signal signal, int numChannels, int numSamples, unsigned seed)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    if (signal == Signal::silence)
        return buffer;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, signal == Signal::tiny ? dist (rng) * 1.0e-37f : dist (rng));

    if (signal == Signal::nonFinite)
    {
        const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max() };

        for (int c = 0; c < numChannels; ++c)
            for (int start = 100 + 37 * c; start < numSamples; start += 700)
                for (int i = start; i < std::min (numSamples, start + 5); ++i)
                    buffer.setSample (c, i, specials[(size_t) (i + c) % std::size (specials)]);
    }

    return buffer;
}

/** What runs between up and down: the stages' model stands here. Deterministic and in place, so
    the two oversamplers see the same changes. */
void shapeOversampled (juce::dsp::AudioBlock<float>& block, size_t numChannels)
{
    for (size_t c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            const float x = block.getSample ((int) c, (int) i);
            block.setSample ((int) c, (int) i, std::tanh (x) * 0.75f + 0.125f * x);
        }
}

/** Where two runs part: the first sample whose bits differ, if any. */
struct Mismatch
{
    bool found = false;
    std::string where;
};

void compareBlocks (const juce::dsp::AudioBlock<float>& ours, const juce::dsp::AudioBlock<float>& theirs,
                    const std::string& what, Mismatch& mismatch)
{
    if (mismatch.found)
        return;

    if (ours.getNumChannels() != theirs.getNumChannels() || ours.getNumSamples() != theirs.getNumSamples())
    {
        mismatch = { true, what + ": shapes differ" };
        return;
    }

    for (size_t c = 0; c < ours.getNumChannels(); ++c)
        for (size_t i = 0; i < ours.getNumSamples(); ++i)
        {
            const float a = ours.getSample ((int) c, (int) i), b = theirs.getSample ((int) c, (int) i);

            if (! sameSample (a, b))
            {
                mismatch = { true, what + ": channel " + std::to_string (c) + " sample " + std::to_string (i)
                                       + " ours " + juce::String::toHexString ((int) bitsOf (a)).toStdString()
                                       + " theirs " + juce::String::toHexString ((int) bitsOf (b)).toStdString() };
                return;
            }
        }
}

/** A run: block sizes in turn, with the channels each block carries, and what happens between. */
struct Step
{
    int numSamples;
    int numChannels;    // how many of the prepared channels the block carries
    enum { process, reset, prepare } action = process;
    int newMaxBlock = 0; // for prepare
};

std::vector<Step> fixedBlocks (int blockSize, int numChannels, int totalSamples)
{
    std::vector<Step> steps;

    for (int done = 0; done < totalSamples; done += blockSize)
        steps.push_back ({ blockSize, numChannels });

    return steps;
}

/** Random sizes from 0 to maxBlock; now and then a block without the last channels, a reset,
    and a prepare for another maximum in the middle. */
std::vector<Step> randomBlocks (int maxBlock, int numChannels, int count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> size (0, maxBlock);
    std::vector<Step> steps;

    for (int b = 0; b < count; ++b)
    {
        if (b == count / 3)
            steps.push_back ({ 0, numChannels, Step::reset });

        if (b == 2 * count / 3)
            steps.push_back ({ 0, numChannels, Step::prepare, maxBlock / 2 + 3 });

        const int limit = b >= 2 * count / 3 ? maxBlock / 2 + 3 : maxBlock;
        const bool fewer = b % 5 == 4 && numChannels > 1;
        const int channels = fewer ? numChannels - (b % 2 == 1 && numChannels > 2 ? 2 : 1) : numChannels;
        steps.push_back ({ std::min (size (rng), limit), channels });
    }

    return steps;
}

/** Runs both oversamplers through the steps on the signal and reports the first difference in the
    oversampled buffers (all channels, as returned) or in the host-rate output. */
Mismatch runBoth (Width width, int numChannels, int maxBlock, const std::vector<Step>& steps, const juce::AudioBuffer<float>& signal)
{
    const ScopedWidth scopedWidth (width);
    auto ours = makeOversampler ((size_t) numChannels, (size_t) maxBlock);
    auto theirs = makeFrameworkOversampler ((size_t) numChannels, (size_t) maxBlock);

    if (! tq4r::test::exactlyEqual (ours->getLatencyInSamples(), theirs->getLatencyInSamples()))
        return { true, "latency" };

    juce::AudioBuffer<float> a (signal), b (signal);
    Mismatch mismatch;
    int pos = 0, stepIndex = 0;

    for (const auto& step : steps)
    {
        const auto where = " at step " + std::to_string (stepIndex++) + " (" + std::to_string (step.numSamples) + " samples, "
                           + std::to_string (step.numChannels) + " channels, from " + std::to_string (pos) + ")";

        if (step.action == Step::reset)
        {
            ours->reset();
            theirs->reset();
            continue;
        }

        if (step.action == Step::prepare)
        {
            ours->initProcessing ((size_t) step.newMaxBlock);
            theirs->initProcessing ((size_t) step.newMaxBlock);
            continue;
        }

        const int n = std::min (step.numSamples, signal.getNumSamples() - pos);

        if (n < 0)
            break;

        juce::dsp::AudioBlock<float> blockA (a.getArrayOfWritePointers(), (size_t) step.numChannels, (size_t) pos, (size_t) n);
        juce::dsp::AudioBlock<float> blockB (b.getArrayOfWritePointers(), (size_t) step.numChannels, (size_t) pos, (size_t) n);

        auto upA = ours->processSamplesUp (blockA);
        auto upB = theirs->processSamplesUp (blockB);
        compareBlocks (upA, upB, "oversampled" + where, mismatch);

        shapeOversampled (upA, (size_t) step.numChannels);
        shapeOversampled (upB, (size_t) step.numChannels);

        ours->processSamplesDown (blockA);
        theirs->processSamplesDown (blockB);
        compareBlocks (blockA, blockB, "output" + where, mismatch);

        if (mismatch.found)
            return mismatch;

        pos += n;
    }

    return mismatch;
}
} // namespace

TEST (HalfBandOversampler, ReportsTheFrameworksLatencyAndFactor)
{
    for (const size_t numChannels : { (size_t) 1, (size_t) 2, (size_t) 5 })
    {
        HalfBandOversampler ours (numChannels);
        ours.initProcessing (512);
        auto theirs = makeFrameworkOversampler (numChannels, 512);
        EXPECT_TRUE (tq4r::test::exactlyEqual (ours.getLatencyInSamples(), theirs->getLatencyInSamples()));
        EXPECT_EQ (ours.getOversamplingFactor(), theirs->getOversamplingFactor());
    }
}

TEST (HalfBandOversampler, PicksTheWidestFormAllowed)
{
    for (const auto width : availableWidths())
    {
        const ScopedWidth scopedWidth (width);
        auto oversampler = makeOversampler (2, 64);
        EXPECT_EQ (oversampler->getWidth(), width) << nameOf (width);
    }
}

TEST (HalfBandOversampler, MatchesTheFrameworkBitForBitOverBlockSizesChannelsAndSignals)
{
    // Fixed block sizes (each prepared as the maximum, so the last is full length), for every
    // width, channel count and signal; the filters span 119 samples at the most, so a few
    // thousand samples reach every boundary case many times over.
    const juce::ScopedNoDenormals noDenormals;

    for (const auto width : availableWidths())
        for (const int numChannels : { 1, 2, 3, 6 })
            for (const int blockSize : { 1, 7, 64, 511, 512, 4096 })
                for (const auto signal : { Signal::silence, Signal::noise, Signal::nonFinite })
                {
                    const int total = std::max (3 * blockSize, 3000);
                    const auto input = makeSignal (signal, numChannels, total, (unsigned) (blockSize * 7 + numChannels));
                    const auto mismatch = runBoth (width, numChannels, blockSize, fixedBlocks (blockSize, numChannels, total), input);
                    EXPECT_FALSE (mismatch.found) << nameOf (width) << ", " << numChannels << " channels, blocks of " << blockSize
                                                  << ", " << nameOf (signal) << ": " << mismatch.where;
                }
}

TEST (HalfBandOversampler, MatchesTheFrameworkOverRandomBlocksWithResetPrepareAndMissingChannels)
{
    const juce::ScopedNoDenormals noDenormals;

    for (const auto width : availableWidths())
        for (const int numChannels : { 1, 2, 3, 6 })
            for (const auto signal : { Signal::silence, Signal::noise, Signal::nonFinite })
            {
                const auto steps = randomBlocks (512, numChannels, 90, (unsigned) (numChannels * 13 + (int) signal));
                const auto input = makeSignal (signal, numChannels, 90 * 512, (unsigned) numChannels + 5u);
                const auto mismatch = runBoth (width, numChannels, 512, steps, input);
                EXPECT_FALSE (mismatch.found) << nameOf (width) << ", " << numChannels << " channels, random blocks, "
                                              << nameOf (signal) << ": " << mismatch.where;
            }
}

TEST (HalfBandOversampler, MatchesTheFrameworkOnSubnormalsWithAndWithoutTheFlush)
{
    // The stages flush denormals, but the oversampler must not depend on it.
    for (const bool flush : { true, false })
        for (const auto width : availableWidths())
        {
            std::unique_ptr<juce::ScopedNoDenormals> noDenormals;

            if (flush)
                noDenormals = std::make_unique<juce::ScopedNoDenormals>();

            const auto input = makeSignal (Signal::tiny, 2, 4000, 99);
            const auto mismatch = runBoth (width, 2, 64, fixedBlocks (64, 2, 4000), input);
            EXPECT_FALSE (mismatch.found) << nameOf (width) << (flush ? ", flushed" : ", not flushed") << ": " << mismatch.where;
        }
}

TEST (HalfBandOversampler, CountsTheFiltersMultiplyAdds)
{
    // 30 + 1 for the first up stage, 20 + 1 for the first down stage, and twice 13 + 1 and 9 + 1
    // for the second pair, which runs at twice the rate.
    HalfBandOversampler oversampler (2);
    EXPECT_EQ (oversampler.getMultiplyAddsPerSample(), (30 + 1) + (20 + 1) + 2 * ((13 + 1) + (9 + 1)));
}
