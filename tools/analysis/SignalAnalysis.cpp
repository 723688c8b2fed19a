// Test signals, spectra and the measures read from them.
#include "SignalAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tq4r::analysis
{
namespace
{
// Sidelobes about 135 dB down, below the float FFT's own floor; the main lobe spans about
// +-4.6 bins.
constexpr float kaiserBeta = 14.0f;

// Returns log2 of numSamples when it is an exact power of two from 16 (order 4) to 2^20, so 4096
// gives 12. Any other count, including 0, negatives or 3000, throws.
int fftOrderFor (int numSamples)
{
    for (int order = 4; order <= 20; ++order)
        if ((1 << order) == numSamples)
            return order;

    throw std::invalid_argument ("a spectrum needs a power-of-two frame from 16 to 2^20 samples, not "
                                 + std::to_string (numSamples));
}
} // namespace

std::vector<float> sineWave (double frequencyHz, double peakAmplitude, double sampleRate, int numSamples,
                             double startPhase)
{
    // A negative numSamples yields an empty vector instead of a huge size_t.
    std::vector<float> out ((size_t) std::max (0, numSamples));
    // The phase step in radians per sample: 1 kHz at 48 kHz steps 2π/48, about 0.1309.
    const double step = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    double phase = startPhase;

    for (auto& sample : out)
    {
        sample = (float) (peakAmplitude * std::sin (phase));
        phase += step;

        // Wrapping keeps the double phase small, so sin() stays precise over long signals.
        if (phase > juce::MathConstants<double>::twoPi)
            phase -= juce::MathConstants<double>::twoPi;
    }

    return out;
}

Spectrum::Spectrum (const float* samples, int numSamples, double rate, Window window)
    : sampleRate (rate), fftSize (numSamples)
{
    // Validates the frame length before anything is allocated.
    const int order = fftOrderFor (numSamples);
    const auto n = (size_t) numSamples;

    // A rectangular window keeps these all-ones weights and the default lobeHalfWidth of 1.
    std::vector<float> weights (n, 1.0f);

    if (window == Window::kaiser)
    {
        juce::dsp::WindowingFunction<float>::fillWindowingTables (weights.data(), n,
                                                                  juce::dsp::WindowingFunction<float>::kaiser,
                                                                  false, kaiserBeta);
        // The main-lobe half width for beta 14 is sqrt(1 + (14/π)²) ≈ 4.57, ceiled to 5, plus one
        // bin of margin, so 6 bins.
        lobeHalfWidth = (int) std::ceil (std::sqrt (1.0 + std::pow (kaiserBeta / juce::MathConstants<double>::pi, 2.0))) + 1;
    }

    // The real-only transform works in place on 2N floats; the upper half starts at zero.
    std::vector<float> data (2 * n, 0.0f);

    for (size_t i = 0; i < n; ++i)
    {
        data[i] = samples[i] * weights[i];
        // windowSum undoes the window's coherent gain in binAmplitude. windowSumOfSquares serves
        // the Parseval sum in lobeAmplitude.
        windowSum += weights[i];
        windowSumOfSquares += (double) weights[i] * weights[i];
    }

    juce::dsp::FFT fft (order);
    fft.performRealOnlyForwardTransform (data.data(), true);

    // Bins 0 to N/2 inclusive, so a 4096-sample frame gives 2049 bins.
    power.resize (n / 2 + 1);

    for (size_t k = 0; k < power.size(); ++k)
    {
        // With only non-negative frequencies requested, the output is interleaved real and
        // imaginary pairs, one pair per bin.
        const double re = data[2 * k], im = data[2 * k + 1];
        power[k] = re * re + im * im;
    }
}

int Spectrum::binOf (double frequencyHz) const noexcept
{
    // Rounds to the nearest bin and clamps into range. At 48 kHz and N = 4096, bins are 11.71875
    // Hz apart, so 1000 Hz reads 85.33 and becomes bin 85.
    return juce::jlimit (0, numBins() - 1, (int) std::lround (frequencyHz / binHz()));
}

double Spectrum::binAmplitude (int bin) const noexcept
{
    if (bin < 0 || bin >= numBins())
        return 0.0;

    // Non-DC bins are doubled because the one-sided spectrum holds half of a real sine's energy.
    return (bin == 0 ? 1.0 : 2.0) * std::sqrt (power[(size_t) bin]) / windowSum;
}

double Spectrum::toneAmplitude (double frequencyHz) const noexcept
{
    return lobeAmplitude (binOf (frequencyHz), nullptr);
}

double Spectrum::lobeAmplitude (int centre, const std::function<bool (int)>& skip) const
{
    double lobePower = 0.0;

    // Starts at bin 1 so DC never adds to a tone's lobe. The window is clipped to the valid bins.
    for (int k = std::max (1, centre - lobeHalfWidth); k <= std::min (numBins() - 1, centre + lobeHalfWidth); ++k)
        if (! (skip && skip (k)))
            lobePower += power[(size_t) k];

    // Parseval: a sine of amplitude a puts N a^2 sum (w^2) / 4 into its positive-frequency lobe.
    return std::sqrt (4.0 * lobePower / ((double) fftSize * windowSumOfSquares));
}

double Spectrum::amplitudeAt (double frequencyHz) const noexcept
{
    // A position of 85.33 blends 0.67 of bin 85 with 0.33 of bin 86.
    const double position = juce::jlimit (0.0, (double) numBins() - 1.0, frequencyHz / binHz());
    const int below = (int) std::floor (position);
    const double above = position - below;
    return binAmplitude (below) * (1.0 - above) + binAmplitude (std::min (below + 1, numBins() - 1)) * above;
}

double ratioToDb (double ratio) noexcept
{
    // Zero, negative and NaN ratios all fail this test and read -300 dB.
    return ratio > 1.0e-15 ? 20.0 * std::log10 (ratio) : -300.0;
}

double HarmonicLevels::thdPercent() const noexcept
{
    // Turns dB back into an amplitude ratio: -40 dB gives 1 %.
    return 100.0 * std::pow (10.0, thdDb / 20.0);
}

HarmonicLevels measureHarmonics (const Spectrum& spectrum, double f0, int count)
{
    HarmonicLevels result;
    const double fundamental = spectrum.toneAmplitude (f0);
    // Harmonics whose lobe would reach Nyquist are skipped. At 48 kHz, N = 4096 and a half width
    // of 6, the limit is 24000 − 7 × 11.72 ≈ 23918 Hz.
    const double highestHz = spectrum.getSampleRate() / 2.0 - (spectrum.lobeHalfWidthBins() + 1) * spectrum.binHz();
    double distortionPower = 0.0;

    for (int k = 1; k <= count; ++k)
    {
        if (k * f0 > highestHz)
        {
            // The NaN keeps levelsDbc[k − 1] aligned with harmonic k.
            result.levelsDbc.push_back (std::numeric_limits<double>::quiet_NaN());
            continue;
        }

        const double amplitude = spectrum.toneAmplitude (k * f0);
        result.levelsDbc.push_back (ratioToDb (amplitude / fundamental));

        // The fundamental's own power is left out of the distortion sum.
        if (k > 1)
            distortionPower += amplitude * amplitude;
    }

    result.thdDb = ratioToDb (std::sqrt (distortionPower) / fundamental);
    return result;
}

Spur largestNonHarmonic (const Spectrum& spectrum, double f0, double minFrequencyHz)
{
    const int guard = spectrum.lobeHalfWidthBins();
    const double nyquist = spectrum.getSampleRate() / 2.0;

    // Includes the fundamental (k = 1), so the tone's own lobe is excluded too.
    auto nearHarmonic = [&] (int bin)
    {
        for (int k = 1; k * f0 < nyquist; ++k)
            if (std::abs (bin - spectrum.binOf (k * f0)) <= guard)
                return true;

        return false;
    };

    int loudest = -1;
    double loudestAmplitude = 0.0;

    // Stops guard bins short of Nyquist so a found spur's lobe fits inside the spectrum.
    for (int bin = std::max (1, spectrum.binOf (minFrequencyHz)); bin < spectrum.numBins() - guard; ++bin)
    {
        // The amplitude test comes first, so the harmonic scan runs only for bins louder than the
        // best so far.
        if (spectrum.binAmplitude (bin) > loudestAmplitude && ! nearHarmonic (bin))
        {
            loudest = bin;
            loudestAmplitude = spectrum.binAmplitude (bin);
        }
    }

    Spur spur;

    if (loudest >= 0)
    {
        spur.frequencyHz = spectrum.frequencyOf (loudest);
        // The spur's lobe sum skips bins inside a harmonic's guard zone, so a nearby harmonic does
        // not inflate it.
        spur.levelDbc = ratioToDb (spectrum.lobeAmplitude (loudest, nearHarmonic) / spectrum.toneAmplitude (f0));
    }

    return spur;
}

std::vector<double> logSpacedFrequencies (double lowHz, double highHz, int count)
{
    std::vector<double> out;

    for (int i = 0; i < count; ++i)
        out.push_back (count > 1 ? lowHz * std::pow (highHz / lowHz, (double) i / (count - 1)) : lowHz);

    return out;
}

std::vector<double> responseDb (const Spectrum& out, const Spectrum& reference, const std::vector<double>& frequenciesHz)
{
    std::vector<double> db;

    for (auto f : frequenciesHz)
        db.push_back (ratioToDb (out.amplitudeAt (f) / std::max (reference.amplitudeAt (f), 1.0e-30)));

    return db;
}

double crossingPosition (const std::vector<float>& curve, int from, double target, double fraction)
{
    if (from < 0 || from >= (int) curve.size())
        return -1.0;

    const double start = curve[(size_t) from];
    // Start 0, target 1 and fraction 0.9 give a level of 0.9. A target equal to start counts as
    // rising.
    const double level = start + fraction * (target - start);
    const bool falling = target < start;

    for (size_t i = (size_t) from + 1; i < curve.size(); ++i)
    {
        const double v = curve[i];

        if (falling ? v <= level : v >= level)
        {
            const double previous = curve[i - 1];
            // Linear interpolation between samples: previous 0.8, v 1.0 and level 0.9 give part
            // 0.5, so the result is i − 0.5. A flat step takes part 1.
            const double part = std::abs (v - previous) > 0.0 ? (level - previous) / (v - previous) : 1.0;
            return (double) (i - 1) + juce::jlimit (0.0, 1.0, part);
        }
    }

    return -1.0;
}

double fitSlope (const std::vector<double>& x, const std::vector<double>& y)
{
    // Extra points in the longer vector are ignored.
    const auto n = std::min (x.size(), y.size());

    if (n < 2)
        return std::numeric_limits<double>::quiet_NaN();

    double mx = 0.0, my = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        mx += x[i];
        my += y[i];
    }

    mx /= (double) n;
    my /= (double) n;
    double sxy = 0.0, sxx = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }

    // If all x values are equal, sxx is zero and the slope is undefined, so NaN is returned.
    return sxx > 0.0 ? sxy / sxx : std::numeric_limits<double>::quiet_NaN();
}
} // namespace tq4r::analysis
