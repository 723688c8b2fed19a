// Which of the kernels' wider builds this processor can run (AVX2 with FMA, and AVX-512), and the
// switches that let tests and benchmarks hold the kernels to their narrower builds.
#pragma once

namespace InstructionSets
{
/** True where the processor runs the AVX2 and FMA builds of the transformer model and the level
    math. */
inline bool wideAvailable() noexcept
{
#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
    static const bool available = __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
    return available;
#else
    return false;
#endif
}

/** True where the wide build's saturator can also run eight lanes at a time (AVX-512). */
inline bool widestAvailable() noexcept
{
#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
    static const bool available = wideAvailable() && __builtin_cpu_supports ("avx512f") != 0;
    return available;
#else
    return false;
#endif
}

/** Lets tests and benchmarks hold the transformer model and the level math to their baseline
    builds; every build must sound the same. Not for the audio thread to change. */
inline bool allowWide = true;

/** Lets tests hold the wide build's saturator to four lanes where eight are available; both give
    the same bits. Not for the audio thread to change. */
inline bool allowWidest = true;
} // namespace InstructionSets
