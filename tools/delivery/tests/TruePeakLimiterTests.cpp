// The true-peak limiter on signals with known peaks: what stays under the ceiling passes bit for
// bit, what goes over is held under it at every common rate as a finer meter reads it, the bound
// that lets a caller leave it out holds, and samples that are not numbers do not disturb it.

#include "FineTruePeak.h"

#include <TruePeakDetector.h>
#include <TruePeakLimiter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tq4r::delivery::test
{
namespace
{
using Signal = std::vector<std::vector<float>>;

constexpr double twoPi = 6.283185307179586;
constexpr double ceilingDbtp = -1.0;
constexpr double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

float fromDb (double db) { return (float) std::pow (10.0, db / 20.0); }

/** A stereo tone at a peak level, the right channel a little quieter, faded in and out over 10 ms
    (a cut would ring above the tone's peak). */
Signal tone (double rate, double seconds, double hz, double peakDb)
{
    const auto n = (size_t) (rate * seconds);
    const auto fade = (size_t) (0.01 * rate);
    Signal s (2, std::vector<float> (n));

    for (size_t i = 0; i < n; ++i)
    {
        const auto edge = (double) std::min ({ i, n - 1 - i, fade }) / (double) fade;
        const auto v = fromDb (peakDb) * (float) (std::sin (twoPi * hz * (double) i / rate + 0.3)
                                                  * 0.5 * (1.0 - std::cos (twoPi * 0.5 * edge)));
        s[0][i] = v;
        s[1][i] = 0.8f * v;
    }

    return s;
}

/** Quiet music-like tone, then a burst far over the ceiling (a low tone, a tone near the top of the
    band and full-scale clicks, a lone one and pairs of opposite sign, whose true peaks lie well
    between the samples), then the quiet tone again. */
Signal burst (double rate)
{
    auto s = tone (rate, 2.5, 440.0, -20.0);
    const auto start = (size_t) (0.5 * rate), length = (size_t) (0.2 * rate);

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        const auto v = (float) (0.9 * std::sin (twoPi * 100.0 * t) + 0.9 * std::sin (twoPi * 0.45 * rate * t + 0.7));
        s[0][start + i] += v;
        s[1][start + i] -= v;
    }

    const auto click = start + length + (size_t) (0.05 * rate);
    s[0][click] = 1.0f;
    s[1][click + 100] = 1.0f;
    s[1][click + 101] = -1.0f;
    s[0][click + 300] = -1.0f;
    s[0][click + 301] = 1.0f;
    s[0][click + 302] = -1.0f;
    return s;
}

/** What the limiter's detection reads: through the half-band oversampler, the detector alone (as
    the loudness meter reads), or both, acting on the larger (as the renderer limits). */
enum class Detection
{
    halfBand,
    direct,
    both
};

constexpr Detection detections[] = { Detection::halfBand, Detection::direct, Detection::both };

const char* nameOf (Detection d)
{
    return d == Detection::halfBand ? "through the half-band oversampler" : d == Detection::direct ? "the detector alone" : "both";
}

struct Limited
{
    Signal output;  // aligned with the input (the latency removed)
    double deepestDb = 0.0;
    std::int64_t limitedSamples = 0;
    std::int64_t detectedChunks = 0, skippedChunks = 0;
};

TruePeakLimiter::Settings settingsFor (Detection detection)
{
    TruePeakLimiter::Settings settings;
    settings.ceilingDbtp = ceilingDbtp;
    settings.throughHalfBand = detection != Detection::direct;
    settings.alsoAsTheMeterReads = detection == Detection::both;
    return settings;
}

/** The true peak as the loudness meter reads it (BS.1770's interpolation), in dBTP. */
double standardTruePeakDbtp (const Signal& s, double rate)
{
    constexpr int block = 4096;
    analysis::TruePeakDetector detector ((int) s.size(), rate, block);
    std::vector<const float*> pointers (s.size());

    for (size_t start = 0; start < s[0].size(); start += block)
    {
        for (size_t c = 0; c < s.size(); ++c)
            pointers[c] = s[c].data() + start;

        detector.process (pointers.data(), (int) std::min<size_t> (block, s[0].size() - start));
    }

    detector.flush();
    return 20.0 * std::log10 ((double) detector.peak());
}

Limited limit (const Signal& in, double rate, Detection detection = Detection::halfBand, int blockSize = 512,
               bool skipQuietChunks = true)
{
    const int channels = (int) in.size();
    const auto n = (int) in[0].size();
    auto settings = settingsFor (detection);
    settings.skipQuietChunks = skipQuietChunks;
    TruePeakLimiter limiter (channels, rate, blockSize, settings);
    const int latency = limiter.latencySamples();

    Limited result;
    result.output.assign ((size_t) channels, std::vector<float> ((size_t) n));
    std::vector<std::vector<float>> inBlock ((size_t) channels, std::vector<float> ((size_t) blockSize));
    auto outBlock = inBlock;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;

    for (int c = 0; c < channels; ++c)
    {
        inPointers.push_back (inBlock[(size_t) c].data());
        outPointers.push_back (outBlock[(size_t) c].data());
    }

    // The input, then silence until its last frame has come out.
    for (int position = 0; position < n + latency; position += blockSize)
    {
        const int count = std::min (blockSize, n + latency - position);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < count; ++i)
                inBlock[(size_t) c][(size_t) i] = position + i < n ? in[(size_t) c][(size_t) (position + i)] : 0.0f;

        limiter.process (inPointers.data(), outPointers.data(), count);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < count; ++i)
                if (const int at = position + i - latency; at >= 0 && at < n)
                    result.output[(size_t) c][(size_t) at] = outBlock[(size_t) c][(size_t) i];
    }

    result.deepestDb = limiter.deepestReductionDb();
    result.limitedSamples = limiter.limitedSamples();
    result.detectedChunks = limiter.detectedChunks();
    result.skippedChunks = limiter.skippedChunks();
    return result;
}

/** The signal scaled so that its largest sample's magnitude is peak. */
Signal scaledTo (Signal s, float peak)
{
    float largest = 0.0f;

    for (const auto& channel : s)
        for (const float v : channel)
            largest = std::max (largest, std::abs (v));

    for (auto& channel : s)
        for (auto& v : channel)
            v *= peak / largest;

    return s;
}

/** The first frame from which on output and input hold the same bits to the end, or -1. */
long identicalFrom (const Signal& a, const Signal& b)
{
    long from = 0;

    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp (&a[c][i], &b[c][i], sizeof (float)) != 0)
                from = std::max (from, (long) i + 1);

    return from;
}
} // namespace

class LimiterAtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (LimiterAtRate, WhatStaysUnderTheCeilingPassesBitForBit)
{
    const double rate = GetParam();

    // A low tone well under the ceiling, and one high in the band whose true peak lies between
    // samples, 0.1 dB under the limiter's detection margin.
    for (const auto& [hz, peakDb] : { std::pair { 997.0, -3.0 }, std::pair { 0.3 * rate, -1.35 } })
    {
        const auto in = tone (rate, 0.5, hz, peakDb);
        const auto out = limit (in, rate);
        EXPECT_EQ (out.limitedSamples, 0) << hz << " Hz at " << rate << " Hz";
        EXPECT_EQ (identicalFrom (in, out.output), 0) << hz << " Hz at " << rate << " Hz";
    }
}

TEST_P (LimiterAtRate, ABurstIsHeldUnderTheCeilingAndTheGainRecoversExactly)
{
    const double rate = GetParam();
    const auto in = burst (rate);
    ASSERT_GT (fineTruePeakDbtp (in), 5.0);

    for (const auto detection : detections)
    {
        SCOPED_TRACE (nameOf (detection));
        const auto out = limit (in, rate, detection);
        EXPECT_LE (fineTruePeakDbtp (out.output), ceilingDbtp) << rate << " Hz";

        if (detection != Detection::halfBand)
        {
            EXPECT_LE (standardTruePeakDbtp (out.output, rate), ceilingDbtp) << rate << " Hz";
        }

        EXPECT_LT (out.deepestDb, -6.0); // the burst, and the margin under the ceiling

        // Audibly limited from a little before the burst (the look-ahead) to a little after its
        // release; once the gain has recovered the quiet tone is the input's again, bit for bit.
        EXPECT_GT (out.limitedSamples, (std::int64_t) (0.25 * rate));
        EXPECT_LT (out.limitedSamples, (std::int64_t) (0.8 * rate));
        const auto from = identicalFrom (in, out.output);
        EXPECT_GT (from, (long) (0.75 * rate));
        EXPECT_LT (from, (long) (2.4 * rate));
    }
}

TEST_P (LimiterAtRate, TheGainMovesSmoothly)
{
    const double rate = GetParam();
    const auto in = tone (rate, 1.0, 220.0, 3.0);
    const auto out = limit (in, rate);

    // Once settled, a steady tone 4 dB over the ceiling gets a steady gain: the output's peak
    // per cycle varies by less than 0.1 dB, no pumping.
    const auto period = (size_t) (rate / 220.0);
    float lowest = 10.0f, highest = 0.0f;

    for (size_t start = (size_t) (0.5 * rate); start + period < (size_t) (0.95 * rate); start += period)
    {
        float p = 0.0f;

        for (size_t i = start; i < start + period; ++i)
            p = std::max (p, std::abs (out.output[0][i]));

        lowest = std::min (lowest, p);
        highest = std::max (highest, p);
    }

    EXPECT_LT (20.0 * std::log10 (highest / lowest), 0.1);
    EXPECT_LE (fineTruePeakDbtp (out.output), ceilingDbtp);
}

TEST_P (LimiterAtRate, WhereItCannotActItsBoundSaysSo)
{
    const double rate = GetParam();

    // Samples alternating in sign with a flip in the middle: their reconstruction peaks far
    // above them between the two middle samples, near the most any signal can.
    Signal flip (2, std::vector<float> ((size_t) (0.1 * rate)));
    const auto middle = flip[0].size() / 2;

    for (size_t i = 0; i < flip[0].size(); ++i)
        flip[0][i] = flip[1][i] = (i % 2 == 0) == (i < middle) ? 1.0f : -1.0f;

    for (const auto detection : detections)
    {
        SCOPED_TRACE (nameOf (detection));
        const TruePeakLimiter limiter (2, rate, 512, settingsFor (detection));

        // The largest sample peak the bound clears, found by bisection.
        float low = 0.0f, high = 1.0f;

        for (int step = 0; step < 40; ++step)
            (limiter.mayAct ((low + high) / 2.0f) ? high : low) = (low + high) / 2.0f;

        ASSERT_TRUE (limiter.mayAct (fromDb (ceilingDbtp))); // a sample at the ceiling may need limiting
        ASSERT_GT (low, fromDb (ceilingDbtp - 10.0));         // and the bound is not uselessly loose

        // Scaled just under it, they pass bit for bit; the flip scaled 3.5 dB over it is limited,
        // so the bound is close to what a signal can actually reach.
        for (const auto& [signal, name] : { std::pair { flip, "the flip" }, std::pair { burst (rate), "the burst" } })
        {
            const auto under = scaledTo (signal, low * 0.999f);
            const auto out = limit (under, rate, detection);
            EXPECT_EQ (out.limitedSamples, 0) << name;
            EXPECT_EQ (identicalFrom (under, out.output), 0) << name;
        }

        EXPECT_LT (limit (scaledTo (flip, low * 1.5f), rate, detection).deepestDb, 0.0);
    }
}

TEST_P (LimiterAtRate, LeavingQuietChunksUndetectedChangesNoBit)
{
    const double rate = GetParam();

    // Full-scale clicks of both signs over a bed 30 dB down, some a chunk apart, some a few
    // frames after a quiet stretch, and the burst: chunks the filters skip sit right before and
    // after chunks that limit.
    auto clicks = tone (rate, 1.5, 997.0, -30.0);

    for (const auto at : { 3000, 3260, 10000, 10001, 20000, 20700, 40000, 40255, 40256 })
    {
        clicks[0][(size_t) at] = (at % 2 == 0) ? 1.0f : -1.0f;
        clicks[1][(size_t) at + 1] = -0.9f;
    }

    for (const auto& [signal, name] : { std::pair { clicks, "clicks" }, std::pair { burst (rate), "the burst" } })
        for (const auto detection : detections)
            for (const int blockSize : { 100, 512, 8192 })
            {
                SCOPED_TRACE (std::string (name) + ", " + nameOf (detection) + ", blocks of " + std::to_string (blockSize));
                const auto everyFrame = limit (signal, rate, detection, blockSize, false);
                const auto skipping = limit (signal, rate, detection, blockSize, true);
                EXPECT_LT (everyFrame.deepestDb, -1.0); // limited, not only passed through
                EXPECT_EQ (everyFrame.skippedChunks, 0);
                EXPECT_GT (skipping.skippedChunks, 4 * skipping.detectedChunks); // most of it is quiet
                EXPECT_GT (skipping.detectedChunks, 0);
                EXPECT_EQ (identicalFrom (everyFrame.output, skipping.output), 0);
                EXPECT_EQ (everyFrame.deepestDb, skipping.deepestDb);
                EXPECT_EQ (everyFrame.limitedSamples, skipping.limitedSamples);
            }
}

INSTANTIATE_TEST_SUITE_P (Rates, LimiterAtRate, ::testing::ValuesIn (rates),
                          [] (const ::testing::TestParamInfo<double>& rate) { return std::to_string ((int) rate.param) + "Hz"; });

TEST (Limiter, NonFiniteSamplesCannotPoisonIt)
{
    const double rate = 48000.0;
    auto in = tone (rate, 1.0, 997.0, -6.0);
    const auto at = (size_t) (0.3 * rate);
    in[0][at] = std::numeric_limits<float>::quiet_NaN();
    in[1][at + 10] = std::numeric_limits<float>::infinity();
    in[0][at + 20] = -std::numeric_limits<float>::infinity();

    const auto out = limit (in, rate);

    // They come out as silence; every other sample is the input's, and nothing was limited.
    EXPECT_EQ (out.limitedSamples, 0);
    EXPECT_EQ (out.output[0][at], 0.0f);
    EXPECT_EQ (out.output[1][at + 10], 0.0f);
    EXPECT_EQ (out.output[0][at + 20], 0.0f);

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < in[c].size(); ++i)
        {
            if (std::isfinite (in[c][i]))
            {
                ASSERT_EQ (out.output[c][i], in[c][i]) << "channel " << c << ", frame " << i;
            }
        }

    // And a burst after them is limited as it would be without them.
    auto loud = burst (rate);
    loud[0][1000] = 0.0f;
    auto poisoned = loud;
    poisoned[0][1000] = std::numeric_limits<float>::quiet_NaN();
    const auto clean = limit (loud, rate), afterNaN = limit (poisoned, rate);
    EXPECT_EQ (identicalFrom (clean.output, afterNaN.output), 0);
}
} // namespace tq4r::delivery::test

namespace tq4r::delivery::test
{
TEST_P (LimiterAtRate, AClickAloneDucksTheBedOnlyBriefly)
{
    // Clicks 12 dB over full scale (as a delivery's gain makes them) half a second apart over a bed
    // 18 dB down: each is held under the ceiling, and the bed around it comes back within a
    // decibel in well under a tenth of a second, rather than being pumped down for as long as a
    // dense programme's release lasts.
    const double rate = GetParam();
    auto in = tone (rate, 2.0, 997.0, -18.0);
    const std::vector<size_t> clicks { (size_t) (0.5 * rate), (size_t) (1.0 * rate), (size_t) (1.5 * rate) };

    for (const auto at : clicks)
        in[0][at] = in[1][at] = 4.0f;

    const auto out = limit (in, rate, Detection::both);
    EXPECT_LE (fineTruePeakDbtp (out.output), ceilingDbtp);

    const auto gainDbAt = [&] (size_t from, size_t to, bool lowest)
    {
        double extreme = lowest ? 0.0 : -100.0;

        for (size_t i = from; i < to; ++i)
            if (std::abs (in[0][i]) > 1.0e-3f)
            {
                const auto db = 20.0 * std::log10 ((double) std::abs (out.output[0][i]) / std::abs ((double) in[0][i]));
                extreme = lowest ? std::min (extreme, db) : std::max (extreme, db);
            }

        return extreme;
    };

    for (const auto at : clicks)
    {
        SCOPED_TRACE ("the click at frame " + std::to_string (at));
        EXPECT_LT (gainDbAt (at + 1, at + (size_t) (0.002 * rate), false), -6.0); // limited right after it
        EXPECT_GT (gainDbAt (at + (size_t) (0.08 * rate), at + (size_t) (0.45 * rate), true), -1.0);
    }
}

TEST (LimiterEnvelope, ReleasingInBulkGivesTheBitsOfFrameByFrame)
{
    // The limiter releases whole chunks at once where nothing is held; the gains must be those
    // that stepping frame by frame gives, after shallow and deep reductions, short and long ones.
    const LimiterEnvelope::Timing timing { 209, 144, 4800.0, 960.0, 24000.0 };

    for (const auto& [depth, frames] : { std::pair { 0.9f, 10 }, std::pair { 0.2f, 300 }, std::pair { 0.05f, 20000 } })
    {
        SCOPED_TRACE ("a reduction to " + std::to_string (depth) + " for " + std::to_string (frames) + " frames");
        LimiterEnvelope stepped (timing), bulk (timing);

        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (stepped.next (depth), bulk.next (depth));

        // Frame by frame until nothing is held any more, then in bulk.
        while (! bulk.releasing())
            ASSERT_EQ (stepped.next (1.0f), bulk.next (1.0f));

        std::vector<float> gains (100000);
        bulk.release ((int) gains.size(), gains.data());

        for (size_t i = 0; i < gains.size(); ++i)
            ASSERT_EQ (stepped.next (1.0f), gains[i]) << "frame " << i;

        EXPECT_EQ (gains.back(), 1.0f);
        EXPECT_TRUE (bulk.idle());
        EXPECT_TRUE (stepped.idle());
    }
}
} // namespace tq4r::delivery::test
