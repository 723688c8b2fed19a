// The true-peak detector's filter design, its block driver and its filter loops: a scalar reference
// and vector forms four, eight (AVX2) and sixteen (AVX-512) frames wide, all giving the same bits.
#include "TruePeakDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

// Every multiply and every add rounds on its own, so that every width gives the scalar form's
// bits; the build turns contraction off for this file, and clang also honours the pragma.
#if defined (__clang__)
 #pragma STDC FP_CONTRACT OFF
#endif

// The lane helpers pass vectors by value, which the compilers flag as an ABI change in functions
// built without the wider instruction set; they are always inlined into the kernels that are.
#if defined (__clang__)
 #if __has_warning ("-Wpsabi")
  #pragma clang diagnostic ignored "-Wpsabi"
 #endif
#elif defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tq4r::analysis
{
namespace
{
constexpr int taps = TruePeakDetector::tapsPerPhase;
constexpr int history = taps - 1;
constexpr int padding = 16; // a full group of the widest form may read this far past a block
constexpr double kaiserBeta = 7.0;

inline float magnitude (float x) noexcept { return std::abs (x); }
inline float larger (float a, float b) noexcept { return a > b ? a : b; }

/** out[k] = the largest magnitude of the reconstructed signal from input k - taps / 2 to the
    next: the sample itself and each phase's sum, taps added one by one from +0, newest first. */
void magnitudesScalar (const float* line, const float* phaseTaps, int numPhases, int n, float* out) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float* newest = line + history + k;
        float m = magnitude (newest[-taps / 2]);

        for (int p = 0; p < numPhases; ++p)
        {
            const float* t = phaseTaps + p * taps;
            float sum = 0.0f;

            for (int j = 0; j < taps; ++j)
                sum = sum + t[j] * newest[-j];

            m = larger (m, magnitude (sum));
        }

        out[k] = m;
    }
}

#if defined (__GNUC__) || defined (__clang__)
 #define TQ4R_PEAK_VECTORS 1
 #define TQ4R_PEAK_INLINE __attribute__ ((always_inline)) inline

template <int W>
struct LaneTypes
{
    typedef float Float __attribute__ ((vector_size (W * sizeof (float))));
    typedef std::int32_t Int __attribute__ ((vector_size (W * sizeof (float))));
};

template <int W>
using Lanes = typename LaneTypes<W>::Float;
template <int W>
using Mask = typename LaneTypes<W>::Int;

template <int W>
TQ4R_PEAK_INLINE Lanes<W> load (const float* p) noexcept
{
    Lanes<W> v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <int W>
TQ4R_PEAK_INLINE void store (float* p, const Lanes<W>& v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

template <int W>
TQ4R_PEAK_INLINE Lanes<W> magnitudes (const Lanes<W>& v) noexcept
{
    return (Lanes<W>) ((Mask<W>) v & 0x7fffffff);
}

template <int W>
TQ4R_PEAK_INLINE Lanes<W> largest (const Lanes<W>& a, const Lanes<W>& b) noexcept
{
    const auto aIsLarger = (Mask<W>) (a > b);
    return (Lanes<W>) (((Mask<W>) a & aIsLarger) | ((Mask<W>) b & ~aIsLarger));
}

// Four groups at a time keep enough independent sums in flight to hide the adder's latency.
constexpr int groups = 4;

template <int W, int U>
TQ4R_PEAK_INLINE void magnitudeGroups (const float* line, const float* phaseTaps, int numPhases, float* out) noexcept
{
    const float* newest = line + history;
    Lanes<W> m[(size_t) U];

    for (int u = 0; u < U; ++u)
        m[u] = magnitudes<W> (load<W> (newest + u * W - taps / 2));

    for (int p = 0; p < numPhases; ++p)
    {
        const float* t = phaseTaps + p * taps;
        Lanes<W> sum[(size_t) U];

        for (int u = 0; u < U; ++u)
            sum[u] = Lanes<W> {};

        for (int j = 0; j < taps; ++j)
        {
            const float tap = t[j];

            for (int u = 0; u < U; ++u)
                sum[u] = sum[u] + tap * load<W> (newest + u * W - j);
        }

        for (int u = 0; u < U; ++u)
            m[u] = largest<W> (m[u], magnitudes<W> (sum[u]));
    }

    for (int u = 0; u < U; ++u)
        store<W> (out + u * W, m[u]);
}

template <int W>
TQ4R_PEAK_INLINE void magnitudesLanes (const float* line, const float* phaseTaps, int numPhases, int n, float* out) noexcept
{
    int k = 0;

    for (; k + groups * W <= n; k += groups * W)
        magnitudeGroups<W, groups> (line + k, phaseTaps, numPhases, out + k);

    for (; k + W <= n; k += W)
        magnitudeGroups<W, 1> (line + k, phaseTaps, numPhases, out + k);

    // The last few frames through a full group whose surplus lanes are dropped; the line is
    // padded, so those lanes read samples of their own.
    if (k < n)
    {
        float tail[(size_t) W];
        magnitudeGroups<W, 1> (line + k, phaseTaps, numPhases, tail);
        std::copy (tail, tail + (n - k), out + k);
    }
}

void magnitudesBaseline (const float* line, const float* t, int numPhases, int n, float* out) noexcept { magnitudesLanes<4> (line, t, numPhases, n, out); }

 #if defined (__x86_64__)
  #define TQ4R_PEAK_WIDE 1
__attribute__ ((target ("avx2"))) void magnitudesAvx2 (const float* line, const float* t, int numPhases, int n, float* out) noexcept { magnitudesLanes<8> (line, t, numPhases, n, out); }
__attribute__ ((target ("avx512f"))) void magnitudesAvx512 (const float* line, const float* t, int numPhases, int n, float* out) noexcept { magnitudesLanes<16> (line, t, numPhases, n, out); }
 #else
  #define TQ4R_PEAK_WIDE 0
 #endif
#else
 #define TQ4R_PEAK_VECTORS 0
 #define TQ4R_PEAK_WIDE 0
#endif

/** Copies n samples, a non-finite one as zero (its exponent bits all set). */
void copySanitised (const float* source, float* dest, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, source + i, sizeof (bits));
        dest[i] = (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : source[i];
    }
}

/** Phases 1 .. m - 1 of a Kaiser-windowed sinc interpolator of m * taps + 1 taps, each phase
    scaled to unity gain at DC and stored newest input's tap first. Phase 0 passes the samples
    unchanged: the sinc is zero on every other input sample. */
std::vector<float> designPhases (int m)
{
    std::vector<float> result;
    const int length = m * taps + 1;
    const double centre = (double) (m * taps) / 2.0;
    const double norm = std::cyl_bessel_i (0.0, kaiserBeta);
    const double pi = 3.14159265358979323846;
    std::vector<double> h ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        const double x = ((double) i - centre) / (double) m;
        const double r = ((double) i - centre) / centre;
        const double sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
        h[(size_t) i] = sinc * std::cyl_bessel_i (0.0, kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
    }

    // Phase p's output at input k + p / m (k the newest input, less the latency) is the sum over
    // j of h[p + j m] x[k - j].
    for (int p = 1; p < m; ++p)
    {
        double sum = 0.0;

        for (int j = 0; j < taps; ++j)
            sum += h[(size_t) (p + j * m)];

        for (int j = 0; j < taps; ++j)
            result.push_back ((float) (h[(size_t) (p + j * m)] / sum));
    }

    return result;
}
} // namespace

struct TruePeakDetector::Kernels
{
    void (*magnitudes) (const float* line, const float* phaseTaps, int numPhases, int n, float* out) noexcept;
};

namespace
{
constexpr TruePeakDetector::Kernels scalarKernels { magnitudesScalar };
#if TQ4R_PEAK_VECTORS
constexpr TruePeakDetector::Kernels baselineKernels { magnitudesBaseline };
#endif
#if TQ4R_PEAK_WIDE
constexpr TruePeakDetector::Kernels avx2Kernels { magnitudesAvx2 };
constexpr TruePeakDetector::Kernels avx512Kernels { magnitudesAvx512 };
#endif
} // namespace

int TruePeakDetector::standardOversampling (double sampleRate) noexcept
{
    return sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
}

TruePeakDetector::Width TruePeakDetector::widestAvailable() noexcept
{
#if TQ4R_PEAK_WIDE
    static const Width widest = __builtin_cpu_supports ("avx512f") ? Width::lanes16
                              : __builtin_cpu_supports ("avx2") ? Width::lanes8
                                                                 : Width::lanes4;
    return widest;
#elif TQ4R_PEAK_VECTORS
    return Width::lanes4;
#else
    return Width::scalar;
#endif
}

TruePeakDetector::TruePeakDetector (int channels, double sampleRate, int maximumBlockSize, int oversamplingToUse)
    : numChannels (channels),
      oversampling (oversamplingToUse > 0 ? oversamplingToUse : standardOversampling (sampleRate)),
      maxBlock (std::max (1, maximumBlockSize))
{
    if (channels < 1 || oversampling > 16 || ! (sampleRate > 0.0))
        throw std::invalid_argument ("cannot detect true peaks of " + std::to_string (channels) + " channels at "
                                     + std::to_string (sampleRate) + " Hz, " + std::to_string (oversampling) + " times oversampled");

    {
        // libstdc++'s Bessel function goes through lgamma, which writes the C library's global
        // signgam: detectors built on a batch's worker threads at once would race on it.
        static std::mutex designLock;
        const std::lock_guard<std::mutex> lock (designLock);
        taps = designPhases (oversampling);
    }
    lines.assign ((size_t) numChannels, std::vector<float> ((size_t) (history + maxBlock + padding)));
    magnitudes.resize ((size_t) (maxBlock + padding));
    peaks.assign ((size_t) numChannels, 0.0f);

    width = std::min (widestAvailable(), widestAllowed);

    switch (width)
    {
#if TQ4R_PEAK_WIDE
        case Width::lanes16: kernels = &avx512Kernels; break;
        case Width::lanes8: kernels = &avx2Kernels; break;
#else
        case Width::lanes16:
        case Width::lanes8:
#endif
#if TQ4R_PEAK_VECTORS
        case Width::lanes4: kernels = &baselineKernels; break;
#else
        case Width::lanes4:
#endif
        case Width::scalar: kernels = &scalarKernels; break;
    }

#if ! TQ4R_PEAK_WIDE
    width = std::min (width, TQ4R_PEAK_VECTORS ? Width::lanes4 : Width::scalar);
#endif
}

void TruePeakDetector::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);

    std::fill (peaks.begin(), peaks.end(), 0.0f);
}

float TruePeakDetector::peak() const noexcept
{
    return *std::max_element (peaks.begin(), peaks.end());
}

void TruePeakDetector::process (const float* const* channels, int numSamples, float* framePeaks) noexcept
{
    numSamples = std::clamp (numSamples, 0, maxBlock);

    for (int c = 0; c < numChannels; ++c)
    {
        copySanitised (channels[c], lines[(size_t) c].data() + history, numSamples);
        runChannel (c, numSamples, framePeaks);
    }
}

void TruePeakDetector::flush (float* framePeaks) noexcept
{
    for (int done = 0; done < latencySamples();)
    {
        const int n = std::min (maxBlock, latencySamples() - done);

        for (int c = 0; c < numChannels; ++c)
        {
            std::fill_n (lines[(size_t) c].data() + history, n, 0.0f);
            runChannel (c, n, framePeaks != nullptr ? framePeaks + done : nullptr);
        }

        done += n;
    }
}

void TruePeakDetector::runChannel (int c, int numSamples, float* framePeaks) noexcept
{
    float* line = lines[(size_t) c].data();
    kernels->magnitudes (line, taps.data(), oversampling - 1, numSamples, magnitudes.data());

    float channelMax = peaks[(size_t) c];

    for (int i = 0; i < numSamples; ++i)
        channelMax = larger (channelMax, magnitudes[(size_t) i]);

    peaks[(size_t) c] = channelMax;

    if (framePeaks != nullptr)
    {
        if (c == 0)
            std::copy (magnitudes.begin(), magnitudes.begin() + numSamples, framePeaks);
        else
            for (int i = 0; i < numSamples; ++i)
                framePeaks[i] = larger (framePeaks[i], magnitudes[(size_t) i]);
    }

    // The newest samples become the next block's history.
    std::memmove (line, line + numSamples, sizeof (float) * (size_t) history);
}
} // namespace tq4r::analysis
