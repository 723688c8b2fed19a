// Rendering one file, stage after stage, for a single run and for each file of a batch alike.
#include "RenderFile.h"

#include "DeliveryStage.h"
#include "DemoProgram.h"
#include "LoudnessMetadata.h"
#include "ParameterSettings.h"
#include "RawFloatAudio.h"

namespace tq4r::render
{
namespace
{
/** Where a target's temporary file goes: --temp-dir, else $TMPDIR where it names a folder, else
    beside the output. */
juce::File temporaryFolder (const RenderOptions& options, const juce::File& output)
{
    if (options.tempDir != juce::File())
        return options.tempDir;

    const auto tmpdir = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});

    if (tmpdir.isNotEmpty() && juce::File::isAbsolutePath (tmpdir) && juce::File (tmpdir).isDirectory())
        return juce::File (tmpdir);

    return output.getParentDirectory();
}

/** The plug-in stage, then the delivery if there is a target, then the sink's finishing. */
RenderResult renderStages (TQ4RAudioProcessor& processor, const OpenedInput& input, const RenderOptions& options,
                           const PendingOutput& audioOutput, const RenderHooks& hooks)
{
    const bool hasTarget = options.loudnessTarget.has_value();

    // With a loudness target the plug-in's output goes to a raw float file first (in --temp-dir, or
    // $TMPDIR, or beside the output), so that it can be measured whole and then scaled and limited
    // into the output without a second render and without holding it in memory. Never committed:
    // it goes when this returns or throws, an interruption included.
    std::optional<PendingOutput> rendered;

    if (hasTarget)
        rendered.emplace (temporaryFolder (options, audioOutput.target())
                              .getChildFile (audioOutput.target().getFileNameWithoutExtension() + ".f32"));


    // A WAV written straight away leaves room for the input's bext chunk, carried once it is complete.
    const auto carriedBext = hasTarget ? std::nullopt : inputBext (input, options.inputFile);
    const auto reservation = carriedBext.has_value() && outputFormatFor (audioOutput.target()) == OutputFormat::wav
                                 ? bextReservation (input.source.sampleRate, input.source.numChannels,
                                                    options.floatOutput ? 32 : options.encoding.bits, options.floatOutput, carriedBext)
                                 : juce::StringPairArray();
    auto writer = hasTarget ? std::make_unique<RawFloatWriter> (rendered->openStream(), input.source.sampleRate, input.source.numChannels)
                            : createAudioWriter (audioOutput, input.source.sampleRate, input.source.numChannels,
                                                 options.floatOutput, options.encoding, reservation);

    const auto renderProgress = [&hooks, share = hasTarget ? targetRenderShare : 1.0] (double f)
    {
        if (hooks.progress)
            hooks.progress (f * share, "rendering");
    };

    const RenderSettings settings { options.blockSize, options.compensateLatency, renderProgress, hooks.shouldStop,
                                    hasTarget && options.loudnessTarget->limit };
    auto result = render (processor, input.source, *writer, settings);

    if (result.audioSeconds <= 0.0)
        throw RenderError (input.name + " is damaged: nothing of it decodes");

    if (hasTarget)
    {
        if (! writer->flush())
            throw RenderError ("writing " + rendered->file().getFullPathName() + " failed (disk full?)");

        writer.reset();
    }
    else
    {
        closeAudioWriter (std::move (writer), audioOutput);
    }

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
