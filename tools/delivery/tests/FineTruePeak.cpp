#include "FineTruePeak.h"

#include <algorithm>
#include <cmath>

namespace tq4r::delivery::test
{
namespace
{
constexpr int factor = 32;
constexpr int halfLength = 48;
} // namespace

double fineTruePeakDbtp (const std::vector<std::vector<float>>& channels)
{
    const double pi = std::acos (-1.0);

    // taps[phase][k]: the weight of sample n + 1 - halfLength + k for the point phase / factor after n.
    std::vector<std::vector<double>> taps (factor, std::vector<double> (2 * halfLength));

    for (int phase = 0; phase < factor; ++phase)
        for (int k = 0; k < 2 * halfLength; ++k)
        {
            const double t = (double) phase / factor - (double) (k + 1 - halfLength); // distance to the sample
            const double x = t / halfLength;                                            // -1 .. 1 over the window
            const double window = std::abs (x) >= 1.0 ? 0.0 : 0.42 + 0.5 * std::cos (pi * x) + 0.08 * std::cos (2.0 * pi * x);
            taps[(size_t) phase][(size_t) k] = (std::abs (t) < 1.0e-12 ? 1.0 : std::sin (pi * t) / (pi * t)) * window;
        }

    double peak = 0.0;

    for (const auto& samples : channels)
    {
        const auto n = (long) samples.size();
        std::vector<double> padded ((size_t) (n + 4 * halfLength), 0.0);
        std::copy (samples.begin(), samples.end(), padded.begin() + 2 * halfLength);
        double samplePeak = 0.0;

        for (float s : samples)
            samplePeak = std::max (samplePeak, (double) std::abs (s));

        // Only where a sample nearby comes within 20 dB of the largest sample can a point come
        // near the peak; the others would take most of the time.
        const double nearby = samplePeak * 0.1;

        for (long i = -1; i < n; ++i)
        {
            const auto first = (size_t) (i + 2 * halfLength);
            bool near = false;

            for (long k = -8; k <= 9 && ! near; ++k)
                near = std::abs (padded[(size_t) ((long) first + k)]) >= nearby;

            if (! near)
                continue;

            for (int phase = 0; phase < factor; ++phase)
            {
                double sum = 0.0;
                const auto& t = taps[(size_t) phase];
                const double* x = padded.data() + first + 1 - halfLength;

                for (int k = 0; k < 2 * halfLength; ++k)
                    sum += t[(size_t) k] * x[k];

                peak = std::max (peak, std::abs (sum));
            }
        }
    }

    return peak > 0.0 ? 20.0 * std::log10 (peak) : -HUGE_VAL;
}
} // namespace tq4r::delivery::test
