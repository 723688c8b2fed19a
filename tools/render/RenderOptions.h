#pragma once

#include "AudioFiles.h"
#include "LoudnessTarget.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace CLI
{
class App;
}

namespace tq4r::render
{
/** A failure the user can fix: a bad option, value or file. Carries the exit code to use. */
struct RenderError : std::runtime_error
{
    RenderError (const juce::String& message, int code = exitRuntimeError)
        : std::runtime_error (message.toStdString()), exitCode (code) {}

    static constexpr int exitUsageError = 2;   // the command line itself is wrong
    static constexpr int exitRuntimeError = 1; // a file or state is unusable
    static constexpr int exitInterrupted = 130; // stopped by a signal, as shells report Ctrl-C
    static constexpr int exitSalvaged = 3;      // --salvage rendered what decoded of a damaged input

    int exitCode;
};

/** One parameter setting as typed, in the units the host shows; checked against the processor later. */
struct ParameterAssignment
{
    juce::String parameterId;
    juce::String valueText;
    juce::String origin; // the option it came from, for error messages
};

/** When the progress bar appears: by default only once a render has taken long enough to be worth
    watching; `--progress` asks for it from the first update. */
enum class ProgressDisplay
{
    off,
    afterAWhile,
    fromTheStart
};

/** --shard K/N: the K-th (1-based) of N parts of a batch. */
struct Shard
{
    int index = 1;
    int count = 1;

    juce::String describe() const { return juce::String (index) + "/" + juce::String (count); }
};

struct RenderOptions
{
    std::vector<juce::File> inputs; // as given: files and folders; none renders the built-in demo

    // The one file a single run (or one file of a batch) reads and writes.
    juce::File inputFile;  // none: render the built-in demo
    juce::File outputFile; // defaults depend on the input (see defaultOutputFor)

    juce::File outputDir;  // -O: where outputs named by default go; none: beside each input
    OutputFormat defaultFormat = OutputFormat::wav;
    juce::File loadStateFile;
    juce::File saveStateFile;
    juce::File metersFile;
    juce::File reportFile;
    juce::File snapshotFile;
    int snapshotScale = 1; // 2: the panel as a screen of twice the density shows it (1620 x 900)
    juce::File jsonFile;
    juce::File jsonLinesFile; // --json-lines: one line per file, appended as each file ends

    // Splitting a batch over machines or scheduler jobs, and resuming one.
    std::optional<Shard> shard;
    bool skipExisting = false;

    std::vector<ParameterAssignment> assignments; // applied in command-line order
    int blockSize = 512;
    int jobs = 0; // 0: one per core
    bool outputGiven = false;
    bool floatOutput = false;
    bool salvage = false; // render what decodes of a damaged input rather than refuse it

    // --target and --ceiling: after the plug-in, one gain to this loudness, held by the ceiling.
    std::optional<LoudnessTarget> loudnessTarget;
    bool compensateLatency = true;
    bool quiet = false;
    bool progressFromStart = false; // --progress
    bool showHelp = false;
    bool showVersion = false;
    juce::String help; // the usage text or the version line, filled when showHelp or showVersion is set

    // --measure DIR [--rate HZ]: measure the plug-in's character instead of rendering.
    juce::File measureDir;
    std::optional<double> measureRate;

    ProgressDisplay progressDisplay() const
    {
        return quiet ? ProgressDisplay::off : progressFromStart ? ProgressDisplay::fromTheStart : ProgressDisplay::afterAWhile;
    }

    bool isDemo() const { return inputFile == juce::File() && inputs.empty(); }

    bool hasSeveralInputs() const { return inputs.size() > 1 || (inputs.size() == 1 && inputs.front().isDirectory()); }

    /** What only a batch does: a lone input with one of these is a batch of one file. */
    bool usesBatchOptions() const { return shard.has_value() || skipExisting || jsonLinesFile != juce::File(); }

    /** Several inputs, or a folder: files are rendered independently, and one that fails is
        reported and skipped instead of stopping the run. */
    bool isBatch() const { return hasSeveralInputs() || usesBatchOptions(); }
};

/** The readable flags and the parameter each one sets. */
struct ParameterFlag
{
    const char* flag;
    const char* parameterId;
    const char* valueHint;
    const char* unit; // shown after the value, since the parameters carry no unit label
};

const std::vector<ParameterFlag>& parameterFlags();

/** Settings as a user would type them: the readable flag where there is one, else --set ID=VALUE. */
juce::String asCommandLine (const std::vector<ParameterAssignment>& assignments);

/** A help line for a parameter ID (name, range, default), read from the processor. */
using ParameterHelp = std::function<juce::String (const juce::String& parameterId)>;

/** Parses the arguments (without the program name); relative paths are taken from workingDir.
    Throws RenderError with exitUsageError on anything it cannot understand. */
RenderOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDir,
                                const ParameterHelp& parameterHelp = {});

/** Strict number parsing for values typed on the command line: the whole text (trimmed) must be
    a finite decimal number. */
std::optional<double> parseNumber (const juce::String& text);

/** The name a single run gives the output of this input (the demo when input is none): beside
    the input, or in outputDir if one is given. */
juce::File defaultOutputFor (const juce::File& input, const RenderOptions& options, const juce::File& workingDir);
} // namespace tq4r::render
