// The K-weighting filter: its design for a sample rate and its loop, two channels at a time.
#include "KWeighting.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tq4r::analysis
{
namespace
{
inline double finiteOrZero (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0 : (double) x;
}

// A state that decays into subnormals would slow every later sample down: it is silence by then.
inline double keepNormal (double v) noexcept
{
    return std::abs (v) < DBL_MIN ? 0.0 : v;
}
} // namespace

KWeighting::KWeighting (int numChannels, double sampleRate)
    : states ((size_t) numChannels)
{
    // The shelf (about +4 dB above 1.7 kHz) and the high-pass (38 Hz), from the constants of the
    // standard's analogue prototypes, at the integer rate the reference meter designs them for.
    const double rate = (double) std::lround (sampleRate);
    const double pi = 3.14159265358979323846;

    double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan (pi * f0 / rate);
    const double vh = std::pow (10.0, gainDb / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    const double pb[3] = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0 };
    const double pa[3] = { 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (pi * f0 / rate);
    const double rb[3] = { 1.0, -2.0, 1.0 };
    const double ra[3] = { 1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k), (1.0 - k / q + k * k) / (1.0 + k / q + k * k) };

    // The two second-order filters multiplied into one.
    b[0] = pb[0] * rb[0];
    b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    b[4] = pb[2] * rb[2];
    a[0] = pa[0] * ra[0];
    a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    a[4] = pa[2] * ra[2];
}

void KWeighting::reset() noexcept
{
    for (auto& s : states)
        s = {};
}

// The feedback sum adds the newest state last, so that each sample waits on its predecessor for
// one multiply and one add only; the older terms are ready long before.
void KWeighting::filterOne (const float* x, int n, State& s, double& sum) const noexcept
{
    double v1 = s.v[0], v2 = s.v[1], v3 = s.v[2], v4 = s.v[3], acc = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double v0 = finiteOrZero (x[i]) - a[4] * v4 - a[3] * v3 - a[2] * v2 - a[1] * v1;
        const double y = b[0] * v0 + b[1] * v1 + b[2] * v2 + b[3] * v3 + b[4] * v4;
        acc += y * y;
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
    }

    s.v[0] = keepNormal (v1);
    s.v[1] = keepNormal (v2);
    s.v[2] = keepNormal (v3);
    s.v[3] = keepNormal (v4);
    sum += acc;
}

// Two channels in one loop: their recursions are independent, so the processor overlaps them.
void KWeighting::filterTwo (const float* x0, const float* x1, int n, State& s0, State& s1, double& sum0, double& sum1) const noexcept
{
    double p1 = s0.v[0], p2 = s0.v[1], p3 = s0.v[2], p4 = s0.v[3], accP = 0.0;
    double q1 = s1.v[0], q2 = s1.v[1], q3 = s1.v[2], q4 = s1.v[3], accQ = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double p0 = finiteOrZero (x0[i]) - a[4] * p4 - a[3] * p3 - a[2] * p2 - a[1] * p1;
        const double q0 = finiteOrZero (x1[i]) - a[4] * q4 - a[3] * q3 - a[2] * q2 - a[1] * q1;
        const double yp = b[0] * p0 + b[1] * p1 + b[2] * p2 + b[3] * p3 + b[4] * p4;
        const double yq = b[0] * q0 + b[1] * q1 + b[2] * q2 + b[3] * q3 + b[4] * q4;
        accP += yp * yp;
        accQ += yq * yq;
        p4 = p3;
        p3 = p2;
        p2 = p1;
        p1 = p0;
        q4 = q3;
        q3 = q2;
        q2 = q1;
        q1 = q0;
    }

    s0.v[0] = keepNormal (p1);
    s0.v[1] = keepNormal (p2);
    s0.v[2] = keepNormal (p3);
    s0.v[3] = keepNormal (p4);
    s1.v[0] = keepNormal (q1);
    s1.v[1] = keepNormal (q2);
    s1.v[2] = keepNormal (q3);
    s1.v[3] = keepNormal (q4);
    sum0 += accP;
    sum1 += accQ;
}

void KWeighting::addSquares (const float* const* channels, int numSamples, double* sums) noexcept
{
    const int numChannels = (int) states.size();
    int c = 0;

    for (; c + 1 < numChannels; c += 2)
        filterTwo (channels[c], channels[c + 1], numSamples, states[(size_t) c], states[(size_t) c + 1], sums[c], sums[c + 1]);

    if (c < numChannels)
        filterOne (channels[c], numSamples, states[(size_t) c], sums[c]);
}
} // namespace tq4r::analysis
