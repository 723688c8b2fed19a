// Delivery to a loudness target: one constant gain after the plug-in, held below a true-peak ceiling.
#pragma once

#include <LoudnessMeter.h>
#include <RunMeasurements.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

namespace tq4r::render
{
/** An integrated loudness to deliver at, and the true peak that must not be passed. */
struct LoudnessTarget
{
    double integratedLufs = -23.0;
    double ceilingDbtp = -1.0;
    juce::String name; // the named target it came from, or empty

    static constexpr double lowestLufs = -70.0;
    static constexpr double highestLufs = 0.0;
    static constexpr double highestCeilingDbtp = 0.0;
    static constexpr double defaultCeilingDbtp = -1.0;

    /** "-16.0 LUFS, ceiling -1.0 dBTP (podcast)". */
    juce::String describe() const;
};

/** The standards' targets by name, for --target and its help. */
struct NamedTarget
{
    const char* name;
    double integratedLufs;
    double ceilingDbtp;
    const char* source;
};

const std::vector<NamedTarget>& namedTargets();

/** A named target, or nothing. */
std::optional<NamedTarget> findNamedTarget (const juce::String& name);

/** What the delivery did to one file. */
struct Delivery
{
    LoudnessTarget target;
    std::optional<double> measuredLufs;      // the plug-in's output, before the gain
    std::optional<double> measuredTruePeakDbtp;
    double gainDb = 0.0;
    bool heldByCeiling = false;              // the gain stopped where the true peak met the ceiling
    std::optional<double> finalLufs;         // the file as written
    std::optional<double> finalTruePeakDbtp;

    // Lossy outputs: the true peak of what decodes, how far the level came down after encoding
    // where the codec's overshoot passed the ceiling (0 or below), and how many encodes it took.
    std::optional<double> decodedTruePeakDbtp;
    double codecTrimDb = 0.0;
    int encodes = 0;

    /** Measured and brought to the target (within 0.1 LU), not held by the ceiling. */
    bool reached() const;

    /** How far below the target the file stays, in LU (0 where it reached it). */
    double shortfallLu() const;

    /** One line for the summary: "reached -16.0 LUFS (gain +4.3 dB)", "reached -17.3 LUFS of
        -16.0: held by the -1.0 dBTP ceiling", or why nothing was done. */
    juce::String describe() const;
};

/** The gain that brings measured loudness to the target, stopped where the true peak would pass
    the ceiling; none (0 dB) where the loudness cannot be measured (silence, or under 0.4 s). */
Delivery planDelivery (const LoudnessTarget& target, const analysis::LoudnessFigures& measured);

/** Streams the rendered file through the planned gain into the writer, a block at a time (memory
    does not grow with the file): output gets the levels of what is written, and outputLoudness
    (the rendered file's, on entry) moves by the gain. Returns false if reading or writing fails. */
bool applyDelivery (juce::AudioFormatReader& rendered, juce::AudioFormatWriter& writer, Delivery& delivery,
                    analysis::SignalStats& output, analysis::LoudnessFigures& outputLoudness,
                    const std::function<void (double)>& progress);
} // namespace tq4r::render
