// The signal analysis on signals whose spectra and levels are known in closed form.

#include <SignalAnalysis.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tq4r::analysis
{
namespace
{
// Every signal uses this rate. At 48000 a 1 kHz sine has exactly 48 samples per period, so index
// 12 is a quarter period.
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586476925286766559;

// Adds b into a copy of a and returns the copy; b must be at least as long as a.
std::vector<float> sum (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];

    return a;
}

// Converts an amplitude ratio to decibels: for example, 0.01 gives -40 and 1.0e-6 gives -120.
double db (double gain) { return 20.0 * std::log10 (gain); }
} // namespace

TEST (SineWave, HasTheAmplitudeAndFrequencyAskedFor)
{
    const auto x = sineWave (1000.0, 0.5, rate, 48000);
    float peak = 0.0f;
    int upwardCrossings = 0;

    for (size_t i = 0; i < x.size(); ++i)
    {
        peak = std::max (peak, std::abs (x[i]));

        // The crossing at sample 0 has no earlier sample to compare with, so 1000 periods count
        // 999 crossings.
        if (i > 0 && x[i - 1] < 0.0f && x[i] >= 0.0f)
            ++upwardCrossings;
    }

    EXPECT_NEAR (peak, 0.5f, 1.0e-6f);
    EXPECT_EQ (upwardCrossings, 999); // one second of 1 kHz, starting at a crossing
    EXPECT_NEAR (x[12], 0.5f, 1.0e-6f); // a quarter period in
}

TEST (Spectrum, RejectsFramesThatAreNotAPowerOfTwo)
{
    const std::vector<float> x (1000, 0.0f);
    // The case 8 is a power of two yet is still refused, so a minimum frame size lies somewhere
    // between 8 and 512.
    EXPECT_THROW (Spectrum (x.data(), 1000, rate, Window::kaiser), std::invalid_argument);
    EXPECT_THROW (Spectrum (x.data(), 8, rate, Window::kaiser), std::invalid_argument);
    EXPECT_NO_THROW (Spectrum (x.data(), 512, rate, Window::kaiser));
}

struct ToneCase
{
    double frequencyHz, amplitude;
};

class ToneAmplitude : public ::testing::TestWithParam<ToneCase>
{
};

// With 16384 points a bin is about 2.93 Hz. The amplitude must read within 0.01 dB, and the
// nearest bin's centre must lie within about 1.46 Hz, wherever the tone falls.
TEST_P (ToneAmplitude, ReadsTheSinesAmplitudeWhereverItFallsBetweenBins)
{
    const auto [frequencyHz, amplitude] = GetParam();
    const int n = 16384;
    const auto x = sineWave (frequencyHz, amplitude, rate, n, 0.3);
    const Spectrum spectrum (x.data(), n, rate, Window::kaiser);

    EXPECT_NEAR (db (spectrum.toneAmplitude (frequencyHz) / amplitude), 0.0, 0.01);
    EXPECT_NEAR (spectrum.frequencyOf (spectrum.binOf (frequencyHz)), frequencyHz, spectrum.binHz() / 2.0);
}

// 375 Hz is 128 × 2.93 Hz exactly, while 1000 Hz falls at bin 341.33.
INSTANTIATE_TEST_SUITE_P (Tones, ToneAmplitude,
                          ::testing::Values (ToneCase { 1000.0, 0.5 },         // between bins
                                             ToneCase { 375.0, 0.01 },         // exactly on bin 128
                                             ToneCase { 1000.0 + 48000.0 / 16384.0 / 2.0, 1.0 }, // half a bin off
                                             ToneCase { 15000.0, 0.001 },
                                             ToneCase { 60.0, 0.25 }));

TEST (Spectrum, ABinCentredSineReadsItsAmplitudeInItsBin)
{
    const int n = 4096;
    // 64 × 48000 / 4096 = 750 Hz, the exact centre of bin 64, where both windows must read the
    // same 0.2.
    const double hz = 64.0 * rate / n;

    for (auto window : { Window::rectangular, Window::kaiser })
    {
        const auto x = sineWave (hz, 0.2, rate, n);
        const Spectrum spectrum (x.data(), n, rate, window);
        EXPECT_NEAR (spectrum.binAmplitude (64), 0.2, 1.0e-4);
        EXPECT_NEAR (spectrum.amplitudeAt (hz), 0.2, 1.0e-4);
    }
}

TEST (Spectrum, TheKaiserWindowKeepsALoudTonesLeakageFarBelowAQuietOne)
{
    // A -120 dBc tone 300 Hz from a full-scale one must stand out of the loud one's skirt.
    const int n = 65536;
    const auto x = sum (sineWave (1000.0, 1.0, rate, n), sineWave (1300.0, 1.0e-6, rate, n));
    const Spectrum spectrum (x.data(), n, rate, Window::kaiser);

    EXPECT_NEAR (db (spectrum.toneAmplitude (1300.0)), -120.0, 0.5);
    // The bin at 1150 Hz lies halfway between the tones and must sit 15 dB or more below the quiet
    // one.
    EXPECT_LT (db (spectrum.binAmplitude (spectrum.binOf (1150.0))), -135.0);
}

TEST (Harmonics, ReadsEachHarmonicRelativeToTheFundamentalAndTheirTotal)
{
    const int n = 32768;
    auto x = sineWave (1000.0, 0.5, rate, n);
    x = sum (x, sineWave (3000.0, 0.5 * 0.01, rate, n, 1.0));   // -40 dBc
    x = sum (x, sineWave (5000.0, 0.5 * 0.001, rate, n, 2.0));  // -60 dBc
    x = sum (x, sineWave (2000.0, 0.5 * 0.0001, rate, n, 0.5)); // -80 dBc
    const Spectrum spectrum (x.data(), n, rate, Window::kaiser);

    // Index k of levelsDbc holds harmonic k + 1. Index 3 (4 kHz) has no added tone.
    const auto h = measureHarmonics (spectrum, 1000.0, 9);
    ASSERT_EQ (h.levelsDbc.size(), 9u);
    EXPECT_NEAR (h.levelsDbc[0], 0.0, 1.0e-9);
    EXPECT_NEAR (h.levelsDbc[1], -80.0, 0.1);
    EXPECT_NEAR (h.levelsDbc[2], -40.0, 0.02);
    EXPECT_NEAR (h.levelsDbc[4], -60.0, 0.05);
    EXPECT_LT (h.levelsDbc[3], -120.0);

    // sqrt (1e-4 + 1e-6 + 1e-8) ≈ 0.01005, which is about -39.96 dB or 1.005 %.
    const double expectedThd = std::sqrt (0.01 * 0.01 + 0.001 * 0.001 + 0.0001 * 0.0001);
    EXPECT_NEAR (h.thdDb, db (expectedThd), 0.02);
    EXPECT_NEAR (h.thdPercent(), 100.0 * expectedThd, 0.01);
}

TEST (Harmonics, LeavesOutHarmonicsAtOrAboveHalfTheRate)
{
    const int n = 8192;
    const auto x = sineWave (5000.0, 0.5, rate, n);
    // Half the rate is 24 kHz, so the 20 kHz fourth harmonic is kept and the 25 kHz fifth is left
    // out.
    const auto h = measureHarmonics (Spectrum (x.data(), n, rate, Window::kaiser), 5000.0, 9);

    EXPECT_TRUE (std::isfinite (h.levelsDbc[3]));  // 20 kHz
    EXPECT_TRUE (std::isnan (h.levelsDbc[4]));     // 25 kHz
    EXPECT_TRUE (std::isnan (h.levelsDbc[8]));
}

TEST (LargestNonHarmonic, FindsTheStrongestComponentThatIsNotAHarmonic)
{
    const int n = 65536;
    auto x = sineWave (5000.0, 1.0, rate, n);
    x = sum (x, sineWave (10000.0, 0.01, rate, n));  // a louder harmonic, ignored
    x = sum (x, sineWave (3000.0, 1.0e-4, rate, n)); // -80 dBc, the one to find
    x = sum (x, sineWave (7100.0, 1.0e-5, rate, n)); // -100 dBc
    x = sum (x, sineWave (10.0, 0.1, rate, n));      // below the lowest frequency looked at

    // Both the 10 Hz tone (below the 20 Hz floor) and the 10 kHz second harmonic are skipped. The
    // 2 Hz tolerance is under three bins of about 0.73 Hz.
    const auto spur = largestNonHarmonic (Spectrum (x.data(), n, rate, Window::kaiser), 5000.0, 20.0);
    EXPECT_NEAR (spur.frequencyHz, 3000.0, 2.0);
    EXPECT_NEAR (spur.levelDbc, -80.0, 0.1);
}

TEST (LargestNonHarmonic, APureToneHasNoneAboveTheAnalysisFloor)
{
    // The float FFT's own floor for a full-scale tone over 65536 points lies near -118 dBc.
    const int n = 65536;
    const auto x = sineWave (15000.0, 1.0, rate, n);
    EXPECT_LT (largestNonHarmonic (Spectrum (x.data(), n, rate, Window::kaiser), 15000.0, 20.0).levelDbc, -110.0);
}

TEST (ResponseDb, MatchesAKnownFiltersMagnitude)
{
    // y[n] = (x[n] + x[n-1]) / 2 has |H (f)| = |cos (pi f / fs)|.
    const int n = 8192;
    // Both buffers are delayed by the same 100 samples, so the delay does not change the expected
    // magnitude.
    std::vector<float> impulse ((size_t) n, 0.0f), filtered ((size_t) n, 0.0f);
    impulse[100] = 1.0f;
    filtered[100] = filtered[101] = 0.5f;

    const Spectrum reference (impulse.data(), n, rate, Window::rectangular);
    const Spectrum out (filtered.data(), n, rate, Window::rectangular);
    const std::vector<double> frequencies { 10.0, 1000.0, 12000.0, 20000.0 };
    const auto response = responseDb (out, reference, frequencies);

    for (size_t i = 0; i < frequencies.size(); ++i)
        EXPECT_NEAR (response[i], db (std::cos (twoPi / 2.0 * frequencies[i] / rate)), 0.01) << frequencies[i] << " Hz";
}

TEST (CrossingPosition, FindsOneTimeConstantOfAnExponentialInEitherDirection)
{
    const double tau = 100.0;
    std::vector<float> falling (1000), rising (1000);

    for (size_t i = 0; i < falling.size(); ++i)
    {
        falling[i] = (float) (-12.0 * std::exp (-(double) i / tau));
        rising[i] = (float) (-21.0 * (1.0 - std::exp (-(double) i / tau)));
    }

    // At i = tau each curve has covered 1 - e^-1 ≈ 0.632 of the way from its start value to the
    // target. From index 200, halfway takes tau ln 2 ≈ 69.3 samples. The 0.05 tolerance requires a
    // position that falls between samples.
    const double fraction = 1.0 - std::exp (-1.0);
    EXPECT_NEAR (crossingPosition (falling, 0, 0.0, fraction), tau, 0.05);
    EXPECT_NEAR (crossingPosition (rising, 0, -21.0, fraction), tau, 0.05);
    EXPECT_NEAR (crossingPosition (rising, 200, -21.0, 0.5) - 200.0, tau * std::log (2.0), 0.05);
}

TEST (CrossingPosition, ReportsACurveThatNeverGetsThere)
{
    const std::vector<float> flat (100, -3.0f);
    // A constant -3 never gets halfway to -10. A start index equal to the length, 100, also
    // returns -1.
    EXPECT_EQ (crossingPosition (flat, 0, -10.0, 0.5), -1.0);
    EXPECT_EQ (crossingPosition (flat, 100, -10.0, 0.5), -1.0);
}

TEST (FitSlope, RecoversALinesSlope)
{
    const std::vector<double> x { -9.0, -6.0, -3.0, 0.0 };
    std::vector<double> y;

    for (auto v : x)
        y.push_back (0.25 * v + 3.0);

    // A single point, or two points with the same x, leave the slope undefined, so the result is
    // NaN.
    EXPECT_NEAR (fitSlope (x, y), 0.25, 1.0e-12);
    EXPECT_TRUE (std::isnan (fitSlope ({ 1.0 }, { 2.0 })));
    EXPECT_TRUE (std::isnan (fitSlope ({ 1.0, 1.0 }, { 2.0, 3.0 })));
}

TEST (LogSpacedFrequencies, SpansTheRangeInEqualRatios)
{
    // Each step multiplies by 2000^(1/33) ≈ 1.259.
    const auto f = logSpacedFrequencies (10.0, 20000.0, 34);
    ASSERT_EQ (f.size(), 34u);
    EXPECT_DOUBLE_EQ (f.front(), 10.0);
    EXPECT_NEAR (f.back(), 20000.0, 1.0e-9);

    for (size_t i = 2; i < f.size(); ++i)
        EXPECT_NEAR (f[i] / f[i - 1], f[1] / f[0], 1.0e-9);
}
} // namespace tq4r::analysis
