// Decibel conversions and the sum of squares over arrays, four lanes in every build: two SSE2
// registers as the baseline, one AVX2 register where the processor has it; both give the same bits.
#include "LevelMath.h"

#include "InstructionSets.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined (__GNUC__) || defined (__clang__)
 #define TQ4R_LEVEL_VECTORS 1
 #define TQ4R_LEVEL_INLINE __attribute__ ((always_inline)) inline
 #define TQ4R_LEVEL_NOINLINE __attribute__ ((noinline))
#else
 #define TQ4R_LEVEL_VECTORS 0
 #define TQ4R_LEVEL_INLINE inline
 #define TQ4R_LEVEL_NOINLINE
#endif

#if TQ4R_LEVEL_VECTORS && defined (__x86_64__)
 #define TQ4R_LEVEL_AVX2 1
 #define TQ4R_LEVEL_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
 #define TQ4R_LEVEL_AVX2 0
#endif

namespace
{
constexpr double ln2Hi = 6.93147180369123816490e-01; // 32 significant bits: k * ln2Hi is exact
constexpr double ln2Lo = 1.90821492927058770002e-10;
constexpr double invLn2 = 1.44269504088896338700;
constexpr double ln10 = 2.30258509299404568402;
constexpr double decibelsPerNeper = 8.68588963806503655302; // 20 / ln 10
constexpr float minusInfinityDb = -100.0f;                   // the framework's default floor
} // namespace

#if TQ4R_LEVEL_VECTORS
// The four-lane helpers below pass and return 32-byte vectors by value, which both compilers flag
// as an ABI change in the baseline build; they are all inlined and local to this file, so that
// calling convention never applies.
 #if defined (__clang__)
  #if __has_warning ("-Wpsabi")
   #pragma clang diagnostic ignored "-Wpsabi"
  #endif
 #elif defined (__GNUC__)
  #pragma GCC diagnostic ignored "-Wpsabi"
 #endif

namespace
{
// Four lanes in every build: two SSE2 registers in the baseline, one AVX2 register in the wide
// one. Each lane sees the same operations in the same order, so the builds agree to the bit.
typedef double Double4 __attribute__ ((vector_size (32)));
typedef long long Bits4 __attribute__ ((vector_size (32)));
typedef unsigned long long UBits4 __attribute__ ((vector_size (32)));
typedef float Float4 __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));

TQ4R_LEVEL_INLINE Double4 splat (double x) noexcept { return Double4 { x, x, x, x }; }
TQ4R_LEVEL_INLINE Float4 splatFloat (float x) noexcept { return Float4 { x, x, x, x }; }

TQ4R_LEVEL_INLINE Double4 select (const Bits4& mask, const Double4& a, const Double4& b) noexcept
{
    return (Double4) (((Bits4) a & mask) | ((Bits4) b & ~mask));
}

TQ4R_LEVEL_INLINE Float4 selectFloat (Int4 mask, Float4 a, Float4 b) noexcept
{
    return (Float4) (((Int4) a & mask) | ((Int4) b & ~mask));
}

TQ4R_LEVEL_INLINE Float4 load4 (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

TQ4R_LEVEL_INLINE void store4 (float* p, Float4 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

TQ4R_LEVEL_INLINE Float4 gainToDecibels4 (Float4 gain) noexcept
{
    // ln x = e ln 2 + ln m with m in [sqrt 1/2, sqrt 2); ln m = 2 atanh (s), s = (m - 1) / (m + 1),
    // |s| < 0.172, by its series to s^19 (truncation below 1e-16). Every float, subnormals
    // included, is a normal double, so the exponent field is the exponent.
    const Double4 x = __builtin_convertvector (gain, Double4);
    const UBits4 bits = (UBits4) x;
    Double4 m = (Double4) ((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);

    // The biased exponent, read as a double by placing it in the low bits of 2^52.
    Double4 e = (Double4) ((bits >> 52) | 0x4330000000000000ULL) - splat (4503599627370496.0 + 1023.0);

    const Bits4 above = (Bits4) (m > splat (1.41421356237309504880));
    m = select (above, m * splat (0.5), m);
    e = e + (Double4) (above & (Bits4) splat (1.0));

    const Double4 s = (m - splat (1.0)) / (m + splat (1.0));
    const Double4 s2 = s * s;
    const Double4 p = splat (2.0 / 3.0) + s2 * (splat (2.0 / 5.0) + s2 * (splat (2.0 / 7.0) + s2 * (splat (2.0 / 9.0)
                    + s2 * (splat (2.0 / 11.0) + s2 * (splat (2.0 / 13.0) + s2 * (splat (2.0 / 15.0)
                    + s2 * (splat (2.0 / 17.0) + s2 * splat (2.0 / 19.0))))))));
    const Double4 lnM = s * splat (2.0) + (s * s2) * p;
    const Double4 lnX = e * splat (ln2Hi) + (lnM + e * splat (ln2Lo));

    const Bits4 infinite = (Bits4) (x == splat (std::numeric_limits<double>::infinity()));
    const Double4 decibels = select (infinite, x, lnX * splat (decibelsPerNeper));
    return __builtin_convertvector (decibels, Float4);
}

TQ4R_LEVEL_INLINE Float4 decibelsToGain4 (Float4 decibels) noexcept
{
    // e^x = 2^k e^r with x = k ln 2 + r, |r| <= ln 2 / 2, e^r by its Taylor series to r^13
    // (truncation below 1e-17); r = 0 gives exactly 1. x is held where 2^k stays a normal double;
    // the float result there is 0 or infinite anyway.
    const Float4 exponent = decibels * splatFloat (0.05f); // formed in float, as the framework does
    Double4 x = __builtin_convertvector (exponent, Double4) * splat (ln10);
    x = select ((Bits4) (x < splat (-700.0)), splat (-700.0), x);
    x = select ((Bits4) (x > splat (700.0)), splat (700.0), x);

    constexpr double shifter = 6755399441055744.0; // 1.5 * 2^52: rounds to an integer kept in the low bits
    const Double4 kd = x * splat (invLn2) + splat (shifter);
    const Double4 k = kd - splat (shifter);
    const Double4 r = (x - k * splat (ln2Hi)) - k * splat (ln2Lo);

    const Double4 p = splat (1.0) + r * (splat (1.0) + r * (splat (1.0 / 2.0) + r * (splat (1.0 / 6.0) + r * (splat (1.0 / 24.0)
                    + r * (splat (1.0 / 120.0) + r * (splat (1.0 / 720.0) + r * (splat (1.0 / 5040.0) + r * (splat (1.0 / 40320.0)
                    + r * (splat (1.0 / 362880.0) + r * (splat (1.0 / 3628800.0) + r * (splat (1.0 / 39916800.0)
                    + r * (splat (1.0 / 479001600.0) + r * splat (1.0 / 6227020800.0)))))))))))));
    const Double4 scale = (Double4) (((Bits4) kd + 1023) << 52); // 2^k
    const Float4 gain = __builtin_convertvector (p * scale, Float4);

    // NaN compares false, and so gives 0 as in the framework.
    return selectFloat ((Int4) (decibels > splatFloat (minusInfinityDb)), gain, splatFloat (0.0f));
}

template <bool toDecibels>
TQ4R_LEVEL_INLINE Float4 convert4 (Float4 v) noexcept
{
    if constexpr (toDecibels)
        return gainToDecibels4 (v);
    else
        return decibelsToGain4 (v);
}

template <bool toDecibels>
TQ4R_LEVEL_INLINE void convertArray (const float* in, float* out, int n) noexcept
{
    int i = 0;

    for (; i + 4 <= n; i += 4)
        store4 (out + i, convert4<toDecibels> (load4 (in + i)));

    if (i < n)
    {
        // A harmless value in the unused lanes.
        const float padding = toDecibels ? 1.0f : 0.0f;
        float tail[4] = { padding, padding, padding, padding };
        std::memcpy (tail, in + i, sizeof (float) * (size_t) (n - i));
        store4 (tail, convert4<toDecibels> (load4 (tail)));
        std::memcpy (out + i, tail, sizeof (float) * (size_t) (n - i));
    }
}

TQ4R_LEVEL_INLINE double sumOfSquaresLoop (const float* samples, int n) noexcept
{
    // Eight partial sums in two four-lane accumulators: the additions of one lane never wait for
    // another's, which is what lets the loop run at the adder's throughput, not its latency.
    Double4 sumA = splat (0.0), sumB = splat (0.0);
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        const Float4 a = load4 (samples + i);
        const Float4 b = load4 (samples + i + 4);
        sumA += __builtin_convertvector (a * a, Double4);
        sumB += __builtin_convertvector (b * b, Double4);
    }

    double sum = ((sumA[0] + sumB[0]) + (sumA[1] + sumB[1])) + ((sumA[2] + sumB[2]) + (sumA[3] + sumB[3]));

    for (; i < n; ++i)
    {
        const float square = samples[i] * samples[i];
        sum += (double) square;
    }

    return sum;
}

TQ4R_LEVEL_NOINLINE void gainsToDecibelsBaseline (const float* gains, float* decibels, int n) noexcept
{
    convertArray<true> (gains, decibels, n);
}

TQ4R_LEVEL_NOINLINE void decibelsToGainsBaseline (const float* decibels, float* gains, int n) noexcept
{
    convertArray<false> (decibels, gains, n);
}

TQ4R_LEVEL_NOINLINE double sumOfSquaresBaseline (const float* samples, int n) noexcept
{
    return sumOfSquaresLoop (samples, n);
}

 #if TQ4R_LEVEL_AVX2
TQ4R_LEVEL_NOINLINE TQ4R_LEVEL_TARGET_AVX2 void gainsToDecibelsWide (const float* gains, float* decibels, int n) noexcept
{
    convertArray<true> (gains, decibels, n);
}

TQ4R_LEVEL_NOINLINE TQ4R_LEVEL_TARGET_AVX2 void decibelsToGainsWide (const float* decibels, float* gains, int n) noexcept
{
    convertArray<false> (decibels, gains, n);
}

TQ4R_LEVEL_NOINLINE TQ4R_LEVEL_TARGET_AVX2 double sumOfSquaresWide (const float* samples, int n) noexcept
{
    return sumOfSquaresLoop (samples, n);
}
 #endif

bool useWide() noexcept
{
 #if TQ4R_LEVEL_AVX2
    return InstructionSets::allowWide && InstructionSets::wideAvailable();
 #else
    return false;
 #endif
}
} // namespace

float LevelMath::gainToDecibels (float gain) noexcept
{
    return gainToDecibels4 (splatFloat (gain))[0];
}

float LevelMath::decibelsToGain (float decibels) noexcept
{
    return decibelsToGain4 (splatFloat (decibels))[0];
}

void LevelMath::gainsToDecibels (const float* gains, float* decibels, int n) noexcept
{
 #if TQ4R_LEVEL_AVX2
    if (useWide())
        return gainsToDecibelsWide (gains, decibels, n);
 #endif

    gainsToDecibelsBaseline (gains, decibels, n);
}

void LevelMath::decibelsToGains (const float* decibels, float* gains, int n) noexcept
{
 #if TQ4R_LEVEL_AVX2
    if (useWide())
        return decibelsToGainsWide (decibels, gains, n);
 #endif

    decibelsToGainsBaseline (decibels, gains, n);
}

double LevelMath::sumOfSquares (const float* samples, int n) noexcept
{
 #if TQ4R_LEVEL_AVX2
    if (useWide())
        return sumOfSquaresWide (samples, n);
 #endif

    return sumOfSquaresBaseline (samples, n);
}

#else
// Other compilers: the same contracts through the standard functions, one value at a time.
float LevelMath::gainToDecibels (float gain) noexcept
{
    return std::isinf (gain) ? gain : (float) (std::log10 ((double) gain) * 20.0);
}

float LevelMath::decibelsToGain (float decibels) noexcept
{
    return decibels > minusInfinityDb ? (float) std::exp ((double) (decibels * 0.05f) * ln10) : 0.0f;
}

void LevelMath::gainsToDecibels (const float* gains, float* decibels, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        decibels[i] = gainToDecibels (gains[i]);
}

void LevelMath::decibelsToGains (const float* decibels, float* gains, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        gains[i] = decibelsToGain (decibels[i]);
}

double LevelMath::sumOfSquares (const float* samples, int n) noexcept
{
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const float square = samples[i] * samples[i];
        sum += (double) square;
    }

    return sum;
}
#endif

float LevelMath::rms (const float* samples, int n) noexcept
{
    return n > 0 ? (float) std::sqrt (sumOfSquares (samples, n) / n) : 0.0f;
}
