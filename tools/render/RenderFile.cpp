// Rendering one file, stage after stage, for a single run and for each file of a batch alike.
#include "RenderFile.h"

#include "DeliveryStage.h"
#include "DemoProgram.h"
#include "LoudnessMetadata.h"
#include "ParameterSettings.h"

namespace tq4r::render
{
namespace
{
/** The plug-in stage, then the delivery if there is a target, then the sink's finishing. */
RenderResult renderStages (TQ4RAudioProcessor& processor, const OpenedInput& input, const RenderOptions& options,
                           const PendingOutput& audioOutput, const RenderHooks& hooks)
{
    const bool hasTarget = options.loudnessTarget.has_value();

    // With a loudness target the plug-in's output goes to a float file beside the output (or in
    // --temp-dir) first, so that it can be measured whole and then scaled and limited into the
    // output without a second render and without holding it in memory. Never committed: it goes
    // when this returns or throws, an interruption included.
    std::optional<PendingOutput> rendered;

    if (hasTarget)
        rendered.emplace (options.tempDir != juce::File()
                              ? options.tempDir.getChildFile (audioOutput.target().getFileNameWithoutExtension() + ".wav")
                              : audioOutput.target().withFileExtension (".wav"));

    const auto& firstOutput = hasTarget ? *rendered : audioOutput;

    // A WAV written straight away leaves room for the input's bext chunk, carried once it is complete.
    const auto carriedBext = hasTarget ? std::nullopt : inputBext (input, options.inputFile);
    const auto reservation = carriedBext.has_value() && outputFormatFor (audioOutput.target()) == OutputFormat::wav
                                 ? bextReservation (input.source.sampleRate, input.source.numChannels,
                                                    options.floatOutput ? 32 : options.encoding.bits, options.floatOutput, carriedBext)
                                 : juce::StringPairArray();
    auto writer = createAudioWriter (firstOutput, input.source.sampleRate, input.source.numChannels,
                                     hasTarget || options.floatOutput, hasTarget ? output::Encoding() : options.encoding,
                                     reservation);

    const auto renderProgress = [&hooks, share = hasTarget ? targetRenderShare : 1.0] (double f)
    {
        if (hooks.progress)
            hooks.progress (f * share, "rendering");
    };

    const RenderSettings settings { options.blockSize, options.compensateLatency, renderProgress, hooks.shouldStop };
    auto result = render (processor, input.source, *writer, settings);

    if (result.audioSeconds <= 0.0)
        throw RenderError (input.name + " is damaged: nothing of it decodes");

    closeAudioWriter (std::move (writer), firstOutput);

    if (hasTarget)
        deliverToTarget (*rendered, audioOutput, input, options, result, hooks);

    finishAudioOutput (input, options, audioOutput, result);

    // The last moment before the output takes its name: a stop asked for at the very end of the
    // delivery is honoured too.
    if (hasTarget && hooks.shouldStop && hooks.shouldStop())
        throw RenderError ("interrupted", RenderError::exitInterrupted);

    return result;
}
} // namespace

void applySettings (TQ4RAudioProcessor& processor, const RenderOptions& options)
{
    if (options.isDemo())
        applyAssignments (processor, demoSettings());

    if (options.loadStateFile != juce::File())
        loadStateFile (processor, options.loadStateFile);

    applyAssignments (processor, options.assignments);
}

juce::String describeSettingsOrigin (const RenderOptions& options)
{
    juce::StringArray steps;
    steps.add (options.isDemo() ? "the demo's settings (" + asCommandLine (demoSettings()) + ")"
                                : juce::String ("the plug-in's defaults (ratio 1.1, every switch off, gains 0 dB)"));

    if (options.loadStateFile != juce::File())
        steps.add ("--load-state " + options.loadStateFile.getFileName());

    if (! options.assignments.empty())
    {
        juce::StringArray given;

        for (const auto& a : options.assignments)
            given.addIfNotAlreadyThere (a.origin);

        steps.add (given.joinIntoString (", "));
    }

    return steps.joinIntoString (", then ");
}

RenderedFile renderFile (TQ4RAudioProcessor& processor, const RenderOptions& options, const RenderHooks& hooks)
{
    // Every check comes before any output is touched.
    checkOutputPaths (options);
    applySettings (processor, options);
    const auto input = options.isDemo() ? openDemo() : openInputFile (options.inputFile, options.salvage);

    RenderedFile file;
    file.sourceName = input.name;
    file.audio = std::make_unique<PendingOutput> (options.outputFile);

    auto& outcome = file.outcome;
    outcome.inputName = options.isDemo() ? input.name : options.inputFile.getFullPathName();
    outcome.output = options.outputFile;
    outcome.sampleRate = input.source.sampleRate;
    outcome.numChannels = input.source.numChannels;
    outcome.result = renderStages (processor, input, options, *file.audio, hooks);
    outcome.ok = true;

    if (input.audio != nullptr && input.audio->damage().any())
        outcome.damage = input.audio->damage();

    return file;
}
} // namespace tq4r::render
