// The transformer model's arithmetic at four times the host rate (emphasis shelf, tanh saturator,
// de-emphasis shelf, bump, low-pass and DC blocker) over one channel, or two side by side in two
// lanes; with AVX2 and FMA four lanes wide, and the saturator eight wide with AVX-512.
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace TransformerModel
{
struct BiquadCoeffs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct Biquad
{
    BiquadCoeffs c;
    double s1 = 0.0, s2 = 0.0;

    // Transposed direct form II. The new s1 adds the old s2 before it subtracts a1 y, so that
    // the step from one output to the next is a multiply and two adds, not three: the cascade
    // runs as fast as its recursions allow, and that is what bounds it.
    inline double process (double x) noexcept
    {
        const double y = c.b0 * x + s1;
        s1 = (c.b1 * x + s2) - c.a1 * y;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

/** One channel's filter and DC blocker state. */
struct ChannelState
{
    Biquad preShelf, postShelf, bump, lowpass;
    double dcPrevIn = 0.0, dcPrevOut = 0.0;
};

/** tanh in double precision, within a few ulp of std::tanh over the whole double range
    (NaN stays NaN, infinities give +-1, tiny and subnormal values pass unchanged). It has
    no branches and calls nothing, so a loop over an array of it vectorises: the saturator
    spends most of the stage's time here otherwise. */
inline double fastTanh (double x) noexcept;

/** data[i] = fastTanh (data[i]) * gain for n values, in the widest build the processor has and
    InstructionSets allows. */
void tanhInPlace (double* data, int n, double gain) noexcept;

/** The model, in place, over the first min (numChannels, block's channels) channels of the block,
    channels[c] holding channel c's state: saturator input preGain times the emphasis shelf's
    output, saturator output times postGain, and dcCoeff the DC blocker's pole. blockPeak is
    raised to the largest emphasis output in magnitude. Every sample sees the same operations in
    the same order as a sample-by-sample loop would apply. */
void runBaseline (ChannelState* channels, size_t numChannels, juce::dsp::AudioBlock<float>& block,
                  double dcCoeff, double preGain, double postGain, double& blockPeak) noexcept;

/** runBaseline() in the AVX2 and FMA build: each multiply and the add that follows it fused, so
    the last bits of a double differ from the baseline's, far below what a float sample holds.
    Call it only where InstructionSets::wideAvailable(); a build without that form runs the baseline. */
void runWide (ChannelState* channels, size_t numChannels, juce::dsp::AudioBlock<float>& block,
              double dcCoeff, double preGain, double postGain, double& blockPeak) noexcept;

inline double fastTanh (double x) noexcept
{
    // tanh |x| = e / (e + 2) with e = expm1 (2 |x|). expm1 takes the classic route: 2|x| = k ln2 + r
    // with |r| <= ln2 / 2, expm1 (r) by its Taylor series, then 2^k (1 + expm1 (r)) - 1, whose two
    // terms are exact. Beyond |x| = 20 tanh rounds to 1, so the argument is capped there, which
    // also keeps infinities out of the integer part; NaN passes the cap and comes out as NaN.
    // For tiny |x| (k = 0, e = 2|x| with its square lost) the quotient is |x| itself, so small
    // and subnormal values pass unchanged without a branch of their own.
    constexpr double invLn2 = 1.44269504088896338700;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // 32 significant bits: k * ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double shifter = 6755399441055744.0;       // 1.5 * 2^52: rounds to an integer kept in the low bits
    constexpr std::uint64_t signBit = std::uint64_t (1) << 63;

    const double ax = std::abs (x);
    const double t = 2.0 * (ax > 20.0 ? 20.0 : ax);
    const double kd = t * invLn2 + shifter;
    const double k = kd - shifter;
    const double r = (t - k * ln2Hi) - k * ln2Lo;

    std::uint64_t kBits;
    std::memcpy (&kBits, &kd, sizeof (kBits));
    const std::uint64_t scaleBits = (kBits + 1023u) << 52; // 2^k
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));

    // The series by Estrin's scheme rather than Horner's: the same terms, summed in a shallow tree
    // whose branches the processor works on side by side, where Horner's rule is one chain of
    // twenty dependent steps that leaves it waiting.
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double q01 = 1.0 / 2.0 + r * (1.0 / 6.0);
    const double q23 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const double q45 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const double q67 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const double q89 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const double q1011 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const double q = (q01 + r2 * q23) + r4 * (q45 + r2 * q67) + r8 * (q89 + r2 * q1011);
    const double expm1r = r + r2 * q;
    const double e = scale * expm1r + (scale - 1.0);
    const double magnitude = e / (e + 2.0);

    // The magnitude's sign bit is clear (or it is NaN), so x's sign goes on with an OR.
    std::uint64_t bits, xBits;
    std::memcpy (&bits, &magnitude, sizeof (bits));
    std::memcpy (&xBits, &x, sizeof (xBits));
    bits |= xBits & signBit;
    double result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}
} // namespace TransformerModel
