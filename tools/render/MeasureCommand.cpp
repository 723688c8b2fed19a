/*
 * Runs the --measure command: it checks the options, measures the processor's character once at
 * the chosen rate, then writes a PNG sheet and five CSV tables into a folder and prints the main
 * figures. Each output is written through its own PendingOutput, and commit is called on them only
 * after all six writes have returned, so a throw partway commits none. Measuring comes before the
 * folder is created, so a measurement that throws leaves no new folder. parseMeasureRate is the
 * separate check of the --rate text.
 */
#include "MeasureCommand.h"

#include "CharacterCsv.h"
#include "RenderOutputs.h"

#include <CharacterSheet.h>
#include <Measurement.h>

#include <iostream>

namespace tq4r::render
{
namespace
{
// The accepted --rate range in Hz, inclusive at both ends: 48000 passes, 8000 and 768000 are
// refused.
constexpr double minMeasureRate = 16000.0;
constexpr double maxMeasureRate = 384000.0;

void writeText (const PendingOutput& output, const juce::String& text)
{
    auto stream = output.openStream();
    *stream << text;
    stream->flush();

    // The status is read only after the flush, once the whole text has been handed to the stream,
    // so a failure anywhere in it becomes a RenderError naming the target.
    if (stream->getStatus().failed())
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
}

void printFigures (std::ostream& out, const analysis::CharacterMeasurements& m)
{
    out << "Measured at " << juce::String (m.sampleRate, 0) << " Hz\n";

    // The law beside the measured slope is 1/ratio: at ratio 4 it prints 0.250, the slope a curve
    // following that ratio would show.
    for (const auto& s : m.staticCurves)
        out << juce::String::formatted ("  static curve ratio %g: slope %.3f dB/dB from -6 to 0 dBFS (law %.3f), "
                                        "largest deviation from unity below the threshold %.3f dB\n",
                                        (double) s.ratio, s.slopeNearFullScale(), 1.0 / s.ratio, s.deviationBelowThresholdDb());

    for (const auto& t : m.timing)
        out << juce::String::formatted ("  timing %s ratio %g: attack %.2f ms, release %.1f ms, settles at %.2f dB\n",
                                        analysis::modeName (t.mode).toRawUTF8(), (double) t.ratio, t.attackMs, t.releaseMs,
                                        t.settledDb);

    for (const auto& r : m.responses)
        out << juce::String::formatted ("  response %s: bump %+.2f dB at %.0f Hz, midrange within %.3f dB\n",
                                        r.stage.toRawUTF8(), r.bumpDb, r.bumpHz, r.midrangeDeviationDb);

    for (const auto& h : m.harmonics)
        out << juce::String::formatted ("  THD %s at %+.0f dBFS: %.1f dB (%.4f %%)\n", h.stage.toRawUTF8(), h.levelDbfs,
                                        h.harmonics.thdDb, h.harmonics.thdPercent());

    for (const auto& a : m.aliasing)
        out << juce::String::formatted ("  aliasing %s, %.0f Hz at %.0f dBFS: largest non-harmonic %.1f dBc at %.0f Hz\n",
                                        a.stage.toRawUTF8(), a.toneHz, a.toneDbfs, a.spur.levelDbc, a.spur.frequencyHz);
}
} // namespace

double parseMeasureRate (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Only digits and at most one dot, since the first and last dot positions agree when there is
    // one dot or none: "48000" and "44100.5" pass, "-1", "4.8e4" and "1.2.3" do not. A lone "."
    // passes here but converts to 0, which the range check refuses.
    const bool numeric = trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789.") && trimmed.indexOfChar ('.') == trimmed.lastIndexOfChar ('.');
    const double rate = numeric ? trimmed.getDoubleValue() : 0.0;

    if (! numeric || rate < minMeasureRate || rate > maxMeasureRate)
        throw RenderError ("--rate: \"" + text + "\" is not a sample rate from " + juce::String (minMeasureRate, 0) + " to "
                               + juce::String (maxMeasureRate, 0) + " Hz",
                           RenderError::exitUsageError);

    return rate;
}

int runMeasureCommand (const RenderOptions& options)
{
    // Both option checks are usage errors, raised before any measuring starts.
    if (options.measureDir == juce::File())
        throw RenderError ("--rate is only used with --measure DIR", RenderError::exitUsageError);

    if (! options.isDemo())
        throw RenderError ("--measure takes no input file: it measures the plug-in with its own test signals",
                           RenderError::exitUsageError);

    const auto& dir = options.measureDir;

    // A file at the folder's path is refused before measuring, so no measuring time is spent on a
    // run that cannot write.
    if (dir.existsAsFile())
        throw RenderError ("the measurement folder " + dir.getFullPathName() + " is a file");

    const double rate = options.measureRate.value_or (defaultMeasureRate);
    // Each part's name goes to stderr as it starts, unless --quiet, leaving stdout for the
    // summary.
    const auto measurements = analysis::measureCharacter (rate, [&options] (const juce::String& part)
    {
        if (! options.quiet)
            std::cerr << "measuring " << part << "...\n";
    });

    if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
        throw RenderError ("cannot create the folder " + dir.getFullPathName());

    // Each PendingOutput lives behind its own unique_ptr, so the reference add hands out stays
    // valid as later ones are appended.
    std::vector<std::unique_ptr<PendingOutput>> outputs;
    auto add = [&] (const char* name) -> const PendingOutput&
    { return *outputs.emplace_back (std::make_unique<PendingOutput> (dir.getChildFile (name))); };

    writePng (add ("character.png"), analysis::drawCharacterSheet (measurements));
    writeText (add ("static-curve.csv"), staticCurveCsv (measurements));
    writeText (add ("timing.csv"), timingCsv (measurements));
    writeText (add ("frequency-response.csv"), frequencyResponseCsv (measurements));
    writeText (add ("harmonics.csv"), harmonicsCsv (measurements));
    writeText (add ("aliasing.csv"), aliasingCsv (measurements));

    // Reached only when every write above succeeded.
    for (auto& output : outputs)
        output->commit();

    if (! options.quiet)
    {
        printFigures (std::cout, measurements);
        std::cout << "Wrote character.png and five CSV files to " << dir.getFullPathName() << "\n";
    }

    return 0;
}
} // namespace tq4r::render
