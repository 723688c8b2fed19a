// Delivery to a loudness target: one constant gain after the plug-in, then as much true-peak
// limiting as the ceiling needs (or the gain alone, held by the ceiling), and the verdict.
#pragma once

#include <Compliance.h>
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
    double toleranceLu = delivery::DeliveryLimits::defaultToleranceLu;
    std::optional<double> maxShortTermLufs;
    std::optional<double> maxLoudnessRangeLu;
    bool limit = true; // false: the gain alone, stopped by the ceiling (--gain-only)

    static constexpr double lowestLufs = -70.0;
    static constexpr double highestLufs = 0.0;
    static constexpr double highestCeilingDbtp = 0.0;
    static constexpr double defaultCeilingDbtp = -1.0;

    /** "-16.0 LUFS, ceiling -1.0 dBTP (podcast)". */
    juce::String describe() const;

    /** What the verdict holds a file to. */
    delivery::DeliveryLimits limits() const;
};

/** The standards' targets by name, for --target and its help. */
struct NamedTarget
{
    const char* name;
    double integratedLufs;
    double ceilingDbtp;
    const char* source;
    std::optional<double> maxShortTermLufs = {};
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

    // The limiter: how deep and for how long it reduced the gain (by more than 0.1 dB), and how
    // many passes over the rendered audio found the gain that reaches the target through it.
    double limiterDeepestDb = 0.0;
    double limitedSeconds = 0.0;
    int passes = 0;

    delivery::Verdict verdict;

    // Lossy outputs: the true peak of what decodes, how far the level came down after encoding
    // where the codec's overshoot passed the ceiling (0 or below), and how many encodes it took.
    std::optional<double> decodedTruePeakDbtp;
    double codecTrimDb = 0.0;
    int encodes = 0;

    /** Measured and brought to the target (within 0.1 LU), not held by the ceiling. */
    bool reached() const;

    /** How far below the target the file stays, in LU (0 where it reached it). */
    double shortfallLu() const;

    /** One line for the summary: "reached -16.0 LUFS (gain +4.3 dB)", "reached -16.0 LUFS (gain
        +9.1 dB, limited by up to 6.2 dB for 3.4 s)", "reached -17.3 LUFS of -16.0: held by the
        -1.0 dBTP ceiling", or why nothing was done. */
    juce::String describe() const;
};

/** The gain that brings measured loudness to the target; with the gain alone, stopped where the
    true peak would pass the ceiling; none (0 dB) where the loudness cannot be measured (silence,
    or under 0.4 s). */
Delivery planDelivery (const LoudnessTarget& target, const analysis::LoudnessFigures& measured);

/** How a delivery reaches the disk and is told to stop. */
struct DeliveryIo
{
    /** A writer on an empty output file; called again for each pass that writes (the one before
        it is closed first). */
    std::function<std::unique_ptr<juce::AudioFormatWriter>()> openWriter;
    std::function<void (double)> progress;   // optional
    std::function<bool()> shouldStop;        // optional; checked between blocks
};

/** Streams the rendered file through the planned gain (and, with limiting, the true-peak limiter)
    into a writer, a block at a time (memory does not grow with the file). Where the limiter acts,
    the gain that makes up for the loudness it takes is predicted from the rendered audio's profile
    (the render's, or one measured first), written and measured; a file that misses the target by
    more than 0.1 LU is written again at a gain corrected by what was measured (a few passes at
    most). Where more gain hardly makes it louder, or the gain would rise 30 dB over the planned
    one, the target is out of reach and the verdict says by how much it missed. Where the limiter
    never acts, the output is the gain's alone, bit for bit. output and outputLoudness (the
    rendered file's, on entry) become the figures of what was written, delivery their verdict.
    Returns the last pass's writer, to be closed by the caller, or nothing if reading or writing
    failed. Throws RenderError when stopped. */
std::unique_ptr<juce::AudioFormatWriter> applyDelivery (juce::AudioFormatReader& rendered, Delivery& delivery,
                                                        analysis::SignalStats& output,
                                                        analysis::LoudnessFigures& outputLoudness, const DeliveryIo& io,
                                                        const analysis::LoudnessProfile* renderedProfile = nullptr);
} // namespace tq4r::render
