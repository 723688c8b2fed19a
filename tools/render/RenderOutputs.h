#pragma once

#include "RenderOptions.h"
#include "Renderer.h"

#include <Decoder.h>

#include <iosfwd>

namespace tq4r::render
{
/** An output written to a hidden temporary file beside its target and moved into place only by
    commit(), so a failed run never leaves a half-written file under the target's name. */
class PendingOutput
{
public:
    explicit PendingOutput (const juce::File& target);

    const juce::File& file() const { return temp.getFile(); }
    const juce::File& target() const { return temp.getTargetFile(); }

    std::unique_ptr<juce::FileOutputStream> openStream() const;
    void commit();

private:
    juce::TemporaryFile temp;
};

/** Whether two paths name the same file, through symbolic and hard links too. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** Checks, before anything is rendered, that the outputs can be written and that none of them is
    the input, the state file being loaded or another output. Throws RenderError. */
void checkOutputPaths (const RenderOptions& options);

/** Creates -O DIR if it is missing. Throws RenderError if it cannot, or if it is a file. */
void createOutputFolder (const RenderOptions& options);

/** Refuses (as a usage error) encoding options that the output's format does not take. */
void checkEncodingOptions (OutputFormat format, const RenderOptions& options);

void writeMetersCsv (const PendingOutput& output, const RenderResult& result, double sampleRate, int blockSize);
void writePng (const PendingOutput& output, const juce::Image& image);
void writeBlock (const PendingOutput& output, const juce::MemoryBlock& data);

/** The plug-in's panel with the render's settings, its meters showing the block of deepest gain
    reduction. Must run after the render: it sets the processor's published values. */
void writePanelSnapshot (const PendingOutput& output, TQ4RAudioProcessor& processor, const RenderResult& result,
                         int scale = 1);

/** A progress bar on standard error, drawn only on a terminal. */
class TerminalProgress
{
public:
    explicit TerminalProgress (ProgressDisplay display);
    ~TerminalProgress();

    /** Redraws at most every 100 ms, and at once when the label changes (a new stage of the work);
        the last update (fraction 1) is drawn whenever the bar shows. */
    void update (double fraction, const juce::String& label = "rendering");

private:
    bool enabled;
    juce::uint32 showAfterMs;
    bool shown = false;
    juce::String lastLabel;
    juce::uint32 startMs, lastDrawMs = 0;
};

struct SummaryInfo
{
    juce::String inputName, outputName, settings;
    double sampleRate = 0.0;
    int numChannels = 0;
    int blockSize = 0;
    const input::Damage* damage = nullptr; // what --salvage rendered past, if anything
    juce::String settingsOrigin;            // where the settings came from, in the order applied
};

void printSummary (std::ostream& out, const RenderResult& result, const SummaryInfo& info);

/** Problems the render survived but the user should know of: samples that are not numbers, and
    peaks above full scale that a 24-bit file cannot hold. One line each, naming the file if given. */
void printWarnings (std::ostream& err, const RenderResult& result, bool floatOutput, const juce::String& fileName = {});

/** One line saying that a damaged input was rendered as far as it decodes, and what was wrong. */
void printDamage (std::ostream& err, const input::Damage& damage, const juce::String& fileName);

/** What became of one file of a run. */
struct FileOutcome
{
    juce::String inputName; // the input's path as a user would look for it
    juce::File output;
    bool ok = false;
    bool skipped = false;     // --skip-existing found its output: ok, nothing rendered or measured
    bool interrupted = false; // cut short by a signal: neither done nor failed
    juce::String error;
    std::optional<RenderResult> result;
    std::optional<input::Damage> damage; // --salvage: the faults of an input rendered as far as it decodes
    double sampleRate = 0.0;
    int numChannels = 0;

    /** Of the result, also once its blocks are released. */
    double deepestGainReductionDb() const;
    double averageGainReductionDb() const;

    /** Lets the result's per-block meters go, keeping the gain reduction figures drawn from
        them: a batch holds every outcome until it ends, and needs only those, while the meters
        take some 9 MB an hour of audio. */
    void releaseBlocks();

private:
    struct GainReductionFigures
    {
        double deepestDb, averageDb;
    };

    std::optional<GainReductionFigures> released;
};

/** One line per file: loudness in -> out, loudness range in -> out, deepest gain reduction, and
    ok, skipped or the error. */
void printBatchTable (std::ostream& out, const std::vector<FileOutcome>& outcomes);

/** A loudness figure for people: "-23.0 LUFS", or "-" where it is undefined. */
juce::String formatLoudness (const std::optional<double>& value, const char* unit);
} // namespace tq4r::render
