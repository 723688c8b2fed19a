// tq4r-render: runs TQ4RAudioProcessor over an audio file (or a built-in demo) without a host.

#include "DemoProgram.h"
#include "MeasureCommand.h"
#include "ParameterSettings.h"
#include "RenderOptions.h"
#include "RenderOutputs.h"
#include "Renderer.h"
#include "ReportImage.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

namespace tq4r::render
{
namespace
{
// Set by Ctrl-C or a termination request; the render stops at the next block and cleans up,
// so an interrupted run leaves no temporary file behind.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop (int) { stopRequested = 1; }

struct OpenedInput
{
    RenderSource source;
    juce::String name;
    std::unique_ptr<juce::AudioFormatReader> reader; // keeps the file source alive
    std::shared_ptr<juce::AudioBuffer<float>> demo;  // keeps the demo source alive
};

OpenedInput openFile (const juce::File& file)
{
    const auto name = file.getFullPathName();

    if (file.isDirectory())
        throw RenderError ("the input " + name + " is a folder, not an audio file");

    if (! file.existsAsFile())
        throw RenderError ("the input file " + name + " does not exist");

    auto stream = file.createInputStream();

    if (stream == nullptr)
        throw RenderError ("cannot open the input file " + name);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    OpenedInput input;
    input.reader.reset (formats.createReaderFor (std::move (stream)));

    if (input.reader == nullptr)
        throw RenderError ("cannot read " + name + " as WAV, AIFF or FLAC audio");

    auto& reader = *input.reader;

    if (reader.numChannels < 1 || reader.numChannels > 2)
        throw RenderError (name + " has " + juce::String (reader.numChannels)
                           + " channels; the plug-in processes mono or stereo");

    if (! (reader.sampleRate > 0.0))
        throw RenderError (name + " has no valid sample rate");

    input.name = file.getFileName();
    input.source.sampleRate = reader.sampleRate;
    input.source.numChannels = (int) reader.numChannels;
    input.source.lengthInSamples = reader.lengthInSamples;
    input.source.read = [&reader, name] (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 start)
    {
        if (! reader.read (&dest, 0, numSamples, start, true, true))
            throw RenderError ("reading " + name + " failed");
    };
    return input;
}

OpenedInput makeDemo()
{
    OpenedInput input;
    input.demo = std::make_shared<juce::AudioBuffer<float>> (synthesizeDemo (demoSampleRate));
    input.name = "built-in demo";
    input.source.sampleRate = demoSampleRate;
    input.source.numChannels = input.demo->getNumChannels();
    input.source.lengthInSamples = input.demo->getNumSamples();
    input.source.read = [demo = input.demo] (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 start)
    {
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.copyFrom (c, 0, *demo, c, (int) start, numSamples);
    };
    return input;
}

/** Settings in order of precedence: the demo's defaults, a loaded state, then the command line. */
void applySettings (TQ4RAudioProcessor& processor, const RenderOptions& options)
{
    if (options.isDemo())
        applyAssignments (processor, demoSettings());

    if (options.loadStateFile != juce::File())
        loadStateFile (processor, options.loadStateFile);

    applyAssignments (processor, options.assignments);
}

RenderResult renderAudio (TQ4RAudioProcessor& processor, const OpenedInput& input, const RenderOptions& options,
                          const PendingOutput& audioOutput)
{
    auto writer = createWavWriter (audioOutput, input.source.sampleRate, input.source.numChannels, options.floatOutput);
    TerminalProgress progress (! options.quiet);
    const RenderSettings settings { options.blockSize, options.compensateLatency,
                                    [&progress] (double fraction) { progress.update (fraction); },
                                    [] { return stopRequested != 0; } };
    auto result = render (processor, input.source, *writer, settings);

    if (! writer->flush())
        throw RenderError ("writing " + options.outputFile.getFullPathName() + " failed");

    return result; // the writer completes the WAV header as it is destroyed
}

/** The meters, report, panel snapshot and state files, written to temporary files for now. */
std::vector<std::unique_ptr<PendingOutput>> writeExtras (TQ4RAudioProcessor& processor, const OpenedInput& input,
                                                         const RenderOptions& options, const RenderResult& result,
                                                         const juce::String& settingsText)
{
    std::vector<std::unique_ptr<PendingOutput>> extras;

    auto addExtra = [&extras] (const juce::File& target) -> const PendingOutput&
    { return *extras.emplace_back (std::make_unique<PendingOutput> (target)); };

    if (options.metersFile != juce::File())
        writeMetersCsv (addExtra (options.metersFile), result, input.source.sampleRate, options.blockSize);

    if (options.reportFile != juce::File())
        writePng (addExtra (options.reportFile),
                  drawReport (result, { input.name, settingsText, input.source.sampleRate, options.blockSize }));

    if (options.snapshotFile != juce::File())
        writePanelSnapshot (addExtra (options.snapshotFile), processor, result);

    if (options.saveStateFile != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        writeBlock (addExtra (options.saveStateFile), state);
    }

    return extras;
}

int run (const juce::StringArray& args)
{
    const auto options = parseCommandLine (args, juce::File::getCurrentWorkingDirectory());
    TQ4RAudioProcessor processor;

    if (options.showHelp)
    {
        std::cout << helpText (parameterTable (processor));
        return 0;
    }

    if (options.measureDir != juce::File() || options.measureRate.has_value())
        return runMeasureCommand (options);

    // Every check comes before any output is touched.
    checkOutputPaths (options);
    applySettings (processor, options);
    const auto input = options.isDemo() ? makeDemo() : openFile (options.inputFile);

    PendingOutput audioOutput (options.outputFile);
    const auto result = renderAudio (processor, input, options, audioOutput);
    const auto settingsText = describeSettings (processor);
    auto extras = writeExtras (processor, input, options, result, settingsText);

    // Only now does anything appear under the names asked for.
    audioOutput.commit();

    for (auto& extra : extras)
        extra->commit();

    printWarnings (std::cerr, result, options.floatOutput);

    if (! options.quiet)
        printSummary (std::cout, result,
                      { input.name, options.outputFile.getFullPathName(), settingsText, input.source.sampleRate,
                        input.source.numChannels, options.blockSize });

    return 0;
}
} // namespace
} // namespace tq4r::render

int main (int argc, char* argv[])
{
    // The parameter machinery expects a message manager, as it has inside a host.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::signal (SIGINT, tq4r::render::requestStop);
    std::signal (SIGTERM, tq4r::render::requestStop);

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    try
    {
        return tq4r::render::run (args);
    }
    catch (const tq4r::render::RenderError& e)
    {
        std::cerr << "tq4r-render: error: " << e.what() << "\n";
        return e.exitCode;
    }
    catch (const std::exception& e)
    {
        std::cerr << "tq4r-render: error: " << e.what() << "\n";
        return tq4r::render::RenderError::exitRuntimeError;
    }
}
