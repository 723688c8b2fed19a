#include "TruePeakLimiter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tq4r::delivery
{
namespace
{
// A gain this close to 1 after a release has recovered: the step to 1 is 100 dB down, and the
// output is the input again bit for bit.
constexpr double recoveredWithin = 1.0e-5;

int framesOf (double ms, double sampleRate) { return std::max (1, (int) std::lround (ms * 0.001 * sampleRate)); }
} // namespace

TruePeakLimiter::TruePeakLimiter (int channels, double sampleRate, int maximumBlockSize, const Settings& settings)
    : numChannels (channels),
      maxBlock (maximumBlockSize),
      threshold ((float) std::pow (10.0, (settings.ceilingDbtp - detectionMarginDb) / 20.0)),
      averageLength (framesOf (settings.lookAheadMs, sampleRate)),
      // A required gain must hold from the reach of the interpolation filter before its peak's
      // interval to its reach after it, and be reached a ramp earlier.
      holdLength (averageLength + 2 * reach + 1),
      latency (0),
      releaseCoefficient (1.0 - std::exp (-1.0 / (settings.releaseMs * 0.001 * sampleRate))),
      upsampler ((size_t) channels),
      detector (channels, settings.throughHalfBand ? sampleRate * halfBandFactor : sampleRate,
                maximumBlockSize * (settings.throughHalfBand ? halfBandFactor : 1),
                settings.throughHalfBand ? detectorFactor : halfBandFactor * detectorFactor),
      finite ((size_t) channels, std::vector<float> ((size_t) maximumBlockSize)),
      skipQuiet (settings.skipQuietChunks),
      framePeaks ((size_t) maximumBlockSize * halfBandFactor),
      factor (settings.throughHalfBand ? halfBandFactor : 1),
      minValues ((size_t) holdLength + 1),
      minFrames ((size_t) holdLength + 1),
      recent ((size_t) averageLength, 1.0),
      audibleGain ((float) std::pow (10.0, -0.1 / 20.0))
{
    upsampler.initProcessing ((size_t) maximumBlockSize);

    for (auto& f : finite)
        finitePointers.push_back (f.data());

    upPointers.resize ((size_t) channels);
    chunkPointers.resize ((size_t) channels);

    detectionBound = (float) (worstCaseGain() * 1.001); // with room for the filters' rounding

    // Room for the frames the filters remember in front of each block.
    for (auto& f : finite)
        f.assign ((size_t) (memory + maximumBlockSize), 0.0f);

    finitePointers.clear();

    for (auto& f : finite)
        finitePointers.push_back (f.data());

    // Where an impulse's interval comes out of the two interpolators, measured rather than
    // worked out from their designs.
    reset();
    const auto probe = std::min (maximumBlockSize, 256);
    std::vector<std::vector<float>> impulse ((size_t) channels, std::vector<float> ((size_t) probe, 0.0f));
    std::vector<const float*> impulsePointers;

    for (auto& channel : impulse)
        impulsePointers.push_back (channel.data());

    impulse[0][0] = 1.0f;
    detect (impulsePointers.data(), probe);
    detectionLatency = (int) (std::max_element (framePeaks.begin(), framePeaks.begin() + probe) - framePeaks.begin());

    // A frame's gain is known once the last interval whose peak it can shape has been detected.
    latency = detectionLatency + averageLength + reach;
    delayLines.assign ((size_t) numChannels, std::vector<float> ((size_t) latency, 0.0f));
    reset();
}

void TruePeakLimiter::reset() noexcept
{
    upsampler.reset();
    detector.reset();
    filtersCurrent = true; // both hold silence, as the history in front of the block does

    for (auto& f : finite)
        std::fill (f.begin(), f.end(), 0.0f);

    chunksDetected = chunksSkipped = 0;
    minHead = minCount = 0;
    framesIn = 0;
    std::fill (recent.begin(), recent.end(), 1.0);
    recentIndex = 0;
    reductionSum = 0.0;
    reducedInWindow = 0;
    released = 1.0;

    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);

    delayIndex = 0;
    lowestGain = 1.0f;
    limitedFrames = 0;
}

double TruePeakLimiter::worstCaseGain()
{
    // The half-band stages' response to an impulse, at four times the rate.
    std::vector<double> up;

    if (factor > 1)
    {
        constexpr int probeFrames = 1024; // far longer than the stages' response
        upsampler.reset();

        for (int start = 0; start < probeFrames; start += maxBlock)
        {
            const auto n = std::min (maxBlock, probeFrames - start);

            for (auto& f : finite)
                std::fill (f.begin(), f.end(), 0.0f);

            finite[0][0] = start == 0 ? 1.0f : 0.0f;
            auto block = upsampler.processSamplesUp (
                juce::dsp::AudioBlock<const float> (finitePointers.data(), (size_t) numChannels, (size_t) n));

            for (int j = 0; j < n * halfBandFactor; ++j)
                up.push_back ((double) block.getSample (0, j));
        }

        upsampler.reset();
    }
    else
    {
        up = { 1.0 };
    }

    // Both interpolators together: each of the detector's phases applied to that response gives
    // the combined filter, whose every output point (one per phase and position within an input
    // frame) weighs the input frames by every factor-th value. The largest sum of magnitudes over
    // those points is the most a detected peak can be per unit of the input's largest sample.
    const auto& taps = detector.phaseTaps();
    const int detectorPhases = detector.getOversampling();
    constexpr int perPhase = analysis::TruePeakDetector::tapsPerPhase;
    double bound = 1.0;

    for (int q = 0; q < detectorPhases; ++q)
    {
        std::vector<double> sums ((size_t) factor, 0.0);

        for (int m = 0; m < (int) up.size() + perPhase; ++m)
        {
            double z = 0.0;

            if (q == 0)
                z = m < (int) up.size() ? up[(size_t) m] : 0.0;
            else
                for (int j = 0; j < perPhase; ++j)
                    if (m - j >= 0 && m - j < (int) up.size())
                        z += (double) taps[(size_t) ((q - 1) * perPhase + j)] * up[(size_t) (m - j)];

            sums[(size_t) (m % factor)] += std::abs (z);
        }

        bound = std::max (bound, *std::max_element (sums.begin(), sums.end()));
    }

    // A detected peak depends on the input frames the half-band stages' response spans and then
    // on those the detector's taps span, with a frame to spare for where an interval starts.
    int lastNonZero = 0;

    for (int j = 0; j < (int) up.size(); ++j)
        if (std::abs (up[(size_t) j]) > 0.0)
            lastNonZero = j;

    memory = lastNonZero / factor + 1 + (perPhase + factor - 1) / factor + 1;
    return bound;
}

bool TruePeakLimiter::mayAct (float largestMagnitude) const noexcept
{
    return ! (largestMagnitude * detectionBound <= threshold);
}

double TruePeakLimiter::deepestReductionDb() const noexcept
{
    return lowestGain < 1.0f ? 20.0 * std::log10 ((double) lowestGain) : 0.0;
}

float TruePeakLimiter::nextGain (float requiredGain) noexcept
{
    const auto capacity = (int) minValues.size();
    const auto frame = framesIn++;

    // The sliding minimum: a candidate no smaller than a newer one can never be the minimum again.
    while (minCount > 0 && minValues[(size_t) ((minHead + minCount - 1) % capacity)] >= requiredGain)
        --minCount;

    const auto back = (size_t) ((minHead + minCount) % capacity);
    minValues[back] = requiredGain;
    minFrames[back] = frame;
    ++minCount;

    while (minFrames[(size_t) minHead] <= frame - holdLength)
    {
        minHead = (minHead + 1) % capacity;
        --minCount;
    }

    const double held = minValues[(size_t) minHead];
    double recovering = released + (1.0 - released) * releaseCoefficient;

    if (1.0 - recovering < recoveredWithin)
        recovering = 1.0;

    released = std::min (held, recovering);

    // The average of the last averageLength released gains, kept as how far they sum under 1,
    // so that it is exactly 1 again once none of them is reduced.
    const double leaving = recent[(size_t) recentIndex];

    if (leaving < 1.0)
    {
        reductionSum -= 1.0 - leaving;
        --reducedInWindow;
    }

    recent[(size_t) recentIndex] = released;

    if (released < 1.0)
    {
        reductionSum += 1.0 - released;
        ++reducedInWindow;
    }

    recentIndex = (recentIndex + 1) % averageLength;

    if (reducedInWindow == 0)
    {
        reductionSum = 0.0;
        return 1.0f;
    }

    return (float) (1.0 - reductionSum / averageLength);
}

void TruePeakLimiter::runFilters (int offset, int numSamples, float* peaksOut) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        chunkPointers[(size_t) c] = finitePointers[(size_t) c] + offset;

    if (factor == 1)
    {
        detector.process (chunkPointers.data(), numSamples, peaksOut);
        return;
    }

    auto up = upsampler.processSamplesUp (juce::dsp::AudioBlock<const float> (chunkPointers.data(), (size_t) numChannels,
                                                                             (size_t) numSamples));

    for (int c = 0; c < numChannels; ++c)
        upPointers[(size_t) c] = up.getChannelPointer ((size_t) c);

    detector.process (upPointers.data(), numSamples * halfBandFactor, peaksOut);

    if (peaksOut == nullptr)
        return;

    // An input interval's peak: the largest of the oversampled intervals it holds. (Written in
    // place: frame i reads from 4 i on, so nothing is overwritten before it is read.)
    for (int i = 0; i < numSamples; ++i)
    {
        const auto* quarter = peaksOut + i * halfBandFactor;
        peaksOut[i] = std::max (std::max (quarter[0], quarter[1]), std::max (quarter[2], quarter[3]));
    }
}

void TruePeakLimiter::detect (const float* const* input, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            finite[(size_t) c][(size_t) (memory + i)] = std::isfinite (input[c][i]) ? input[c][i] : 0.0f;

    for (int start = 0; start < numSamples; start += chunkFrames)
    {
        const int n = std::min (chunkFrames, numSamples - start);

        // The chunk's peaks depend on its frames and the `memory` frames before them.
        float largest = 0.0f;

        if (skipQuiet)
            for (int c = 0; c < numChannels; ++c)
                for (int i = start; i < start + memory + n; ++i)
                    largest = std::max (largest, std::abs (finite[(size_t) c][(size_t) i]));

        if (skipQuiet && ! mayAct (largest))
        {
            // Every peak here is at most the threshold, which asks for no reduction, as 0 does.
            std::fill (framePeaks.begin() + start, framePeaks.begin() + start + n, 0.0f);
            filtersCurrent = false;
            ++chunksSkipped;
            continue;
        }

        if (! filtersCurrent)
        {
            // The filters are finite: run from silence over the frames they remember, they hold
            // exactly what running over every skipped frame would have left.
            upsampler.reset();
            detector.reset();

            for (int done = 0; done < memory; done += maxBlock)
                runFilters (start + done, std::min (maxBlock, memory - done), nullptr);

            filtersCurrent = true;
        }

        // Chunk by chunk the raw peaks land at factor times the start, never under what earlier
        // chunks have left.
        runFilters (start + memory, n, framePeaks.data() + start * factor);

        if (factor > 1 && start > 0)
            std::copy_n (framePeaks.begin() + start * factor, n, framePeaks.begin() + start);

        ++chunksDetected;
    }

    // The frames the filters remember go in front of the next block.
    for (auto& f : finite)
        std::copy (f.begin() + numSamples, f.begin() + numSamples + memory, f.begin());
}

void TruePeakLimiter::process (const float* const* input, float* const* output, int numSamples) noexcept
{
    numSamples = std::min (numSamples, maxBlock);
    detect (input, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float peak = framePeaks[(size_t) i];
        const float gain = nextGain (peak > threshold ? threshold / peak : 1.0f);

        lowestGain = std::min (lowestGain, gain);
        limitedFrames += gain < audibleGain ? 1 : 0;

        for (int c = 0; c < numChannels; ++c)
        {
            auto& line = delayLines[(size_t) c];
            const float x = input[c][i];
            const float delayed = line[(size_t) delayIndex];
            line[(size_t) delayIndex] = std::isfinite (x) ? x : 0.0f;
            output[c][i] = delayed * gain;
        }

        delayIndex = delayIndex + 1 == latency ? 0 : delayIndex + 1;
    }
}
} // namespace tq4r::delivery
