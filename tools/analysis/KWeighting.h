// The K-weighting of ITU-R BS.1770 (a high shelf and a high-pass), run over blocks of audio to give
// each channel's sum of squares, the energy the loudness meter gates and averages.
#pragma once

#include <vector>

namespace tq4r::analysis
{
/** The standard's two filters, designed for the sample rate from their analogue prototypes as
    libebur128 designs them and combined, as there, into one fourth-order filter in direct form II,
    run in double precision. A non-finite sample counts as zero (a filter would carry it for ever).

    The constructor allocates; reset() and addSquares() never allocate. */
class KWeighting
{
public:
    KWeighting (int numChannels, double sampleRate);

    void reset() noexcept;

    /** Filters numSamples samples of every channel and adds the squares of channel c's filtered
        samples to sums[c]. */
    void addSquares (const float* const* channels, int numSamples, double* sums) noexcept;

private:
    struct State
    {
        double v[4] {};
    };

    void filterOne (const float* x, int n, State& s, double& sum) const noexcept;
    void filterTwo (const float* x0, const float* x1, int n, State& s0, State& s1, double& sum0, double& sum1) const noexcept;

    double b[5] {}, a[5] {};
    std::vector<State> states;
};
} // namespace tq4r::analysis
