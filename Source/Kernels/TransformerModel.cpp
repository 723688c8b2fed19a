// The transformer model's loops: the saturator over arrays, and the filter cascade around it over
// one channel or two side by side (two lanes, SSE2 or NEON); on x86-64 each is built once more for
// AVX2 with FMA (four lanes), and the saturator a third time for AVX-512 (eight lanes).
#include "TransformerModel.h"

#include "InstructionSets.h"

#include <algorithm>

#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
 #include <immintrin.h>
#endif

namespace TransformerModel
{
// On x86-64 the two hot loops are built twice, for the baseline (SSE2) and for AVX2 with FMA
// (four lanes for the saturator and for the filters, and a multiply and an add in one step with
// one rounding), and the processor picks the one it supports. The fused steps round less, so the
// two builds differ in the last bits of a double, which is far below what a float sample holds;
// FMA cuts the wide build's time by a quarter, because the filters' recursions are chains of
// dependent multiplies and adds and the saturator's series is little else.
// The saturator loops stay out of line: inlined into the filter loop they made it slower.
#if defined (__GNUC__) || defined (__clang__)
 #define TQ4R_NOINLINE __attribute__ ((noinline))
#else
 #define TQ4R_NOINLINE
#endif

#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
 #define TQ4R_AVX2_BUILD 1
 #define TQ4R_TARGET_AVX2_FMA __attribute__ ((target ("avx2,fma")))
 #define TQ4R_ALWAYS_INLINE __attribute__ ((always_inline)) inline
#else
 #define TQ4R_AVX2_BUILD 0
 #define TQ4R_TARGET_AVX2_FMA
 #define TQ4R_ALWAYS_INLINE inline
#endif

namespace
{
TQ4R_ALWAYS_INLINE void tanhLoop (double* data, int n, double gain) noexcept
{
    for (int i = 0; i < n; ++i)
        data[i] = fastTanh (data[i]) * gain;
}

TQ4R_NOINLINE void tanhLoopBaseline (double* data, int n, double gain) noexcept { tanhLoop (data, n, gain); }

#if TQ4R_AVX2_BUILD
TQ4R_NOINLINE TQ4R_TARGET_AVX2_FMA void tanhLoopAvx2 (double* data, int n, double gain) noexcept { tanhLoop (data, n, gain); }

// The saturator once more with eight lanes, where the processor has AVX-512: the same scalar
// operations, fused the same way, so it gives the AVX2 build's bits. On processors whose vector
// units are as wide, it halves the saturator's time, the largest part of the model's.
 #if defined (__clang__)
  #define TQ4R_TARGET_AVX512 __attribute__ ((target ("avx512f,avx2,fma")))
 #else
  #define TQ4R_TARGET_AVX512 __attribute__ ((target ("avx512f,avx2,fma,prefer-vector-width=512")))
 #endif
TQ4R_NOINLINE TQ4R_TARGET_AVX512 void tanhLoopAvx512 (double* data, int n, double gain) noexcept { tanhLoop (data, n, gain); }

/** The wide build's saturator: eight lanes where the processor has them, else four. */
void tanhLoopWide (double* data, int n, double gain) noexcept
{
    if (InstructionSets::allowWidest && InstructionSets::widestAvailable())
        return tanhLoopAvx512 (data, n, gain);

    tanhLoopAvx2 (data, n, gain);
}
#endif

constexpr size_t tileSize = 32;

#if defined (__GNUC__) || defined (__clang__)
 #define TQ4R_CHANNEL_PAIRS 1

// Two channels side by side in one register (SSE2 or NEON): each lane sees exactly the scalar
// operations, in the same order, so a pair sounds the same as two single channels.
typedef double DoublePair __attribute__ ((vector_size (16)));
typedef long long BitsPair __attribute__ ((vector_size (16)));

inline DoublePair absPair (DoublePair x) noexcept
{
    return (DoublePair) ((BitsPair) x & BitsPair { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL });
}

struct BiquadPair
{
    BiquadPair (const Biquad& l, const Biquad& r) noexcept
        : b0 { l.c.b0, r.c.b0 }, b1 { l.c.b1, r.c.b1 }, b2 { l.c.b2, r.c.b2 },
          a1 { l.c.a1, r.c.a1 }, a2 { l.c.a2, r.c.a2 }, s1 { l.s1, r.s1 }, s2 { l.s2, r.s2 }
    {
    }

    inline DoublePair process (DoublePair x) noexcept
    {
        const DoublePair y = b0 * x + s1;
        s1 = (b1 * x + s2) - a1 * y;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void store (Biquad& l, Biquad& r) const noexcept
    {
        l.s1 = s1[0]; r.s1 = s1[1];
        l.s2 = s2[0]; r.s2 = s2[1];
    }

    DoublePair b0, b1, b2, a1, a2, s1, s2;
};

inline DoublePair loadPair (const double* p) noexcept
{
    DoublePair v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void storePair (double* p, DoublePair v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}
#endif
#if TQ4R_AVX2_BUILD
// The wide build of the pair loop. Four filters of the cascade run side by side in one register:
// the de-emphasis shelf of this tile beside the emphasis shelf of the next (both read their
// input from memory), and the bump beside the low-pass, which runs one sample behind it so that
// it can take the bump's previous output. Each lane sees the scalar operations in the same
// order, with each multiply and the add that follows it fused. Lanes that have nothing to do at
// the ends of the block run on zeros, and their state is put back afterwards.
struct BiquadQuad
{
    __m256d b0, b1, b2, a1, a2, s1, s2;
};

TQ4R_TARGET_AVX2_FMA TQ4R_ALWAYS_INLINE BiquadQuad makeQuad (const Biquad& lowLeft, const Biquad& lowRight,
                                                         const Biquad& highLeft, const Biquad& highRight) noexcept
{
    return { _mm256_setr_pd (lowLeft.c.b0, lowRight.c.b0, highLeft.c.b0, highRight.c.b0),
             _mm256_setr_pd (lowLeft.c.b1, lowRight.c.b1, highLeft.c.b1, highRight.c.b1),
             _mm256_setr_pd (lowLeft.c.b2, lowRight.c.b2, highLeft.c.b2, highRight.c.b2),
             _mm256_setr_pd (lowLeft.c.a1, lowRight.c.a1, highLeft.c.a1, highRight.c.a1),
             _mm256_setr_pd (lowLeft.c.a2, lowRight.c.a2, highLeft.c.a2, highRight.c.a2),
             _mm256_setr_pd (lowLeft.s1, lowRight.s1, highLeft.s1, highRight.s1),
             _mm256_setr_pd (lowLeft.s2, lowRight.s2, highLeft.s2, highRight.s2) };
}

TQ4R_TARGET_AVX2_FMA TQ4R_ALWAYS_INLINE __m256d processQuad (BiquadQuad& f, __m256d x) noexcept
{
    const __m256d y = _mm256_fmadd_pd (f.b0, x, f.s1);
    f.s1 = _mm256_fnmadd_pd (f.a1, y, _mm256_fmadd_pd (f.b1, x, f.s2));
    f.s2 = _mm256_fnmadd_pd (f.a2, y, _mm256_mul_pd (f.b2, x));
    return y;
}

/** Stores the state of one pair of lanes from (s1, s2) into two channels' biquads: lanes 0 and 1
    (firstLane 0) or 2 and 3 (firstLane 2). */
TQ4R_TARGET_AVX2_FMA TQ4R_ALWAYS_INLINE void storeLanes (__m256d s1, __m256d s2, int firstLane,
                                                         Biquad& left, Biquad& right) noexcept
{
    alignas (32) double a[4], b[4];
    _mm256_store_pd (a, s1);
    _mm256_store_pd (b, s2);
    left.s1 = a[firstLane]; right.s1 = a[firstLane + 1];
    left.s2 = b[firstLane]; right.s2 = b[firstLane + 1];
}

/** Everything that runs beside the filters of the AVX2 pair loop. */
struct PairWideContext
{
    float* left;
    float* right;
    __m128d inputGain, dc, absMask, peak, dcIn, dcOut;
};

TQ4R_TARGET_AVX2_FMA TQ4R_ALWAYS_INLINE __m128d loadInputPair (const PairWideContext& p, size_t at) noexcept
{
    return _mm_setr_pd ((double) p.left[at], (double) p.right[at]);
}

/** The emphasis shelf's output: the saturator's largest input, and its argument into the tile. */
TQ4R_TARGET_AVX2_FMA TQ4R_ALWAYS_INLINE void emphasisOut (PairWideContext& p, __m128d y1, double* tile, size_t i) noexcept
{
    p.peak = _mm_max_pd (_mm_and_pd (y1, p.absMask), p.peak); // peak < |y1| ? |y1| : peak, per lane
    _mm_store_pd (tile + 2 * i, _mm_mul_pd (y1, p.inputGain));
}

/** The DC blocker on the low-pass's output, and the sample back to the block. */
TQ4R_TARGET_AVX2_FMA TQ4R_ALWAYS_INLINE void finishSample (PairWideContext& p, __m128d y4, size_t at) noexcept
{
    const __m128d out = _mm_fmadd_pd (p.dc, p.dcOut, _mm_sub_pd (y4, p.dcIn));
    p.dcIn = y4;
    p.dcOut = out;
    const __m128 pair = _mm_cvtpd_ps (out);
    p.left[at] = _mm_cvtss_f32 (pair);
    p.right[at] = _mm_cvtss_f32 (_mm_movehdup_ps (pair));
}

TQ4R_TARGET_AVX2_FMA TQ4R_ALWAYS_INLINE __m256d joinPairs (__m128d low, __m128d high) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (low), high, 1);
}

TQ4R_NOINLINE TQ4R_TARGET_AVX2_FMA void runPairWide (ChannelState& left, ChannelState& right,
                                                float* leftSamples, float* rightSamples, size_t numSamples,
                                                double dcCoeff, double preGain, double postGain, double& blockPeak) noexcept
{
    if (numSamples == 0)
        return;

    BiquadQuad shelves = makeQuad (left.postShelf, right.postShelf, left.preShelf, right.preShelf); // [de-emphasis | emphasis]
    BiquadQuad tail = makeQuad (left.bump, right.bump, left.lowpass, right.lowpass);                // [bump | low-pass, a sample behind]
    PairWideContext p { leftSamples, rightSamples, _mm_set1_pd (preGain), _mm_set1_pd (dcCoeff),
                        _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)), _mm_set1_pd (blockPeak),
                        _mm_setr_pd (left.dcPrevIn, right.dcPrevIn), _mm_setr_pd (left.dcPrevOut, right.dcPrevOut) };
    const __m256d zero = _mm256_setzero_pd();
    constexpr int lowLanes = 0b0011, highLanes = 0b1100;

    alignas (32) double tiles[2][2 * tileSize];
    size_t current = 0;
    size_t currentLength = std::min (tileSize, numSamples);

    // The first tile's emphasis alone; the de-emphasis lanes idle and get their state back.
    {
        const __m256d idleS1 = shelves.s1, idleS2 = shelves.s2;

        for (size_t i = 0; i < currentLength; ++i)
            emphasisOut (p, _mm256_extractf128_pd (processQuad (shelves, joinPairs (_mm256_castpd256_pd128 (zero), loadInputPair (p, i))), 1),
                         tiles[0], i);

        shelves.s1 = _mm256_blend_pd (shelves.s1, idleS1, lowLanes);
        shelves.s2 = _mm256_blend_pd (shelves.s2, idleS2, lowLanes);
    }

    tanhLoopWide (tiles[0], (int) (2 * currentLength), postGain);

    // The emphasis lanes' state where their input ends; after that they idle.
    __m256d emphasisS1 = shelves.s1, emphasisS2 = shelves.s2;
    // The low-pass's state before its first (idle) step, when it has no bump output yet.
    const __m256d firstS1 = tail.s1, firstS2 = tail.s2;
    __m256d tailOut = zero;

    for (size_t start = 0; start < numSamples; start += tileSize)
    {
        const size_t nextStart = start + tileSize;
        const size_t nextLength = nextStart < numSamples ? std::min (tileSize, numSamples - nextStart) : 0;
        const double* thisTile = tiles[current];
        double* nextTile = tiles[1 - current];

        // One sample of the cascade: de-emphasis of sample s (and emphasis of the next tile's
        // sample i, or an idle lane), then the bump of s beside the low-pass of s - 1.
        for (size_t i = 0; i < currentLength; ++i)
        {
            const bool emphasis = i < nextLength;
            const __m128d emphasisIn = emphasis ? loadInputPair (p, nextStart + i) : _mm256_castpd256_pd128 (zero);
            const __m256d y = processQuad (shelves, joinPairs (_mm_load_pd (thisTile + 2 * i), emphasisIn));

            if (emphasis)
                emphasisOut (p, _mm256_extractf128_pd (y, 1), nextTile, i);

            tailOut = processQuad (tail, joinPairs (_mm256_castpd256_pd128 (y), _mm256_castpd256_pd128 (tailOut)));
            const size_t s = start + i;

            if (s == 0)
            {
                tail.s1 = _mm256_blend_pd (tail.s1, firstS1, highLanes);
                tail.s2 = _mm256_blend_pd (tail.s2, firstS2, highLanes);
            }
            else
            {
                finishSample (p, _mm256_extractf128_pd (tailOut, 1), s - 1);
            }

            if (i + 1 == nextLength)
            {
                emphasisS1 = shelves.s1;
                emphasisS2 = shelves.s2;
            }
        }

        if (nextLength > 0)
            tanhLoopWide (nextTile, (int) (2 * nextLength), postGain);

        current = 1 - current;
        currentLength = nextLength;
    }

    // The low-pass of the last sample; the bump lanes idle and get their state back.
    const __m256d bumpS1 = tail.s1, bumpS2 = tail.s2;
    tailOut = processQuad (tail, joinPairs (_mm256_castpd256_pd128 (zero), _mm256_castpd256_pd128 (tailOut)));
    finishSample (p, _mm256_extractf128_pd (tailOut, 1), numSamples - 1);

    storeLanes (shelves.s1, shelves.s2, 0, left.postShelf, right.postShelf);
    storeLanes (emphasisS1, emphasisS2, 2, left.preShelf, right.preShelf);
    storeLanes (bumpS1, bumpS2, 0, left.bump, right.bump);
    storeLanes (tail.s1, tail.s2, 2, left.lowpass, right.lowpass);

    alignas (16) double values[2];
    _mm_store_pd (values, p.dcIn);
    left.dcPrevIn = values[0]; right.dcPrevIn = values[1];
    _mm_store_pd (values, p.dcOut);
    left.dcPrevOut = values[0]; right.dcPrevOut = values[1];
    _mm_store_pd (values, p.peak);
    blockPeak = std::max (values[0], values[1]);
}
#endif

template <bool wide>
TQ4R_ALWAYS_INLINE void saturate (double* data, int n, double gain) noexcept
{
#if TQ4R_AVX2_BUILD
    if constexpr (wide)
        return tanhLoopWide (data, n, gain);
#endif

    tanhLoopBaseline (data, n, gain);
}

// Inlined into each of the two builds below, so that it is compiled for each.
template <bool wide>
#if defined (__GNUC__) || defined (__clang__)
__attribute__ ((always_inline))
#endif
inline void runModel (ChannelState* channels, size_t numChannels, juce::dsp::AudioBlock<float>& block,
                      double dcCoeff, double preGain, double postGain, double& blockPeak) noexcept
{
    // Channels run in tiles: the emphasis shelf into a scratch tile, the saturator over the whole
    // tile in one vectorised pass, then the rest of the cascade. Every sample sees the same
    // operations in the same order as a sample-by-sample loop would apply. Channels go in pairs
    // where they can, so that two filter recursions share each instruction and overlap.
    const auto numToProcess = std::min (numChannels, block.getNumChannels());
    const auto numSamples = block.getNumSamples();
    size_t c = 0;

#if TQ4R_CHANNEL_PAIRS
    for (; c + 1 < numToProcess; c += 2)
    {
 #if TQ4R_AVX2_BUILD
        if constexpr (wide)
        {
            runPairWide (channels[c], channels[c + 1], block.getChannelPointer (c), block.getChannelPointer (c + 1),
                         numSamples, dcCoeff, preGain, postGain, blockPeak);
            continue;
        }
 #endif

        auto& left = channels[c];
        auto& right = channels[c + 1];
        auto* leftSamples = block.getChannelPointer (c);
        auto* rightSamples = block.getChannelPointer (c + 1);
        const DoublePair dc { dcCoeff, dcCoeff };
        const DoublePair inputGain { preGain, preGain };
        DoublePair peak { blockPeak, blockPeak };

        BiquadPair preShelfPair (left.preShelf, right.preShelf);
        BiquadPair postShelfPair (left.postShelf, right.postShelf);
        BiquadPair bumpPair (left.bump, right.bump);
        BiquadPair lowpassPair (left.lowpass, right.lowpass);
        DoublePair dcIn { left.dcPrevIn, right.dcPrevIn };
        DoublePair dcOut { left.dcPrevOut, right.dcPrevOut };

        // Emphasis shelf of one sample into a tile, and the saturator's largest input.
        const auto emphasise = [&] (size_t at, double* tile, size_t i) noexcept
        {
            const DoublePair y1 = preShelfPair.process (DoublePair { (double) leftSamples[at], (double) rightSamples[at] });
            const DoublePair magnitude = absPair (y1);
            peak = peak < magnitude ? magnitude : peak; // std::max per lane
            storePair (tile + 2 * i, y1 * inputGain);
        };

        // De-emphasis, bump, low-pass and DC blocker of one saturated sample, back to the block.
        const auto deEmphasise = [&] (size_t at, const double* tile, size_t i) noexcept
        {
            const DoublePair y4 = lowpassPair.process (bumpPair.process (postShelfPair.process (loadPair (tile + 2 * i))));
            const DoublePair out = y4 - dcIn + dc * dcOut;
            dcIn = y4;
            dcOut = out;
            leftSamples[at] = (float) out[0];
            rightSamples[at] = (float) out[1];
        };

        // Software-pipelined over tiles: the emphasis shelf of the next tile runs in the same loop
        // as the rest of the cascade on this one, so the two filter recursions overlap.
        alignas (16) double tiles[2][2 * tileSize];
        size_t current = 0;
        size_t currentLength = std::min (tileSize, numSamples);

        for (size_t i = 0; i < currentLength; ++i)
            emphasise (i, tiles[0], i);

        saturate<wide> (tiles[0], (int) (2 * currentLength), postGain);

        for (size_t start = 0; start < numSamples; start += tileSize)
        {
            const size_t nextStart = start + tileSize;
            const size_t nextLength = nextStart < numSamples ? std::min (tileSize, numSamples - nextStart) : 0;
            auto* thisTile = tiles[current];
            auto* nextTile = tiles[1 - current];

            for (size_t i = 0; i < nextLength; ++i)
            {
                deEmphasise (start + i, thisTile, i);
                emphasise (nextStart + i, nextTile, i);
            }

            for (size_t i = nextLength; i < currentLength; ++i)
                deEmphasise (start + i, thisTile, i);

            saturate<wide> (nextTile, (int) (2 * nextLength), postGain);
            current = 1 - current;
            currentLength = nextLength;
        }

        preShelfPair.store (left.preShelf, right.preShelf);
        postShelfPair.store (left.postShelf, right.postShelf);
        bumpPair.store (left.bump, right.bump);
        lowpassPair.store (left.lowpass, right.lowpass);
        left.dcPrevIn = dcIn[0]; right.dcPrevIn = dcIn[1];
        left.dcPrevOut = dcOut[0]; right.dcPrevOut = dcOut[1];
        blockPeak = std::max (peak[0], peak[1]);
    }
#endif

    for (; c < numToProcess; ++c)
    {
        auto& dsp = channels[c];
        auto* samples = block.getChannelPointer (c);
        double peak = blockPeak;

        for (size_t start = 0; start < numSamples; start += tileSize)
        {
            double tile[tileSize];
            const auto n = std::min (tileSize, numSamples - start);
            auto* x = samples + start;

            for (size_t i = 0; i < n; ++i)
            {
                const double y1 = dsp.preShelf.process ((double) x[i]);
                peak = std::max (peak, std::abs (y1));
                tile[i] = y1 * preGain;
            }

            saturate<wide> (tile, (int) n, postGain);

            for (size_t i = 0; i < n; ++i)
            {
                const double y4 = dsp.lowpass.process (dsp.bump.process (dsp.postShelf.process (tile[i])));
                const double out = y4 - dsp.dcPrevIn + dcCoeff * dsp.dcPrevOut;
                dsp.dcPrevIn = y4;
                dsp.dcPrevOut = out;
                x[i] = (float) out;
            }
        }

        blockPeak = peak;
    }
}
} // namespace

void tanhInPlace (double* data, int n, double gain) noexcept
{
#if TQ4R_AVX2_BUILD
    if (InstructionSets::allowWide && InstructionSets::wideAvailable())
        return tanhLoopWide (data, n, gain);
#endif

    tanhLoopBaseline (data, n, gain);
}

void runBaseline (ChannelState* channels, size_t numChannels, juce::dsp::AudioBlock<float>& block,
                  double dcCoeff, double preGain, double postGain, double& blockPeak) noexcept
{
    runModel<false> (channels, numChannels, block, dcCoeff, preGain, postGain, blockPeak);
}

#if TQ4R_AVX2_BUILD
TQ4R_TARGET_AVX2_FMA void runWide (ChannelState* channels, size_t numChannels, juce::dsp::AudioBlock<float>& block,
                                   double dcCoeff, double preGain, double postGain, double& blockPeak) noexcept
{
    runModel<true> (channels, numChannels, block, dcCoeff, preGain, postGain, blockPeak);
}
#else
void runWide (ChannelState* channels, size_t numChannels, juce::dsp::AudioBlock<float>& block,
              double dcCoeff, double preGain, double postGain, double& blockPeak) noexcept
{
    runModel<false> (channels, numChannels, block, dcCoeff, preGain, postGain, blockPeak);
}
#endif
} // namespace TransformerModel
