/*
 * Checks measured loudness figures against delivery limits and collects one sentence for each
 * limit missed. Every comparison rounds both sides to hundredths first. A missing integrated
 * loudness fails, while a missing true peak, short-term or range figure is simply not checked. The
 * optional limits apply only when they are set.
 */
#include "Compliance.h"

#include <cmath>

namespace tq4r::delivery
{
namespace
{
// Example: -22.496 becomes -22.5.
double hundredths (double v) { return std::round (v * 100.0) / 100.0; }

juce::String fixed (double v, int places = 1) { return juce::String (v, places); }

// False for NaN and infinities as well as for an empty value.
bool defined (const std::optional<double>& v) { return v.has_value() && std::isfinite (*v); }
} // namespace

juce::String Verdict::describe() const
{
    return complies ? juce::String ("complies") : "does not comply: " + reason;
}

Verdict judge (const DeliveryLimits& limits, const analysis::LoudnessFigures& figures)
{
    juce::StringArray misses;

    if (! defined (figures.integratedLufs))
        misses.add ("integrated loudness not measurable (silence, or shorter than 0.4 s)");
    else
    {
        // Example: against a target of -23, a reading of -23.504 gives off = -0.50, which is
        // within a 0.5 tolerance. A reading of -23.506 gives -0.51 and fails as 0.51 LU under.
        const auto off = hundredths (*figures.integratedLufs - limits.integratedLufs);

        if (std::abs (off) > hundredths (limits.toleranceLu))
            misses.add ("integrated " + fixed (*figures.integratedLufs, 2) + " LUFS is " + fixed (std::abs (off), 2) + " LU "
                        + (off < 0.0 ? "under" : "over") + " the " + fixed (limits.integratedLufs) + " LUFS target (tolerance "
                        + fixed (limits.toleranceLu) + " LU)");
    }

    // The comparison is strict: a peak that rounds to the ceiling itself, such as -0.996 against
    // -1.0, passes.
    if (defined (figures.truePeakDbtp) && hundredths (*figures.truePeakDbtp) > hundredths (limits.ceilingDbtp))
        misses.add ("true peak " + fixed (*figures.truePeakDbtp, 2) + " dBTP is " + fixed (*figures.truePeakDbtp - limits.ceilingDbtp, 2)
                    + " dB over the " + fixed (limits.ceilingDbtp) + " dBTP ceiling");

    if (limits.maxShortTermLufs.has_value() && defined (figures.maxShortTermLufs)
        && hundredths (*figures.maxShortTermLufs) > hundredths (*limits.maxShortTermLufs))
        misses.add ("max short-term " + fixed (*figures.maxShortTermLufs, 2) + " LUFS is "
                    + fixed (*figures.maxShortTermLufs - *limits.maxShortTermLufs, 2) + " LU over the "
                    + fixed (*limits.maxShortTermLufs) + " LUFS limit");

    if (limits.maxLoudnessRangeLu.has_value() && defined (figures.loudnessRangeLu)
        && hundredths (*figures.loudnessRangeLu) > hundredths (*limits.maxLoudnessRangeLu))
        misses.add ("loudness range " + fixed (*figures.loudnessRangeLu, 2) + " LU is "
                    + fixed (*figures.loudnessRangeLu - *limits.maxLoudnessRangeLu, 2) + " LU over the "
                    + fixed (*limits.maxLoudnessRangeLu) + " LU limit");

    // Complies exactly when nothing missed; the reason is then empty.
    return { misses.isEmpty(), misses.joinIntoString ("; ") };
}
} // namespace tq4r::delivery
