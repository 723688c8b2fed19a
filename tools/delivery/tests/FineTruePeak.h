// An independent true-peak reader for the tests: a plain windowed sinc at 32 times the rate,
// finer than any meter in use, sharing no code with the renderer's detector.
#pragma once

#include <vector>

namespace tq4r::delivery::test
{
/** The largest magnitude of the signal reconstructed 32 times between its samples (a Blackman
    windowed sinc reaching 48 samples either side, cut off at the Nyquist frequency), in dBTP. */
double fineTruePeakDbtp (const std::vector<std::vector<float>>& channels);
} // namespace tq4r::delivery::test
