// The half-band oversampler's filter design, its block driver and its filter loops in three widths
// (four lanes as the baseline, eight with AVX2, sixteen with AVX-512), all giving the same bits.
#include "HalfBandOversampler.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Every multiply and every add here must round on its own, as the framework's loops do when it is
// built for plain x86-64: a fused multiply-add would change the bits. The build turns contraction
// off for this file; clang also honours the pragma.
#if defined (__clang__)
 #pragma STDC FP_CONTRACT OFF
#endif

// The lane helpers return vectors by value, which the compilers flag as an ABI change in a function
// built without the wider instruction set. They are always inlined into the kernels that are. They
// take their vectors by reference: GCC notes a by-value vector argument whatever the pragma says.
#if defined (__clang__)
 #if __has_warning ("-Wpsabi")
  #pragma clang diagnostic ignored "-Wpsabi"
 #endif
#elif defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace
{
/** a == b for floats, meant bit for bit (JUCE 8's warning flags ask to say so). */
inline bool exactly (float a, float b) noexcept
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::exactlyEqual (a, b);
#else
    return a == b;
#endif
}

#if defined (__GNUC__) || defined (__clang__)
 #define TQ4R_LANES_INLINE __attribute__ ((always_inline)) inline

template <int W>
struct LaneType
{
    typedef float type __attribute__ ((vector_size (W * sizeof (float))));
};

template <int W>
using Lanes = typename LaneType<W>::type;

template <int W>
TQ4R_LANES_INLINE Lanes<W> zeros() noexcept { return Lanes<W> {}; }

template <int W>
TQ4R_LANES_INLINE Lanes<W> load (const float* p) noexcept
{
    Lanes<W> v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <int W>
TQ4R_LANES_INLINE void store (float* p, const Lanes<W>& v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

 #if defined (__clang__) || __GNUC__ >= 12
  #define TQ4R_SHUFFLE(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
 #else
template <int W>
struct IndexType
{
    typedef int type __attribute__ ((vector_size (W * sizeof (int))));
};
  #define TQ4R_SHUFFLE(a, b, ...) __builtin_shuffle (a, b, typename IndexType<W>::type { __VA_ARGS__ })
 #endif

// a0 b0 a1 b1 ... over the first halves of a and b, and over the second halves.
template <int W, size_t... I>
TQ4R_LANES_INLINE Lanes<W> zipLow (const Lanes<W>& a, const Lanes<W>& b, std::index_sequence<I...>) noexcept
{
    return TQ4R_SHUFFLE (a, b, (int) (I % 2 == 0 ? I / 2 : W + I / 2)...);
}

template <int W, size_t... I>
TQ4R_LANES_INLINE Lanes<W> zipHigh (const Lanes<W>& a, const Lanes<W>& b, std::index_sequence<I...>) noexcept
{
    return TQ4R_SHUFFLE (a, b, (int) (I % 2 == 0 ? W / 2 + I / 2 : W + W / 2 + I / 2)...);
}

// The even and the odd lanes of a followed by b.
template <int W, size_t... I>
TQ4R_LANES_INLINE Lanes<W> evenLanes (const Lanes<W>& a, const Lanes<W>& b, std::index_sequence<I...>) noexcept
{
    return TQ4R_SHUFFLE (a, b, (int) (2 * I)...);
}

template <int W, size_t... I>
TQ4R_LANES_INLINE Lanes<W> oddLanes (const Lanes<W>& a, const Lanes<W>& b, std::index_sequence<I...>) noexcept
{
    return TQ4R_SHUFFLE (a, b, (int) (2 * I + 1)...);
}
#else
 #define TQ4R_LANES_INLINE inline

// Compilers without vector extensions get plain arrays, which they may vectorise themselves.
template <int W>
struct Lanes
{
    float v[W];

    friend Lanes operator+ (const Lanes& a, const Lanes& b) noexcept { Lanes r; for (int i = 0; i < W; ++i) r.v[i] = a.v[i] + b.v[i]; return r; }
    friend Lanes operator* (const Lanes& a, float s) noexcept { Lanes r; for (int i = 0; i < W; ++i) r.v[i] = a.v[i] * s; return r; }
    friend Lanes operator* (float s, const Lanes& a) noexcept { Lanes r; for (int i = 0; i < W; ++i) r.v[i] = s * a.v[i]; return r; }
};

template <int W> Lanes<W> zeros() noexcept { Lanes<W> r; for (auto& x : r.v) x = 0.0f; return r; }
template <int W> Lanes<W> load (const float* p) noexcept { Lanes<W> r; std::memcpy (r.v, p, sizeof (r.v)); return r; }
template <int W> void store (float* p, const Lanes<W>& v) noexcept { std::memcpy (p, v.v, sizeof (v.v)); }

template <int W, size_t... I>
Lanes<W> zipLow (const Lanes<W>& a, const Lanes<W>& b, std::index_sequence<I...>) noexcept
{
    Lanes<W> r;
    for (int i = 0; i < W; ++i) r.v[i] = (i % 2 == 0 ? a : b).v[i / 2];
    return r;
}

template <int W, size_t... I>
Lanes<W> zipHigh (const Lanes<W>& a, const Lanes<W>& b, std::index_sequence<I...>) noexcept
{
    Lanes<W> r;
    for (int i = 0; i < W; ++i) r.v[i] = (i % 2 == 0 ? a : b).v[W / 2 + i / 2];
    return r;
}

template <int W, size_t... I>
Lanes<W> evenLanes (const Lanes<W>& a, const Lanes<W>& b, std::index_sequence<I...>) noexcept
{
    Lanes<W> r;
    for (int i = 0; i < W; ++i) r.v[i] = 2 * i < W ? a.v[2 * i] : b.v[2 * i - W];
    return r;
}

template <int W, size_t... I>
Lanes<W> oddLanes (const Lanes<W>& a, const Lanes<W>& b, std::index_sequence<I...>) noexcept
{
    Lanes<W> r;
    for (int i = 0; i < W; ++i) r.v[i] = 2 * i + 1 < W ? a.v[2 * i + 1] : b.v[2 * i + 1 - W];
    return r;
}
#endif

/** U groups of W consecutive sums over the pairs of symmetric samples about each output, the two
    samples of a pair added first and multiplied once by its tap. line[0] is the oldest sample the
    first sum needs. Each lane sums from +0, pair by pair from the outer taps inwards, as the
    framework does. */
template <int W, int U>
TQ4R_LANES_INLINE void pairSums (const float* line, const float* taps, int numPairs, int span, Lanes<W> (&sum)[(size_t) U]) noexcept
{
    for (int u = 0; u < U; ++u)
        sum[u] = zeros<W>();

    for (int p = 0; p < numPairs; ++p)
    {
        const float tap = taps[p];

        for (int u = 0; u < U; ++u)
            sum[u] = sum[u] + (load<W> (line + u * W + p) + load<W> (line + u * W + span - p)) * tap;
    }
}

/** U groups of W consecutive outputs of an up stage (interpolator), interleaved even / odd as
    the framework writes them: the pair sums, and beside each the centre tap's product. */
template <int W, int U>
TQ4R_LANES_INLINE void upOutputs (const float* line, const float* taps, int numPairs, int span, float centre, float* out) noexcept
{
    Lanes<W> sum[(size_t) U];
    pairSums<W, U> (line, taps, numPairs, span, sum);

    for (int u = 0; u < U; ++u)
    {
        const auto odd = load<W> (line + u * W + numPairs) * centre;
        store<W> (out + 2 * u * W, zipLow<W> (sum[u], odd, std::make_index_sequence<(size_t) W>()));
        store<W> (out + 2 * u * W + W, zipHigh<W> (sum[u], odd, std::make_index_sequence<(size_t) W>()));
    }
}

/** U groups of W consecutive outputs of a down stage (decimator): the pair sums of the even
    inputs, then the centre tap's product on the odd input it delays. */
template <int W, int U>
TQ4R_LANES_INLINE void downOutputs (const float* even, const float* odd, const float* taps, int numPairs, int span, float centre, float* out) noexcept
{
    Lanes<W> sum[(size_t) U];
    pairSums<W, U> (even, taps, numPairs, span, sum);

    for (int u = 0; u < U; ++u)
        store<W> (out + u * W, sum[u] + load<W> (odd + u * W) * centre);
}

// Four groups at a time keep enough independent sums in flight to hide the adder's latency.
constexpr int groups = 4;

template <int W>
TQ4R_LANES_INLINE void upStage (const HalfBandOversampler::HalfBand& filter, const float* line, int numInputs, float* out) noexcept
{
    const float* taps = filter.pairTaps.data();
    const int numPairs = filter.numPairs(), span = filter.span();
    const float centre = filter.centreTap;
    int t = 0;

    for (; t + groups * W <= numInputs; t += groups * W)
        upOutputs<W, groups> (line + t, taps, numPairs, span, centre, out + 2 * t);

    for (; t + W <= numInputs; t += W)
        upOutputs<W, 1> (line + t, taps, numPairs, span, centre, out + 2 * t);

    // The last few outputs through a full group whose surplus lanes are dropped; the lines are
    // padded, so those lanes read (stale) samples of their own.
    if (t < numInputs)
    {
        float tail[(size_t) (2 * W)];
        upOutputs<W, 1> (line + t, taps, numPairs, span, centre, tail);
        std::copy (tail, tail + 2 * (numInputs - t), out + 2 * t);
    }
}

template <int W>
TQ4R_LANES_INLINE void downStage (const HalfBandOversampler::HalfBand& filter, const float* even, const float* odd, int numOutputs, float* out) noexcept
{
    const float* taps = filter.pairTaps.data();
    const int numPairs = filter.numPairs(), span = filter.span();
    const float centre = filter.centreTap;
    int t = 0;

    for (; t + groups * W <= numOutputs; t += groups * W)
        downOutputs<W, groups> (even + t, odd + t, taps, numPairs, span, centre, out + t);

    for (; t + W <= numOutputs; t += W)
        downOutputs<W, 1> (even + t, odd + t, taps, numPairs, span, centre, out + t);

    if (t < numOutputs)
    {
        float tail[(size_t) W];
        downOutputs<W, 1> (even + t, odd + t, taps, numPairs, span, centre, tail);
        std::copy (tail, tail + (numOutputs - t), out + t);
    }
}

/** out = 2 in: how each up stage takes its input (the framework doubles it as it stores it). */
template <int W>
TQ4R_LANES_INLINE void doubleStage (const float* in, int n, float* out) noexcept
{
    int t = 0;

    for (; t + W <= n; t += W)
        store<W> (out + t, 2.0f * load<W> (in + t));

    for (; t < n; ++t)
        out[t] = 2.0f * in[t];
}

/** Splits 2 n interleaved samples into n even and n odd ones. */
template <int W>
TQ4R_LANES_INLINE void splitStage (const float* in, int n, float* even, float* odd) noexcept
{
    int t = 0;

    for (; t + W <= n; t += W)
    {
        const auto a = load<W> (in + 2 * t), b = load<W> (in + 2 * t + W);
        store<W> (even + t, evenLanes<W> (a, b, std::make_index_sequence<(size_t) W>()));
        store<W> (odd + t, oddLanes<W> (a, b, std::make_index_sequence<(size_t) W>()));
    }

    for (; t < n; ++t)
    {
        even[t] = in[2 * t];
        odd[t] = in[2 * t + 1];
    }
}

#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
 #define TQ4R_WIDE_KERNELS 1
 #define TQ4R_TARGET_AVX2 __attribute__ ((target ("avx2")))
 #define TQ4R_TARGET_AVX512 __attribute__ ((target ("avx512f")))
#else
 #define TQ4R_WIDE_KERNELS 0
#endif

using HalfBand = HalfBandOversampler::HalfBand;

void upBaseline (const HalfBand& f, const float* line, int n, float* out) noexcept { upStage<4> (f, line, n, out); }
void downBaseline (const HalfBand& f, const float* even, const float* odd, int n, float* out) noexcept { downStage<4> (f, even, odd, n, out); }
void splitBaseline (const float* in, int n, float* even, float* odd) noexcept { splitStage<4> (in, n, even, odd); }
void doubleBaseline (const float* in, int n, float* out) noexcept { doubleStage<4> (in, n, out); }

#if TQ4R_WIDE_KERNELS
TQ4R_TARGET_AVX2 void upAvx2 (const HalfBand& f, const float* line, int n, float* out) noexcept { upStage<8> (f, line, n, out); }
TQ4R_TARGET_AVX2 void downAvx2 (const HalfBand& f, const float* even, const float* odd, int n, float* out) noexcept { downStage<8> (f, even, odd, n, out); }
TQ4R_TARGET_AVX2 void splitAvx2 (const float* in, int n, float* even, float* odd) noexcept { splitStage<8> (in, n, even, odd); }
TQ4R_TARGET_AVX2 void doubleAvx2 (const float* in, int n, float* out) noexcept { doubleStage<8> (in, n, out); }

TQ4R_TARGET_AVX512 void upAvx512 (const HalfBand& f, const float* line, int n, float* out) noexcept { upStage<16> (f, line, n, out); }
TQ4R_TARGET_AVX512 void downAvx512 (const HalfBand& f, const float* even, const float* odd, int n, float* out) noexcept { downStage<16> (f, even, odd, n, out); }
TQ4R_TARGET_AVX512 void splitAvx512 (const float* in, int n, float* even, float* odd) noexcept { splitStage<16> (in, n, even, odd); }
TQ4R_TARGET_AVX512 void doubleAvx512 (const float* in, int n, float* out) noexcept { doubleStage<16> (in, n, out); }
#endif

// Room after every line for a full group of the widest form to read past the block's end.
constexpr size_t linePadding = 16;
} // namespace

struct HalfBandOversampler::Kernels
{
    void (*up) (const HalfBand&, const float* line, int numInputs, float* out) noexcept;
    void (*down) (const HalfBand&, const float* even, const float* odd, int numOutputs, float* out) noexcept;
    void (*split) (const float* in, int n, float* even, float* odd) noexcept;
    void (*twice) (const float* in, int n, float* out) noexcept;
};

namespace
{
constexpr HalfBandOversampler::Kernels baselineKernels { upBaseline, downBaseline, splitBaseline, doubleBaseline };
#if TQ4R_WIDE_KERNELS
constexpr HalfBandOversampler::Kernels avx2Kernels { upAvx2, downAvx2, splitAvx2, doubleAvx2 };
constexpr HalfBandOversampler::Kernels avx512Kernels { upAvx512, downAvx512, splitAvx512, doubleAvx512 };
#endif

/** The framework's design for one direction of one stage, reduced to the taps its loops use. */
HalfBandOversampler::HalfBand designHalfBand (float normalisedTransitionWidth, float stopbandAmplitudedB)
{
    const auto design = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (normalisedTransitionWidth, stopbandAmplitudedB);
    const auto* c = design->getRawCoefficients();
    const auto numTaps = design->getFilterOrder() + 1;
    const auto half = numTaps / 2;

    // 4n + 3 taps: the outer ones at even indices (the odd ones are zero), the centre at 2n + 1.
    jassert (numTaps % 4 == 3);

    HalfBandOversampler::HalfBand filter;

    for (size_t k = 0; k < half; k += 2)
        filter.pairTaps.push_back (c[k]);

    filter.centreTap = c[half];
    filter.order = (int) design->getFilterOrder();
    return filter;
}
} // namespace

HalfBandOversampler::HalfBandOversampler (size_t numChannelsToUse)
    : numChannels (std::max ((size_t) 1, numChannelsToUse))
{
    // The framework's maximum-quality stages: transition widths and stopbands, in its own float
    // arithmetic, so the designs receive the very same arguments.
    for (int n = 0; n < numStages; ++n)
    {
        const auto widthUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const auto widthDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        auto& stage = stages[n];
        stage.up = designHalfBand (widthUp, -90.0f + 10.0f * (float) n);
        stage.down = designHalfBand (widthDown, -75.0f + 10.0f * (float) n);
        stage.upHistory = stage.up.span();
        stage.downEven = stage.down.span();
        stage.downOdd = stage.down.numPairs();
    }

    computeLatency();
}

HalfBandOversampler::~HalfBandOversampler() = default;

void HalfBandOversampler::computeLatency()
{
    // The framework's own arithmetic: each stage's latency is half the sum of its two filters'
    // orders, scaled down to the host rate, and a fractional delay tops the sum up to a whole
    // number of samples (and to at least 0.618 samples, where its allpass behaves).
    float uncompensated = 0.0f;
    size_t order = 1;

    for (const auto& stage : stages)
    {
        order *= 2;
        const auto orders = (size_t) stage.up.order + (size_t) stage.down.order;
        uncompensated += static_cast<float> (orders) * 0.5f / static_cast<float> (order);
    }

    fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));

    if (exactly (fractionalDelay, 1.0f))
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;

    latency = uncompensated + fractionalDelay;

    // The framework's delay line (eight samples long) splits the delay as it does.
    const float delay = juce::jlimit (0.0f, 8.0f, fractionalDelay);
    delayInt = (int) std::floor (delay);
    delayFrac = delay - (float) delayInt;

    if (delayFrac < 0.618f && delayInt >= 1)
    {
        delayFrac++;
        delayInt--;
    }

    alpha = (1 - delayFrac) / (1 + delayFrac);
}

HalfBandOversampler::Width HalfBandOversampler::widestAvailable() noexcept
{
#if TQ4R_WIDE_KERNELS
    static const Width widest = __builtin_cpu_supports ("avx512f") ? Width::lanes16
                              : __builtin_cpu_supports ("avx2") ? Width::lanes8
                                                                 : Width::lanes4;
    return widest;
#else
    return Width::lanes4;
#endif
}

int HalfBandOversampler::getMultiplyAddsPerSample() const noexcept
{
    // Up stage s runs 2^s times per host sample and down stage s 2^s times; each output of an
    // up stage pair is one sum plus one centre product, of a down stage one sum with the centre.
    int total = 0;

    for (int s = 0; s < numStages; ++s)
        total += (1 << s) * (stages[s].up.numPairs() + 1 + stages[s].down.numPairs() + 1);

    return total;
}

void HalfBandOversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    maxSamples = maximumNumberOfSamplesBeforeOversampling;
    width = std::min (widestAvailable(), widestAllowed);
    kernels = &baselineKernels;

#if TQ4R_WIDE_KERNELS
    if (width == Width::lanes16)
        kernels = &avx512Kernels;
    else if (width == Width::lanes8)
        kernels = &avx2Kernels;
#endif

    lines.assign (numChannels, ChannelLines {});

    for (auto& channel : lines)
    {
        for (int s = 0; s < numStages; ++s)
        {
            const auto& stage = stages[s];
            const size_t stageSamples = maxSamples << s; // inputs of up stage s, outputs of down stage s
            channel.up[s].assign ((size_t) stage.upHistory + stageSamples + linePadding, 0.0f);
            channel.even[s].assign ((size_t) stage.downEven + stageSamples + linePadding, 0.0f);
            channel.odd[s].assign ((size_t) stage.downOdd + stageSamples + linePadding, 0.0f);
        }

        for (int s = 0; s + 1 < numStages; ++s)
            channel.between[s].assign (maxSamples << (s + 1), 0.0f);

        channel.delay.assign ((size_t) delayInt + 1 + maxSamples, 0.0f);
    }

    oversampled.setSize ((int) numChannels, (int) (maxSamples << numStages));
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& channel : lines)
    {
        for (int s = 0; s < numStages; ++s)
            for (auto* line : { &channel.up[s], &channel.even[s], &channel.odd[s] })
                std::fill (line->begin(), line->end(), 0.0f);

        for (auto& line : channel.between)
            std::fill (line.begin(), line.end(), 0.0f);

        std::fill (channel.delay.begin(), channel.delay.end(), 0.0f);
        channel.delayState = 0.0f;
    }

    // The buffer the caller works in is part of the state: channels a block leaves out still
    // run through the down chain from what it holds.
    for (int c = 0; c < oversampled.getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (oversampled.getWritePointer (c), oversampled.getNumSamples());
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    jassert (kernels != nullptr);
    jassert (inputBlock.getNumSamples() <= maxSamples && inputBlock.getNumChannels() <= numChannels);

    const size_t numSamples = std::min (inputBlock.getNumSamples(), maxSamples);
    const size_t numUsed = std::min (inputBlock.getNumChannels(), numChannels);

    // The first stage runs on the block's channels; every later stage, as the framework's do, on
    // all channels, from what the stage before left in its buffer.
    for (size_t c = 0; c < numChannels; ++c)
    {
        auto& channel = lines[c];

        for (int s = 0; s < numStages; ++s)
        {
            if (s == 0 && c >= numUsed)
                continue;

            const auto& stage = stages[s];
            const size_t count = numSamples << s;
            const float* in = s == 0 ? inputBlock.getChannelPointer (c) : channel.between[s - 1].data();
            float* out = s + 1 < numStages ? channel.between[s].data() : oversampled.getWritePointer ((int) c);
            float* line = channel.up[s].data();

            // Each stage takes its input doubled, making up for the zeros it puts between samples.
            kernels->twice (in, (int) count, line + stage.upHistory);
            kernels->up (stage.up, line, (int) count, out);
            std::memmove (line, line + count, (size_t) stage.upHistory * sizeof (float));
        }
    }

    return juce::dsp::AudioBlock<float> (oversampled).getSubBlock (0, numSamples << numStages);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    jassert (kernels != nullptr);
    jassert (outputBlock.getNumSamples() <= maxSamples && outputBlock.getNumChannels() <= numChannels);

    const size_t numSamples = std::min (outputBlock.getNumSamples(), maxSamples);
    const size_t numUsed = std::min (outputBlock.getNumChannels(), numChannels);

    // Every stage but the first runs on every channel, as the framework's do; the first only on
    // the block's channels.
    for (size_t c = 0; c < numChannels; ++c)
    {
        auto& channel = lines[c];

        for (int s = numStages - 1; s >= 0; --s)
        {
            if (s == 0 && c >= numUsed)
                break;

            const auto& stage = stages[s];
            const int count = (int) (numSamples << s);
            const float* in = s + 1 < numStages ? channel.between[s].data() : oversampled.getReadPointer ((int) c);
            float* out = s > 0 ? channel.between[s - 1].data() : outputBlock.getChannelPointer (c);
            float* even = channel.even[s].data();
            float* odd = channel.odd[s].data();

            kernels->split (in, count, even + stage.downEven, odd + stage.downOdd);
            kernels->down (stage.down, even, odd, count, out);
            std::memmove (even, even + count, (size_t) stage.downEven * sizeof (float));
            std::memmove (odd, odd + count, (size_t) stage.downOdd * sizeof (float));
        }
    }

    if (fractionalDelay > 0.0f)
        runFractionalDelay (outputBlock, numSamples);
}

void HalfBandOversampler::runFractionalDelay (juce::dsp::AudioBlock<float>& outputBlock, size_t numSamples) noexcept
{
    // The framework's Thiran allpass, sample by sample: its output feeds back, so each channel is
    // one chain of dependent steps. Two channels run side by side so that their chains overlap.
    const size_t numUsed = std::min (outputBlock.getNumChannels(), numChannels);
    const size_t keep = (size_t) delayInt + 1;

    for (size_t c = 0; c < numUsed; ++c)
    {
        auto& line = lines[c].delay;
        std::copy (outputBlock.getChannelPointer (c), outputBlock.getChannelPointer (c) + numSamples, line.data() + keep);
    }

    size_t c = 0;

    if (! exactly (delayFrac, 0.0f))
    {
        for (; c + 1 < numUsed; c += 2)
        {
            const float* x0 = lines[c].delay.data();
            const float* x1 = lines[c + 1].delay.data();
            float* y0 = outputBlock.getChannelPointer (c);
            float* y1 = outputBlock.getChannelPointer (c + 1);
            float v0 = lines[c].delayState, v1 = lines[c + 1].delayState;

            for (size_t i = 0; i < numSamples; ++i)
            {
                v0 = x0[i] + alpha * (x0[i + 1] - v0);
                v1 = x1[i] + alpha * (x1[i + 1] - v1);
                y0[i] = v0;
                y1[i] = v1;
            }

            lines[c].delayState = v0;
            lines[c + 1].delayState = v1;
        }
    }

    for (; c < numUsed; ++c)
    {
        const float* x = lines[c].delay.data();
        float* y = outputBlock.getChannelPointer (c);
        float v = lines[c].delayState;

        for (size_t i = 0; i < numSamples; ++i)
        {
            v = exactly (delayFrac, 0.0f) ? x[i + 1] : x[i] + alpha * (x[i + 1] - v);
            y[i] = v;
        }

        lines[c].delayState = v;
    }

    for (size_t ch = 0; ch < numUsed; ++ch)
    {
        auto& line = lines[ch].delay;
        std::memmove (line.data(), line.data() + numSamples, keep * sizeof (float));
    }
}
