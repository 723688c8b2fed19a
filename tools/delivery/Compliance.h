// Whether a delivered file meets its target: the loudness within a tolerance, the true peak under
// the ceiling, and the further limits some targets carry, with one line saying what missed.
#pragma once

#include <LoudnessMeter.h>

#include <juce_core/juce_core.h>

#include <optional>

namespace tq4r::delivery
{
/** What a delivery must meet. */
struct DeliveryLimits
{
    double integratedLufs = -23.0;
    double toleranceLu = defaultToleranceLu;
    double ceilingDbtp = -1.0;
    std::optional<double> maxShortTermLufs;  // short-form content's limit, where a target has one
    std::optional<double> maxLoudnessRangeLu;

    /** As EBU R 128 allows a programme's integrated loudness to lie off its target. */
    static constexpr double defaultToleranceLu = 0.5;
};

/** The outcome: complies, or a reason naming every limit missed and by how much. */
struct Verdict
{
    bool complies = false;
    juce::String reason; // empty when it complies

    /** "complies", or "does not comply: " and the reason. */
    juce::String describe() const;
};

/** Judges the file's figures, as measured, against the limits. Figures are compared as the summary
    prints them, to a hundredth, so a file is never failed by a difference nobody can see. A
    loudness the standard leaves undefined (silence, or under 0.4 s) does not comply. */
Verdict judge (const DeliveryLimits& limits, const analysis::LoudnessFigures& figures);
} // namespace tq4r::delivery
