// The loudness meter and its true-peak detector held to libebur128 (the reference) on the EBU Tech
// 3341 and 3342 test signals, generated here, at three rates, mono and stereo; true peaks between
// samples against the signal's real peak; and the detector's vector forms against its scalar one.

#include <LoudnessMeter.h>
#include <TruePeakDetector.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

namespace tq4r::analysis
{
namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

struct Reference
{
    double integratedLufs = 0.0, rangeLu = 0.0, maxMomentaryLufs = -HUGE_VAL, maxShortTermLufs = -HUGE_VAL, truePeakDbtp = 0.0;
};

/** The signal as libebur128 measures it, its momentary and short-term loudness read every 100 ms
    (full windows only), as a meter showing them would. */
Reference measureWithLibebur128 (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = (unsigned) audio.getNumChannels();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });

    if (channels == 1)
        ebur128_set_channel (state.get(), 0, EBUR128_CENTER);

    const int step = (int) ((std::lround (rate) + 5) / 10);
    std::vector<float> interleaved ((size_t) step * channels);
    Reference r;

    for (int start = 0, steps = 1; start + step <= audio.getNumSamples(); start += step, ++steps)
    {
        for (int i = 0; i < step; ++i)
            for (unsigned c = 0; c < channels; ++c)
                interleaved[(size_t) i * channels + c] = audio.getSample ((int) c, start + i);

        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) step);
        double m = 0.0, s = 0.0;
        ebur128_loudness_momentary (state.get(), &m);
        ebur128_loudness_shortterm (state.get(), &s);

        if (steps >= 4)
            r.maxMomentaryLufs = std::max (r.maxMomentaryLufs, m);

        if (steps >= 30)
            r.maxShortTermLufs = std::max (r.maxShortTermLufs, s);
    }

    ebur128_loudness_global (state.get(), &r.integratedLufs);
    ebur128_loudness_range (state.get(), &r.rangeLu);
    double peak = 0.0;

    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state.get(), c, &p);
        peak = std::max (peak, p);
    }

    r.truePeakDbtp = 20.0 * std::log10 (peak);
    return r;
}

LoudnessFigures measure (const juce::AudioBuffer<float>& audio, double rate, int blockSize = 512)
{
    LoudnessMeter meter (audio.getNumChannels(), rate, audio.getNumSamples());

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        meter.add (audio, start, std::min (blockSize, audio.getNumSamples() - start));

    return meter.figures();
}

/** A 1 kHz sine through sections of given level (dBFS) and length, the same in every channel, as
    EBU Tech 3341 and 3342 build their test signals; whole 100 ms steps long. */
juce::AudioBuffer<float> sections (int numChannels, double rate, std::initializer_list<std::pair<double, double>> levelsAndSeconds)
{
    int total = 0;

    for (const auto& s : levelsAndSeconds)
        total += (int) std::lround (s.second * rate);

    juce::AudioBuffer<float> b (numChannels, total);
    int position = 0;

    for (const auto& [levelDb, seconds] : levelsAndSeconds)
    {
        const double amplitude = std::pow (10.0, levelDb / 20.0);
        const int length = (int) std::lround (seconds * rate);

        for (int i = position; i < position + length; ++i)
            for (int c = 0; c < numChannels; ++c)
                b.setSample (c, i, (float) (amplitude * std::sin (twoPi * 1000.0 * i / rate)));

        position += length;
    }

    return b;
}

struct TestSignal
{
    const char* name;
    std::function<juce::AudioBuffer<float> (int channels, double rate)> make;
    // What the document says a stereo meter reads (the mono signal reads 3 LU less); NaN where
    // it names no figure.
    double integratedLufs, rangeLu, tolerance;
};

const std::vector<TestSignal>& ebuSignals()
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    static const std::vector<TestSignal> signals {
        // EBU Tech 3341, cases 1 to 5 (3 and 4 shortened, and so held to the reference only: the
        // blocks that straddle a change of level weigh more in a shorter signal).
        { "3341-1", [] (int c, double r) { return sections (c, r, { { -23.0, 20.0 } }); }, -23.0, none, 0.1 },
        { "3341-2", [] (int c, double r) { return sections (c, r, { { -33.0, 20.0 } }); }, -33.0, none, 0.1 },
        { "3341-3", [] (int c, double r) { return sections (c, r, { { -36.0, 4.0 }, { -23.0, 12.0 }, { -36.0, 4.0 } }); }, none, none, 0.0 },
        { "3341-4", [] (int c, double r) { return sections (c, r, { { -72.0, 2.0 }, { -36.0, 2.0 }, { -23.0, 12.0 }, { -36.0, 2.0 }, { -72.0, 2.0 } }); }, none, none, 0.0 },
        { "3341-5", [] (int c, double r) { return sections (c, r, { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }); }, -23.0, none, 0.1 },
        // EBU Tech 3342, cases 1 to 4.
        { "3342-1", [] (int c, double r) { return sections (c, r, { { -20.0, 20.0 }, { -30.0, 20.0 } }); }, none, 10.0, 1.0 },
        { "3342-2", [] (int c, double r) { return sections (c, r, { { -20.0, 20.0 }, { -15.0, 20.0 } }); }, none, 5.0, 1.0 },
        { "3342-3", [] (int c, double r) { return sections (c, r, { { -40.0, 20.0 }, { -20.0, 20.0 } }); }, none, 20.0, 1.0 },
        { "3342-4", [] (int c, double r) { return sections (c, r, { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } }); }, none, 15.0, 1.0 },
    };
    return signals;
}

class EbuSignals : public ::testing::TestWithParam<std::tuple<double, int>>
{
};

TEST_P (EbuSignals, AgreeWithTheReferenceWithinAHundredthOfALoudnessUnit)
{
    const auto [rate, channels] = GetParam();

    for (const auto& signal : ebuSignals())
    {
        SCOPED_TRACE (signal.name);
        const auto audio = signal.make (channels, rate);
        const auto ours = measure (audio, rate);
        const auto reference = measureWithLibebur128 (audio, rate);

        ASSERT_TRUE (ours.integratedLufs.has_value());
        ASSERT_TRUE (ours.maxMomentaryLufs.has_value());
        ASSERT_TRUE (ours.maxShortTermLufs.has_value());
        ASSERT_TRUE (ours.truePeakDbtp.has_value());
        EXPECT_NEAR (*ours.integratedLufs, reference.integratedLufs, 0.01);
        EXPECT_NEAR (*ours.maxMomentaryLufs, reference.maxMomentaryLufs, 0.01);
        EXPECT_NEAR (*ours.maxShortTermLufs, reference.maxShortTermLufs, 0.01);
        EXPECT_NEAR (ours.loudnessRangeLu.value_or (0.0), reference.rangeLu, 0.01);
        EXPECT_GE (*ours.truePeakDbtp, reference.truePeakDbtp - 0.05);

        // And what the documents say, for the stereo signals they are.
        const double channelOffset = channels == 1 ? -10.0 * std::log10 (2.0) : 0.0;

        if (! std::isnan (signal.integratedLufs))
        {
            EXPECT_NEAR (*ours.integratedLufs, signal.integratedLufs + channelOffset, signal.tolerance);
        }

        if (! std::isnan (signal.rangeLu))
        {
            EXPECT_NEAR (ours.loudnessRangeLu.value_or (0.0), signal.rangeLu, signal.tolerance);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, EbuSignals,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0), ::testing::Values (1, 2)),
                          [] (const auto& test)
                          {
                              return std::to_string ((int) std::get<0> (test.param)) + (std::get<1> (test.param) == 1 ? "Mono" : "Stereo");
                          });

TEST (LoudnessMeter, AgreesWithTheReferenceOnAProgrammeWhateverTheBlockSize)
{
    // Noise whose level moves by the second: every figure has something to measure, and a
    // changing block size must not move any of them.
    const double rate = 48000.0;
    juce::AudioBuffer<float> audio (2, (int) (rate * 12.0));
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 1.0f);

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float level = 0.02f + 0.1f * (float) ((i / (int) rate) % 4);

        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, level * noise (rng));
    }

    const auto reference = measureWithLibebur128 (audio, rate);
    const auto whole = measure (audio, rate, audio.getNumSamples());

    for (const int blockSize : { 1, 441, 512, 4800, 65536 })
    {
        SCOPED_TRACE (blockSize);
        const auto f = measure (audio, rate, blockSize);
        EXPECT_NEAR (*f.integratedLufs, reference.integratedLufs, 0.01);
        EXPECT_NEAR (*f.loudnessRangeLu, reference.rangeLu, 0.01);
        EXPECT_NEAR (*f.maxMomentaryLufs, reference.maxMomentaryLufs, 0.01);
        EXPECT_NEAR (*f.maxShortTermLufs, reference.maxShortTermLufs, 0.01);
        EXPECT_GE (*f.truePeakDbtp, reference.truePeakDbtp - 0.05);
        EXPECT_EQ (*f.truePeakDbtp, *whole.truePeakDbtp);
        EXPECT_EQ (f.shortTermLufs, whole.shortTermLufs);
    }
}

TEST (LoudnessMeter, ItsProfileAddsUpToItsFigures)
{
    // Noise moving by the second with a click in it, at rates whose steps split differently, in
    // odd blocks: the profile's blocks add up to the meter's own integrated loudness, its peaks to
    // its true peak, and keeping it changes no figure.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        juce::AudioBuffer<float> audio (2, (int) (rate * 7.3));
        std::mt19937 rng (5);
        std::normal_distribution<float> noise (0.0f, 1.0f);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, (0.02f + 0.1f * (float) ((i / (int) rate) % 3)) * noise (rng));

        audio.setSample (1, (int) (3.7 * rate), 1.5f);

        LoudnessMeter plain (2, rate, audio.getNumSamples()), profiled (2, rate, audio.getNumSamples());
        profiled.keepProfile();

        for (int start = 0; start < audio.getNumSamples(); start += 1000)
        {
            const int n = std::min (1000, audio.getNumSamples() - start);
            plain.add (audio, start, n);
            profiled.add (audio, start, n);
        }

        const auto expected = plain.figures(), f = profiled.figures();
        const auto profile = profiled.takeProfile();
        ASSERT_GT (profile.blockFrames, 0);
        EXPECT_EQ (profile.blockFrames * profile.blocksPerStep, (int) ((std::lround (rate) + 5) / 10));
        EXPECT_EQ ((int) profile.numBlocks(), (audio.getNumSamples() + profile.blockFrames - 1) / profile.blockFrames);
        ASSERT_EQ (profile.peak.size(), profile.energy.size());

        EXPECT_NEAR (*f.integratedLufs, *expected.integratedLufs, 1.0e-9);
        EXPECT_NEAR (*f.loudnessRangeLu, *expected.loudnessRangeLu, 1.0e-9);
        EXPECT_EQ (*f.truePeakDbtp, *expected.truePeakDbtp);

        std::vector<double> steps (profile.numBlocks() / (size_t) profile.blocksPerStep, 0.0);

        for (size_t b = 0; b < steps.size() * (size_t) profile.blocksPerStep; ++b)
            steps[b / (size_t) profile.blocksPerStep] += profile.energy[b];

        EXPECT_NEAR (*integratedFromSteps (steps, profile.blockFrames * profile.blocksPerStep), *expected.integratedLufs, 1.0e-4);
        EXPECT_EQ (20.0 * std::log10 ((double) *std::max_element (profile.peak.begin(), profile.peak.end())), *expected.truePeakDbtp);

        // The click's block holds the largest peak.
        const auto loudest = (size_t) (std::max_element (profile.peak.begin(), profile.peak.end()) - profile.peak.begin());
        EXPECT_EQ (loudest, (size_t) (3.7 * rate) / (size_t) profile.blockFrames);
    }
}

TEST (LoudnessMeter, SilenceAndNonFiniteSamplesLeaveTheFiguresUndefinedOrUntouched)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> silence (2, (int) rate * 5);
    silence.clear();
    const auto f = measure (silence, rate);
    EXPECT_FALSE (f.integratedLufs.has_value());
    EXPECT_FALSE (f.loudnessRangeLu.has_value());
    EXPECT_FALSE (f.truePeakDbtp.has_value());
    EXPECT_FALSE (f.maxMomentaryLufs.has_value());

    // A NaN and an infinity count as zero: the tone around them measures exactly as the same tone
    // with zeros there.
    auto tone = sections (2, rate, { { -23.0, 5.0 } });
    tone.setSample (0, 1000, 0.0f);
    tone.setSample (1, 2000, 0.0f);
    const auto zeroed = measure (tone, rate);
    tone.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    tone.setSample (1, 2000, std::numeric_limits<float>::infinity());
    const auto dirty = measure (tone, rate);
    ASSERT_TRUE (dirty.integratedLufs.has_value());
    EXPECT_EQ (*dirty.integratedLufs, *zeroed.integratedLufs);
    EXPECT_EQ (*dirty.truePeakDbtp, *zeroed.truePeakDbtp);
    EXPECT_EQ (*dirty.maxMomentaryLufs, *zeroed.maxMomentaryLufs);
    EXPECT_NEAR (*dirty.integratedLufs, -23.0, 0.1);
}

TEST (LoudnessMeter, RefusesWhatItCannotMeasure)
{
    EXPECT_THROW (LoudnessMeter (0, 48000.0), std::runtime_error);
    EXPECT_THROW (LoudnessMeter (2, 0.0), std::runtime_error);
    EXPECT_THROW (LoudnessMeter (2, std::numeric_limits<double>::quiet_NaN()), std::runtime_error);
    EXPECT_THROW (LoudnessMeter (2, 1.0e7), std::runtime_error);
    EXPECT_NO_THROW (LoudnessMeter (8, 384000.0));
}

/** A sine of this amplitude, frequency and phase (radians), whose peaks fall between samples,
    faded in and out over 20 ms so that no step's ringing adds to its peaks. */
juce::AudioBuffer<float> sine (int channels, double rate, double seconds, double frequency, double phase, double amplitude)
{
    juce::AudioBuffer<float> b (channels, (int) (rate * seconds));
    const int fade = (int) (0.02 * rate);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const int edge = std::min (i, b.getNumSamples() - 1 - i);
        const double envelope = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos (twoPi / 2.0 * edge / fade);

        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, (float) (envelope * amplitude * std::sin (twoPi * frequency * i / rate + phase)));
    }

    return b;
}

TEST (TruePeak, AFullScaleSineAtAQuarterOfTheRateWithItsPeaksBetweenSamplesReadsItsRealPeak)
{
    // At fs/4 with a 45 degree phase every sample sits at +-0.707 (-3 dB) and every peak halfway
    // between two of them.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            const auto audio = sine (channels, rate, 1.0, rate / 4.0, twoPi / 8.0, 1.0);
            const auto f = measure (audio, rate);
            ASSERT_TRUE (f.truePeakDbtp.has_value());
            EXPECT_NEAR (*f.truePeakDbtp, 0.0, 0.1);
            EXPECT_LT (juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples())), -2.9f);
        }
}

TEST (TruePeak, SinesAcrossTheBandReadTheirPeakAndNeverBelowTheReference)
{
    // Up to 0.4 of the rate the interpolation is flat, so a reading can fall short of the real
    // peak only by what the oversampled grid misses between its points (a peak halfway between
    // two, at most 1 - cos (pi f / (rate oversampling))), and never reads above it by more than
    // 0.1 dB. Higher up, where the reference's own filter falls away, it must still not read
    // below the reference. (The reference's short interpolator lets images through, 26 dB down,
    // and so reads up to 0.1 dB above a sine's real peak near a third of the rate; there the
    // real peak is the figure to meet.)
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const double fraction : { 0.01, 0.05, 0.13, 0.21, 0.25, 0.29, 0.33, 0.37, 0.4, 0.43, 0.45 })
            for (const double phase : { 0.0, 0.3, 1.1 })
            {
                const double frequency = fraction * rate;
                SCOPED_TRACE (juce::String (frequency) + " Hz at " + juce::String (rate) + ", phase " + juce::String (phase));
                const auto audio = sine (2, rate, 0.5, frequency, phase, 0.5);
                const auto f = measure (audio, rate);
                const auto reference = measureWithLibebur128 (audio, rate);
                const double realDb = 20.0 * std::log10 (0.5);
                ASSERT_TRUE (f.truePeakDbtp.has_value());
                EXPECT_GE (*f.truePeakDbtp, std::min (reference.truePeakDbtp, realDb) - 0.05);

                if (fraction <= 0.4)
                {
                    const double pi = twoPi / 2.0;
                    const double gridLossDb = 20.0 * std::log10 (std::cos (pi * fraction / TruePeakDetector::standardOversampling (rate)));
                    EXPECT_GE (*f.truePeakDbtp, realDb + gridLossDb - 0.02);
                    EXPECT_LE (*f.truePeakDbtp, realDb + 0.1);
                }
            }
}

/** Noise with NaNs, infinities and full-scale clicks through a detector of the given form, fed in
    blocks of the given sizes in turn; the frame peaks and the channel peaks. */
struct DetectorRun
{
    std::vector<float> framePeaks;
    std::vector<float> channelPeaks;
};

DetectorRun runDetector (TruePeakDetector::Width width, int numChannels, double rate, std::vector<int> blockSizes)
{
    const auto saved = TruePeakDetector::widestAllowed;
    TruePeakDetector::widestAllowed = width;
    TruePeakDetector detector (numChannels, rate, 700);
    TruePeakDetector::widestAllowed = saved;
    EXPECT_EQ (detector.getWidth(), std::min (width, TruePeakDetector::widestAvailable()));

    const int length = 20000;
    juce::AudioBuffer<float> audio (numChannels, length);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (int i = 0; i < length; ++i)
        for (int c = 0; c < numChannels; ++c)
            audio.setSample (c, i, noise (rng));

    audio.setSample (0, 333, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (numChannels - 1, 4444, -std::numeric_limits<float>::infinity());
    audio.setSample (0, 9000, 1.0f);
    audio.setSample (numChannels - 1, 9001, -1.0f);

    DetectorRun run;
    run.framePeaks.resize ((size_t) (length + detector.latencySamples()));
    std::vector<const float*> pointers ((size_t) numChannels);

    for (int start = 0, b = 0; start < length; ++b)
    {
        const int n = std::min (blockSizes[(size_t) b % blockSizes.size()], length - start);

        for (int c = 0; c < numChannels; ++c)
            pointers[(size_t) c] = audio.getReadPointer (c, start);

        detector.process (pointers.data(), n, run.framePeaks.data() + start);
        start += n;
    }

    detector.flush (run.framePeaks.data() + length);

    for (int c = 0; c < numChannels; ++c)
        run.channelPeaks.push_back (detector.channelPeak (c));

    return run;
}

TEST (TruePeakDetector, EveryWidthAndEveryBlockingGivesTheScalarFormsBits)
{
    using W = TruePeakDetector::Width;

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
        for (const int channels : { 1, 2, 3 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            const auto reference = runDetector (W::scalar, channels, rate, { 700 });

            for (const auto width : { W::scalar, W::lanes4, W::lanes8, W::lanes16 })
            {
                const auto run = runDetector (width, channels, rate, { 1, 5, 700, 64, 3 });
                EXPECT_EQ (run.framePeaks, reference.framePeaks) << "width " << (int) width;
                EXPECT_EQ (run.channelPeaks, reference.channelPeaks) << "width " << (int) width;
            }

            for (const float p : reference.framePeaks)
                ASSERT_TRUE (std::isfinite (p)) << "a non-finite sample poisoned the detector";
        }
}

TEST (TruePeakDetector, AFramesPeakArrivesLatencySamplesLaterAndCoversTheIntervalAfterIt)
{
    // An impulse reads exactly 1 (its own sample) at its frame, latency frames late; a full-scale
    // sine's peaks between samples are in the frames either side of them.
    const double rate = 48000.0;
    TruePeakDetector detector (1, rate, 64);
    EXPECT_EQ (detector.getOversampling(), 4);
    std::vector<float> input (64, 0.0f), peaks (64);
    input[10] = 1.0f;
    const float* channels[] = { input.data() };
    detector.process (channels, 64, peaks.data());

    const int arrival = 10 + detector.latencySamples();
    EXPECT_EQ (peaks[(size_t) arrival], 1.0f);
    EXPECT_EQ (std::max_element (peaks.begin(), peaks.end()) - peaks.begin(), arrival);
    EXPECT_EQ (peaks[0], 0.0f) << "frames before the first are silence";
    EXPECT_EQ (detector.peak(), 1.0f);

    EXPECT_EQ (TruePeakDetector::standardOversampling (44100.0), 4);
    EXPECT_EQ (TruePeakDetector::standardOversampling (96000.0), 2);
    EXPECT_EQ (TruePeakDetector::standardOversampling (192000.0), 1);
    EXPECT_EQ (TruePeakDetector (2, 44100.0, 16, 8).getOversampling(), 8);
}
} // namespace
} // namespace tq4r::analysis
