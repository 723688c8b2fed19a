#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <vector>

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

    int exitCode;
};

/** One parameter setting as typed, in the units the host shows; checked against the processor later. */
struct ParameterAssignment
{
    juce::String parameterId;
    juce::String valueText;
    juce::String origin; // the option it came from, for error messages
};

struct RenderOptions
{
    juce::File inputFile;  // none: render the built-in demo
    juce::File outputFile; // defaults depend on the input (see resolveDefaults)
    juce::File loadStateFile;
    juce::File saveStateFile;
    juce::File metersFile;
    juce::File reportFile;
    juce::File snapshotFile;

    std::vector<ParameterAssignment> assignments; // applied in command-line order
    int blockSize = 512;
    bool floatOutput = false;
    bool compensateLatency = true;
    bool quiet = false;
    bool showHelp = false;

    // --measure DIR [--rate HZ]: measure the plug-in's character instead of rendering.
    juce::File measureDir;
    std::optional<double> measureRate;

    bool isDemo() const { return inputFile == juce::File(); }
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

/** Parses the arguments (without the program name); relative paths are taken from workingDir.
    Throws RenderError with exitUsageError on anything it cannot understand. */
RenderOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDir);

/** The usage text; parameterTable lists the parameters with their ranges. */
juce::String helpText (const juce::String& parameterTable);
} // namespace tq4r::render
