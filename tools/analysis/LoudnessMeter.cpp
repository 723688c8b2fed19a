// The loudness meter: K-weighted energy in 100 ms steps, the momentary and short-term windows and
// the gated blocks built from those steps, and the true peak beside them.
#include "LoudnessMeter.h"

#include <algorithm>
#include <stdexcept>

namespace tq4r::analysis
{
namespace
{
constexpr int stepsPerMomentaryWindow = 4; // 400 ms, also the integrated loudness's block
constexpr int stepsPerRangeBlock = 10;     // a 3 s block every second for the range (EBU Tech 3342)

constexpr double absoluteGateLufs = -70.0;
constexpr double integratedRelativeGateLu = -10.0;
constexpr double rangeRelativeGateLu = -20.0;
constexpr double rangeLowPercentile = 0.10, rangeHighPercentile = 0.95;

// The rates the reference meter accepts.
constexpr double lowestRateHz = 16.0, highestRateHz = 2822400.0;

double energyOf (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); }
double lufsOf (double energy) { return 10.0 * std::log10 (energy) - 0.691; }

std::optional<double> defined (double value)
{
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}

/** The channel count, checked with the rate before anything is built for them. */
int checkedChannels (int channels, double sampleRate)
{
    if (channels < 1 || ! (sampleRate >= lowestRateHz && sampleRate <= highestRateHz))
        throw std::runtime_error (("cannot measure the loudness of " + juce::String (channels) + " channels at "
                                   + juce::String (sampleRate) + " Hz").toStdString());

    return channels;
}

/** The channel weights of BS.1770 for channels in the 5.1 order: 1 at the front, none for the LFE,
    1.41 for the surrounds (the reference meter's default map); channels past six do not count. */
double weightOf (int channel, int numChannels)
{
    if (numChannels == 1)
        return 1.0;

    switch (channel)
    {
        case 0: case 1: case 2: return 1.0;
        case 4: case 5: return 1.41;
        default: return 0.0;
    }
}
/** Integrated: the blocks above the absolute gate (all of these are), then those within 10 LU of
    their mean. */
std::optional<double> gatedLoudness (const std::vector<double>& gatingBlocks)
{
    if (gatingBlocks.empty())
        return std::nullopt;

    double sum = 0.0;

    for (double e : gatingBlocks)
        sum += e;

    const double relativeGate = sum / (double) gatingBlocks.size() * energyOf (integratedRelativeGateLu - 0.691);
    double gatedSum = 0.0;
    size_t counted = 0;

    for (double e : gatingBlocks)
        if (e >= relativeGate)
        {
            gatedSum += e;
            ++counted;
        }

    return counted > 0 ? defined (lufsOf (gatedSum / (double) counted)) : std::nullopt;
}
} // namespace

std::optional<double> integratedFromSteps (const std::vector<double>& stepEnergies, double samplesPerStep)
{
    const double absoluteGateEnergy = energyOf (absoluteGateLufs);
    std::vector<double> blocks;
    blocks.reserve (stepEnergies.size());

    // A block every step from the fourth, as the meter takes them.
    for (size_t s = stepsPerMomentaryWindow - 1; s < stepEnergies.size(); ++s)
    {
        double energy = 0.0;

        for (int i = stepsPerMomentaryWindow - 1; i >= 0; --i)
            energy += stepEnergies[s - (size_t) i];

        energy /= stepsPerMomentaryWindow * samplesPerStep;

        if (energy >= absoluteGateEnergy)
            blocks.push_back (energy);
    }

    return gatedLoudness (blocks);
}

LoudnessMeter::LoudnessMeter (int channels, double sampleRate, juce::int64 expectedSamples)
    : numChannels (checkedChannels (channels, sampleRate)),
      samplesPerStep ((std::lround (sampleRate) + 5) / 10),
      weighting (channels, sampleRate),
      truePeak (channels, sampleRate, (int) samplesPerStep),
      expectedLength (std::max<juce::int64> (0, expectedSamples))
{
    for (int c = 0; c < numChannels; ++c)
        channelWeights.push_back (weightOf (c, numChannels));

    channelSums.assign ((size_t) numChannels, 0.0);
    channelPointers.assign ((size_t) numChannels, nullptr);

    // Room for a reading every step, so that nothing grows while audio is added.
    const auto steps = (size_t) (std::max<juce::int64> (0, expectedSamples) / samplesPerStep + 1);
    shortTerm.reserve (steps);
    gatingBlocks.reserve (steps);
    rangeBlocks.reserve (steps / (size_t) stepsPerRangeBlock + 1);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // Split the feed at every 100 ms boundary: the windows are made of whole steps.
    while (numSamples > 0)
    {
        const int n = (int) std::min<juce::int64> (numSamples, samplesPerStep - samplesIntoStep);
        feed (buffer, startSample, n);
        startSample += n;
        numSamples -= n;
        samplesIntoStep += n;

        if (samplesIntoStep == samplesPerStep)
        {
            takeReadings();
            samplesIntoStep = 0;
        }
    }
}

void LoudnessMeter::feed (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        channelPointers[(size_t) c] = buffer.getReadPointer (c, startSample);

    if (profiling)
    {
        feedProfile (channelPointers.data(), numSamples);
        return;
    }

    weighting.addSquares (channelPointers.data(), numSamples, channelSums.data());
    truePeak.process (channelPointers.data(), numSamples);
}

void LoudnessMeter::keepProfile()
{
    // About 1500 blocks a second, dividing the step; fewer where the signal is so long that the
    // profile would pass 16 million blocks.
    constexpr juce::int64 largestProfileBlocks = 16 * 1024 * 1024;
    const auto wanted = std::max<juce::int64> ({ 1, samplesPerStep / 150, expectedLength / largestProfileBlocks + 1 });
    juce::int64 best = 1;

    for (juce::int64 d = 1; d <= samplesPerStep; ++d)
        if (samplesPerStep % d == 0 && std::abs (d - wanted) < std::abs (best - wanted))
            best = d;

    kept.blockFrames = (int) best;
    kept.blocksPerStep = (int) (samplesPerStep / best);
    const auto blocks = (size_t) (expectedLength / best + 2);
    kept.energy.reserve (blocks);
    kept.peak.reserve (blocks);
    blockSums.assign ((size_t) numChannels, 0.0);
    blockPointers.assign ((size_t) numChannels, nullptr);
    peakScratch.assign ((size_t) std::max<juce::int64> (samplesPerStep, truePeak.latencySamples()), 0.0f);
    profiling = true;
}

void LoudnessMeter::feedProfile (const float* const* channels, int numSamples) noexcept
{
    // The same filter over the same samples as without a profile, its squares summed block by block.
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, kept.blockFrames - framesIntoBlock);

        for (int c = 0; c < numChannels; ++c)
            blockPointers[(size_t) c] = channels[c] + done;

        std::fill (blockSums.begin(), blockSums.end(), 0.0);
        weighting.addSquares (blockPointers.data(), n, blockSums.data());

        for (int c = 0; c < numChannels; ++c)
        {
            channelSums[(size_t) c] += blockSums[(size_t) c];
            blockEnergy += blockSums[(size_t) c] * channelWeights[(size_t) c];
        }

        done += n;
        framesIntoBlock += n;

        if (framesIntoBlock == kept.blockFrames)
        {
            kept.energy.push_back ((float) blockEnergy);
            blockEnergy = 0.0;
            framesIntoBlock = 0;
        }
    }

    truePeak.process (channels, numSamples, peakScratch.data());
    addPeaks (peakScratch.data(), numSamples);
}

void LoudnessMeter::addPeaks (const float* framePeaks, int numFrames) noexcept
{
    // The detector's peaks lag the input: the first ones cover the silence before the signal.
    const auto skipped = (int) std::clamp<juce::int64> (truePeak.latencySamples() - peakFrames, 0, numFrames);
    auto frame = peakFrames + skipped - truePeak.latencySamples();
    peakFrames += numFrames;

    for (int i = skipped; i < numFrames;)
    {
        const auto block = (size_t) (frame / kept.blockFrames);
        const int n = std::min (numFrames - i, kept.blockFrames - (int) (frame % kept.blockFrames));
        float largest = 0.0f;

        for (int j = i; j < i + n; ++j)
            largest = std::max (largest, framePeaks[j]);

        if (block == kept.peak.size())
            kept.peak.push_back (largest);
        else
            kept.peak[block] = std::max (kept.peak[block], largest);

        i += n;
        frame += n;
    }
}

LoudnessProfile LoudnessMeter::takeProfile()
{
    if (! profiling)
        return {};

    // The last frames' intervals are still inside the interpolator.
    const auto fed = peakFrames;
    truePeak.flush (peakScratch.data());
    addPeaks (peakScratch.data(), truePeak.latencySamples());
    peakFrames = fed;

    if (framesIntoBlock > 0)
        kept.energy.push_back ((float) blockEnergy);

    kept.peak.resize (kept.energy.size(), 0.0f);
    profiling = false;
    return std::move (kept);
}

void LoudnessMeter::takeReadings()
{
    double stepEnergy = 0.0;

    for (int c = 0; c < numChannels; ++c)
    {
        stepEnergy += channelSums[(size_t) c] * channelWeights[(size_t) c];
        channelSums[(size_t) c] = 0.0;
    }

    recentIndex = (recentIndex + 1) % stepsPerShortTermWindow;
    recentSteps[(size_t) recentIndex] = stepEnergy;
    ++stepsTaken;

    // A window's mean energy over its whole length: one reaching back before the start counts the
    // missing steps as silence, as the reference meter's zeroed buffer does.
    const auto windowEnergy = [this] (int steps)
    {
        double sum = 0.0;

        for (int i = steps - 1; i >= 0; --i)
            sum += recentSteps[(size_t) ((recentIndex - i + stepsPerShortTermWindow) % stepsPerShortTermWindow)];

        return sum / (double) (steps * samplesPerStep);
    };
    const auto loudnessOf = [] (double energy) { return energy > 0.0 ? lufsOf (energy) : -HUGE_VAL; };

    const double momentaryEnergy = windowEnergy (stepsPerMomentaryWindow);
    const double shortTermEnergy = windowEnergy (stepsPerShortTermWindow);
    static const double absoluteGateEnergy = energyOf (absoluteGateLufs);

    // The maxima count only full windows: a window reaching back before the start is partly empty.
    if (stepsTaken >= stepsPerMomentaryWindow)
    {
        maxMomentary = std::max (maxMomentary, loudnessOf (momentaryEnergy));

        if (momentaryEnergy >= absoluteGateEnergy)
            gatingBlocks.push_back (momentaryEnergy);
    }

    if (stepsTaken >= stepsPerShortTermWindow)
    {
        maxShortTerm = std::max (maxShortTerm, loudnessOf (shortTermEnergy));

        if ((stepsTaken - stepsPerShortTermWindow) % stepsPerRangeBlock == 0 && shortTermEnergy >= absoluteGateEnergy)
            rangeBlocks.push_back (shortTermEnergy);
    }

    shortTerm.push_back ((float) loudnessOf (shortTermEnergy));
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures f;
    f.maxMomentaryLufs = defined (maxMomentary);
    f.maxShortTermLufs = defined (maxShortTerm);
    f.shortTermLufs = shortTerm;

    f.integratedLufs = gatedLoudness (gatingBlocks);

    // The last frames still inside the interpolator count too.
    auto tail = truePeak;
    tail.flush();
    f.truePeakDbtp = defined (20.0 * std::log10 ((double) tail.peak()));

    // The range: the 3 s blocks above the absolute gate, then those within 20 LU of their mean,
    // from the 10th to the 95th percentile.
    if (rangeBlocks.empty() || ! f.integratedLufs.has_value())
        return f; // no range where nothing is loud enough to count

    double sum = 0.0;

    for (double e : rangeBlocks)
        sum += e;

    const double relativeGate = sum / (double) rangeBlocks.size() * energyOf (rangeRelativeGateLu - 0.691);
    auto gated = rangeBlocks;
    std::sort (gated.begin(), gated.end());
    gated.erase (gated.begin(), std::lower_bound (gated.begin(), gated.end(), relativeGate));

    if (gated.empty())
    {
        f.loudnessRangeLu = 0.0;
        return f;
    }

    auto percentile = [&] (double p) { return lufsOf (gated[(size_t) ((double) (gated.size() - 1) * p + 0.5)]); };
    f.rangeLowLufs = percentile (rangeLowPercentile);
    f.rangeHighLufs = percentile (rangeHighPercentile);
    f.loudnessRangeLu = *f.rangeHighLufs - *f.rangeLowLufs;
    return f;
}
} // namespace tq4r::analysis
