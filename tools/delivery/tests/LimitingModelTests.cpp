// The loudness model a delivery finds its gain with, held to the limiter it models: the limiter run
// over the signal at each gain and measured by the loudness meter.

#include <LimitingModel.h>
#include <LoudnessMeter.h>
#include <TruePeakLimiter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tq4r::delivery::test
{
namespace
{
constexpr double rate = 48000.0;

/** Music-like noise moving by the half second, with clicks of both signs far over it now and then. */
juce::AudioBuffer<float> programme (double seconds, double clicksPerSecond)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const auto clickEvery = (int) (rate / clicksPerSecond);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float level = 0.01f + 0.02f * (float) ((i / (int) (rate / 2)) % 3);

        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, i % clickEvery == clickEvery / 2 ? (c == 0 ? 0.9f : -0.8f) : level * noise (rng));
    }

    return b;
}

/** The integrated loudness after gainDb and the limiter, as the meter reads what comes out. */
double limitedLufs (const juce::AudioBuffer<float>& in, double gainDb, TruePeakLimiter& limiter)
{
    constexpr int block = 4096;
    const int n = in.getNumSamples(), latency = limiter.latencySamples();
    analysis::LoudnessMeter meter (2, rate, n);
    juce::AudioBuffer<float> buffer (2, block);
    limiter.reset();

    for (int start = 0; start < n + latency; start += block)
    {
        const int count = std::min (block, n + latency - start);
        buffer.clear();

        for (int c = 0; c < 2; ++c)
            if (start < n)
                buffer.copyFrom (c, 0, in, c, start, std::min (count, n - start));

        buffer.applyGain ((float) std::pow (10.0, gainDb / 20.0));
        limiter.process (buffer.getArrayOfReadPointers(), buffer.getArrayOfWritePointers(), count);
        const int skip = std::clamp (latency - start, 0, count);
        meter.add (buffer, skip, count - skip);
    }

    return *meter.figures().integratedLufs;
}
} // namespace

TEST (LimitingModel, PredictsWhatTheLimiterLeavesOfTheLoudness)
{
    // From no limiting to clicks held 20 dB down, sparse clicks and dense ones: the prediction is
    // close enough that a delivery writes once, and where nothing is limited it is the gain's.
    for (const double clicksPerSecond : { 1.0, 6.0 })
    {
        const auto audio = programme (12.0, clicksPerSecond);
        analysis::LoudnessMeter meter (2, rate, audio.getNumSamples());
        meter.keepProfile();
        meter.add (audio, 0, audio.getNumSamples());
        const auto unlimited = *meter.figures().integratedLufs;
        const auto profile = meter.takeProfile();

        TruePeakLimiter::Settings settings;
        settings.alsoAsTheMeterReads = true;
        TruePeakLimiter limiter (2, rate, 4096, settings);
        const LimitingModel model (profile, limiter);

        EXPECT_NEAR (*model.integratedLufs (-6.0), unlimited - 6.0, 0.001) << "nothing reaches the ceiling";
        for (const double gainDb : { 3.0, 10.0, 20.0 })
        {
            SCOPED_TRACE (std::to_string (clicksPerSecond) + " clicks a second, " + std::to_string (gainDb) + " dB");
            const auto measured = limitedLufs (audio, gainDb, limiter);
            EXPECT_LT (limiter.deepestReductionDb(), -gainDb + 1.0); // the clicks were held down
            EXPECT_NEAR (*model.integratedLufs (gainDb), measured, 0.15);
        }
    }
}
} // namespace tq4r::delivery::test
