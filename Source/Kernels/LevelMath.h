// Decibel conversions and block measures for the gain computer and the meters, over whole arrays
// four lanes at a time: two SSE2 registers as the baseline, one AVX2 register where there is one.
#pragma once

/** Decibel conversions and block measures for the gain computer and the meters, in forms that
    run over whole arrays in vector registers.

    The gain computer needs a logarithm and a power of ten for every host sample; the standard
    functions are scalar calls, which keep the loop around them scalar too. These compute the
    same values (in double precision, rounded once to float) with straight-line arithmetic, four
    lanes at a time. On x86-64 an AVX2 build is picked at run time where the processor has it;
    neither build uses FMA, so both give the same bits, and the scalar forms run the same lanes.
*/
namespace LevelMath
{
/** 20 log10 (gain) for a finite gain > 0 (subnormal floats included), rounded to float; +inf for
    +inf. Within an ulp or two of juce::Decibels::gainToDecibels without its floor. Other inputs
    (0, negative, NaN) give an unspecified finite value: callers test the gain first. */
float gainToDecibels (float gain) noexcept;

/** 10^(decibels / 20), evaluated as the framework does (the exponent decibels * 0.05 formed in
    float), rounded to float: within an ulp of juce::Decibels::decibelsToGain from -100 dB up to
    the float range, exactly 1 at 0 dB, and 0 at or below -100 dB, as there. */
float decibelsToGain (float decibels) noexcept;

/** decibels[i] = gainToDecibels (gains[i]) for n values; the same bits as the scalar form. */
void gainsToDecibels (const float* gains, float* decibels, int n) noexcept;

/** gains[i] = decibelsToGain (decibels[i]) for n values; the same bits as the scalar form. */
void decibelsToGains (const float* decibels, float* gains, int n) noexcept;

/** The sum of the squares of n samples, each square formed in float and summed in double, in
    eight interleaved partial sums (the same order in every build). */
double sumOfSquares (const float* samples, int n) noexcept;

/** The block RMS as the framework's AudioBuffer::getRMSLevel defines it (squares in float, sum in
    double, root of the mean as float), summed as sumOfSquares does; 0 for no samples. */
float rms (const float* samples, int n) noexcept;
} // namespace LevelMath
