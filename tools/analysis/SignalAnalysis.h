// Test signals and the spectral and time-domain analysis that the measurements share.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** Test signals and their analysis: sines, windowed spectra, tone and harmonic levels, spurs,
    response ratios, step crossings and straight-line fits. Plain functions on plain arrays, so
    the measurements and their tests share them. */
namespace tq4r::analysis
{
/** A sine of the given peak amplitude, its phase accumulated in double precision. */
std::vector<float> sineWave (double frequencyHz, double peakAmplitude, double sampleRate, int numSamples,
                             double startPhase = 0.0);

enum class Window
{
    rectangular, // for signals that die away inside the frame, such as impulse responses
    kaiser       // for steady tones: sidelobes far below anything measured here
};

/** The one-sided spectrum of a frame, from the framework's real FFT after the framework's window.
    Amplitudes are peak amplitudes: a sine of amplitude a centred on a bin reads a there. */
class Spectrum
{
public:
    /** numSamples must be a power of two from 16 to 2^20; throws std::invalid_argument otherwise. */
    Spectrum (const float* samples, int numSamples, double sampleRate, Window window);

    int numBins() const noexcept { return (int) power.size(); }
    double binHz() const noexcept { return sampleRate / fftSize; }
    double frequencyOf (int bin) const noexcept { return bin * binHz(); }
    int binOf (double frequencyHz) const noexcept;

    /** The peak amplitude one bin reads. */
    double binAmplitude (int bin) const noexcept;

    /** A steady tone's peak amplitude from the power of its window's main lobe around the given
        frequency, so it does not depend on where the tone falls between bins. */
    double toneAmplitude (double frequencyHz) const noexcept;

    /** The same from the main lobe around a bin, leaving out the bins `skip` names (another
        tone's lobe next to it). */
    double lobeAmplitude (int centreBin, const std::function<bool (int bin)>& skip) const;

    /** The bin amplitude at a frequency between bins, interpolated linearly. */
    double amplitudeAt (double frequencyHz) const noexcept;

    /** Bins either side of a tone that its window's main lobe covers. */
    int lobeHalfWidthBins() const noexcept { return lobeHalfWidth; }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    std::vector<double> power; // |X_k|^2 for bins 0 .. N/2
    double sampleRate;
    int fftSize;
    double windowSum = 0.0, windowSumOfSquares = 0.0;
    int lobeHalfWidth = 1;
};

/** 20 log10 (ratio), never below -300 dB. */
double ratioToDb (double ratio) noexcept;

/** Levels of harmonics 1 .. count of a tone at f0, in dB relative to the fundamental (so
    harmonic 1 reads 0), and the total harmonic distortion of harmonics 2 .. count. Harmonics at
    or above half the sample rate are left out (their levels read NaN). */
struct HarmonicLevels
{
    std::vector<double> levelsDbc;
    double thdDb = -300.0;

    double thdPercent() const noexcept;
};

HarmonicLevels measureHarmonics (const Spectrum& spectrum, double f0, int count);

/** The strongest component that is neither the tone, nor one of its harmonics below half the
    sample rate, nor below minFrequencyHz (DC and the filters' settling). */
struct Spur
{
    double frequencyHz = 0.0;
    double levelDbc = -300.0;
};

Spur largestNonHarmonic (const Spectrum& spectrum, double f0, double minFrequencyHz);

/** count frequencies from lowHz to highHz, evenly spaced on a log scale (both ends included). */
std::vector<double> logSpacedFrequencies (double lowHz, double highHz, int count);

/** Magnitude of the response whose output spectrum is `out` relative to `reference` (both
    excited alike), in dB at each frequency. */
std::vector<double> responseDb (const Spectrum& out, const Spectrum& reference, const std::vector<double>& frequenciesHz);

/** The first position (in samples, interpolated between samples) from `from` on at which the curve
    has gone `fraction` of the way from its value at `from` to `target`; -1 if it never does. */
double crossingPosition (const std::vector<float>& curve, int from, double target, double fraction);

/** Least-squares slope of y over x. */
double fitSlope (const std::vector<double>& x, const std::vector<double>& y);
} // namespace tq4r::analysis
