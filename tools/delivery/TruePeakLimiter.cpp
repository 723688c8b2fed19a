#include "TruePeakLimiter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tq4r::delivery
{
namespace
{
int framesOf (double ms, double sampleRate) { return std::max (1, (int) std::lround (ms * 0.001 * sampleRate)); }

// Both loops below work on the samples' bits, which the compiler turns into vector code: a float
// is finite unless its exponent bits are all set, and finite magnitudes order as their bits do.
constexpr std::uint32_t exponentBits = 0x7f800000u, magnitudeBits = 0x7fffffffu;

std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

/** in into out, non-finite samples as 0. */
void copyFinite (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = (bitsOf (in[i]) & exponentBits) != exponentBits ? in[i] : 0.0f;
}

/** The largest magnitude of n finite samples. */
float largestMagnitude (const float* x, int n) noexcept
{
    std::uint32_t largest = 0;

    for (int i = 0; i < n; ++i)
        largest = std::max (largest, bitsOf (x[i]) & magnitudeBits);

    float f;
    std::memcpy (&f, &largest, sizeof f);
    return f;
}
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
      upsampler ((size_t) channels),
      detector (channels, settings.throughHalfBand ? sampleRate * halfBandFactor : sampleRate,
                maximumBlockSize * (settings.throughHalfBand ? halfBandFactor : 1),
                settings.throughHalfBand ? detectorFactor : halfBandFactor * detectorFactor),
      finite ((size_t) channels, std::vector<float> ((size_t) maximumBlockSize)),
      skipQuiet (settings.skipQuietChunks),
      framePeaks ((size_t) maximumBlockSize * halfBandFactor),
      factor (settings.throughHalfBand ? halfBandFactor : 1),
      envelope ({ holdLength, averageLength, settings.releaseMs * 0.001 * sampleRate, settings.fastReleaseMs * 0.001 * sampleRate,
                  settings.densityMs * 0.001 * sampleRate }),
      chunkGains ((size_t) chunkFrames),
      chunkScratch ((size_t) chunkFrames),
      audibleGain ((float) std::pow (10.0, -0.1 / 20.0))
{
    upsampler.initProcessing ((size_t) maximumBlockSize);

    if (settings.alsoAsTheMeterReads && factor > 1)
        direct.emplace (channels, sampleRate, maximumBlockSize, halfBandFactor * detectorFactor);

    for (auto& f : finite)
        finitePointers.push_back (f.data());

    upPointers.resize ((size_t) channels);
    chunkPointers.resize ((size_t) channels);

    double bound = worstCaseGain();

    if (direct.has_value())
    {
        // Alone on the samples, each of its phases weighs them by its taps: the largest sum of
        // their magnitudes bounds it, and its taps' span is what it remembers.
        const auto& taps = direct->phaseTaps();
        constexpr int perPhase = analysis::TruePeakDetector::tapsPerPhase;

        for (size_t q = 0; q + perPhase <= taps.size(); q += perPhase)
        {
            double sum = 0.0;

            for (size_t j = q; j < q + perPhase; ++j)
                sum += std::abs ((double) taps[j]);

            bound = std::max (bound, sum);
        }

        memory = std::max (memory, perPhase + 2);
    }

    detectionBound = (float) (bound * 1.001); // with room for the filters' rounding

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
    auto directDetector = std::move (direct);
    direct.reset();
    detect (impulsePointers.data(), probe);
    detectionLatency = (int) (std::max_element (framePeaks.begin(), framePeaks.begin() + probe) - framePeaks.begin());
    direct = std::move (directDetector);

    if (direct.has_value())
    {
        // The direct detector's interval comes out after its half length; delayed by the rest.
        directDelay = std::max (0, detectionLatency - direct->latencySamples());
        directPeaks.assign ((size_t) (directDelay + maximumBlockSize), 0.0f);
    }

    // A frame's gain is known once the last interval whose peak it can shape has been detected.
    latency = detectionLatency + averageLength + reach;
    delayLines.assign ((size_t) numChannels, std::vector<float> ((size_t) latency, 0.0f));
    reset();
}

void TruePeakLimiter::reset() noexcept
{
    upsampler.reset();
    detector.reset();

    if (direct.has_value())
        direct->reset();

    std::fill (directPeaks.begin(), directPeaks.end(), 0.0f);
    filtersCurrent = true; // all hold silence, as the history in front of the block does

    for (auto& f : finite)
        std::fill (f.begin(), f.end(), 0.0f);

    chunksDetected = chunksSkipped = 0;
    envelope.reset();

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

void TruePeakLimiter::runFilters (int offset, int numSamples, float* peaksOut, float* directOut) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        chunkPointers[(size_t) c] = finitePointers[(size_t) c] + offset;

    if (direct.has_value())
        direct->process (chunkPointers.data(), numSamples, directOut);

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
        copyFinite (input[c], finite[(size_t) c].data() + memory, numSamples);

    for (int start = 0; start < numSamples; start += chunkFrames)
    {
        const int n = std::min (chunkFrames, numSamples - start);

        // The chunk's peaks depend on its frames and the `memory` frames before them.
        float largest = 0.0f;

        if (skipQuiet)
            for (int c = 0; c < numChannels; ++c)
                largest = std::max (largest, largestMagnitude (finite[(size_t) c].data() + start, memory + n));

        if (skipQuiet && ! mayAct (largest))
        {
            // Every peak here is at most the threshold, which asks for no reduction, as 0 does.
            std::fill (framePeaks.begin() + start, framePeaks.begin() + start + n, 0.0f);

            if (direct.has_value())
                std::fill_n (directPeaks.begin() + directDelay + start, n, 0.0f);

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

            if (direct.has_value())
                direct->reset();

            for (int done = 0; done < memory; done += maxBlock)
                runFilters (start + done, std::min (maxBlock, memory - done), nullptr, nullptr);

            filtersCurrent = true;
        }

        // Chunk by chunk the raw peaks land at factor times the start, never under what earlier
        // chunks have left.
        runFilters (start + memory, n, framePeaks.data() + start * factor,
                    direct.has_value() ? directPeaks.data() + directDelay + start : nullptr);

        if (factor > 1 && start > 0)
            std::copy_n (framePeaks.begin() + start * factor, n, framePeaks.begin() + start);

        ++chunksDetected;
    }

    // The frames the filters remember go in front of the next block.
    for (auto& f : finite)
        std::copy (f.begin() + numSamples, f.begin() + numSamples + memory, f.begin());

    if (direct.has_value())
    {
        for (int i = 0; i < numSamples; ++i)
            framePeaks[(size_t) i] = std::max (framePeaks[(size_t) i], directPeaks[(size_t) i]);

        std::copy_n (directPeaks.begin() + numSamples, directDelay, directPeaks.begin());
    }
}

void TruePeakLimiter::delayThrough (const float* const* input, float* const* output, int start, int n, const float* gains) noexcept
{
    // n is at most a chunk, and so is the scratch: the delayed frames go out of the line into it,
    // the new ones in (input and output may be the same buffer), and then out, scaled.
    auto* delayed = chunkScratch.data();

    for (int c = 0; c < numChannels; ++c)
    {
        auto* line = delayLines[(size_t) c].data();
        const float* in = input[c] + start;

        for (int done = 0, index = delayIndex; done < n;)
        {
            const int run = std::min (n - done, latency - index);
            std::copy_n (line + index, run, delayed + done);
            copyFinite (in + done, line + index, run);
            done += run;
            index = index + run == latency ? 0 : index + run;
        }

        float* out = output[c] + start;

        if (gains != nullptr)
            for (int i = 0; i < n; ++i)
                out[i] = delayed[i] * gains[i];
        else
            std::copy_n (delayed, n, out);
    }

    delayIndex = (int) ((delayIndex + n) % latency);
}

void TruePeakLimiter::process (const float* const* input, float* const* output, int numSamples) noexcept
{
    numSamples = std::min (numSamples, maxBlock);
    detect (input, numSamples);

    for (int start = 0; start < numSamples;)
    {
        const int n = std::min (chunkFrames, numSamples - start);
        const auto chunkPeaks = framePeaks.begin() + start;

        const bool asksForNothing = largestMagnitude (&*chunkPeaks, n) <= threshold;

        if (envelope.idle() && asksForNothing)
        {
            // Nothing to reduce and nothing recovering: the gain is exactly 1 for every frame.
            envelope.skipIdle (n);
            delayThrough (input, output, start, n, nullptr);
            start += n;
            continue;
        }

        // The gains first, then each channel through its delay line and its gain.
        if (envelope.releasing() && asksForNothing)
        {
            envelope.release (n, chunkGains.data());
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float peak = chunkPeaks[i];
                chunkGains[(size_t) i] = envelope.next (peak > threshold ? threshold / peak : 1.0f);
            }
        }

        for (int i = 0; i < n; ++i)
        {
            lowestGain = std::min (lowestGain, chunkGains[(size_t) i]);
            limitedFrames += chunkGains[(size_t) i] < audibleGain ? 1 : 0;
        }

        delayThrough (input, output, start, n, chunkGains.data());
        start += n;
    }
}
} // namespace tq4r::delivery
