// tq4r-render: runs TQ4RAudioProcessor over audio files (or a built-in demo) without a host.

#include "AudioFiles.h"
#include "Batch.h"
#include "DemoProgram.h"
#include "JsonSummary.h"
#include "MeasureCommand.h"
#include "ParameterSettings.h"
#include "RenderOptions.h"
#include "RenderOutputs.h"
#include "Renderer.h"
#include "ReportImage.h"

#include <AudioInput.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

namespace tq4r::render
{
namespace
{
// Set by Ctrl-C or a termination request; the render stops at the next block and cleans up,
// so an interrupted run leaves no temporary file behind. An atomic rather than a volatile
// sig_atomic_t: the handler runs on whichever thread the signal lands on, and a batch's workers
// read the flag on theirs. Lock-free, so the handler may store to it.
std::atomic<bool> stopRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free);

// C linkage, as a handler for std::signal should have; static, as nothing outside this file calls it.
extern "C"
{
static void requestStop (int) { stopRequested.store (true); }
}

struct OpenedInput
{
    RenderSource source;
    juce::String name;
    std::shared_ptr<input::AudioInput> audio;       // keeps the file's decoder alive
    std::shared_ptr<juce::AudioBuffer<float>> demo; // keeps the demo source alive
};

/** A decoder's refusal, in the renderer's words: the file's name, the fault, and what to do. */
RenderError refusal (const juce::String& name, const input::InputError& e)
{
    if (e.salvageable)
        return RenderError (name + " is damaged: " + e.what() + " (--salvage renders what decodes)");

    return RenderError ("cannot read " + name + ": " + e.what());
}

OpenedInput openFile (const juce::File& file, bool salvage)
{
    const auto name = file.getFullPathName();

    if (file.isDirectory())
        throw RenderError ("the input " + name + " is a folder, not an audio file");

    if (! file.existsAsFile())
        throw RenderError ("the input file " + name + " does not exist");

    if (! file.hasReadAccess())
        throw RenderError ("cannot open the input file " + name);

    OpenedInput input;

    try
    {
        input.audio = std::make_shared<input::AudioInput> (file.createInputStream(), file.getFileExtension(),
                                                           salvage ? input::DamagePolicy::salvage : input::DamagePolicy::refuse);
    }
    catch (const input::InputError& e)
    {
        throw refusal (name, e);
    }

    const auto& audio = *input.audio;

    if (audio.numChannels() > 2)
        throw RenderError (name + " has " + juce::String (audio.numChannels())
                           + " channels; the plug-in processes mono or stereo");

    if (audio.lengthInSamples() <= 0)
        throw RenderError (audio.damage().any() ? name + " is damaged: nothing of it decodes (" + audio.damage().faults.front() + ")"
                                                : name + " holds no audio");

    input.name = file.getFileName();
    input.source.sampleRate = audio.sampleRate();
    input.source.numChannels = audio.numChannels();
    input.source.lengthInSamples = audio.lengthInSamples();
    input.source.read = [audio = input.audio, name] (juce::AudioBuffer<float>& dest, int numSamples, juce::int64)
    {
        try
        {
            return audio->read (dest, numSamples);
        }
        catch (const input::InputError& e)
        {
            throw refusal (name, e);
        }
    };
    input.source.finish = [audio = input.audio, name]
    {
        try
        {
            audio->finish();
        }
        catch (const input::InputError& e)
        {
            throw refusal (name, e);
        }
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

        return numSamples;
    };
    return input;
}

/** Settings in order of precedence: the plug-in's defaults (or the demo's settings), a loaded
    state, then the command line. */
void applySettings (TQ4RAudioProcessor& processor, const RenderOptions& options)
{
    if (options.isDemo())
        applyAssignments (processor, demoSettings());

    if (options.loadStateFile != juce::File())
        loadStateFile (processor, options.loadStateFile);

    applyAssignments (processor, options.assignments);
}

/** Where applySettings took the settings from, in its order, so nobody mistakes a bare render of
    a file (the plug-in's defaults, which change it very little) for the demo's settings. */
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

/** Completes an audio file: the WAV writer can say whether everything reached the disk; the FLAC
    writer finishes its stream only as it is destroyed, and has reported every failed block already. */
void closeAudioWriter (std::unique_ptr<juce::AudioFormatWriter> writer, const PendingOutput& output)
{
    const bool isWav = outputFormatFor (output.target()) == OutputFormat::wav;

    if (isWav && ! writer->flush())
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");

    writer.reset(); // completes the file's header

    if (output.file().getSize() <= 0)
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
}

RenderResult renderAudio (TQ4RAudioProcessor& processor, const OpenedInput& input, const RenderOptions& options,
                          const PendingOutput& audioOutput, std::function<void (double)> progress)
{
    const auto& target = options.loudnessTarget;

    // With a loudness target the plug-in's output goes to a float file beside the output first, so
    // that it can be measured whole and then scaled into the output without a second render and
    // without holding it in memory. Never committed: it goes when this returns or throws.
    std::optional<PendingOutput> rendered;

    if (target.has_value())
        rendered.emplace (audioOutput.target().withFileExtension (".wav"));

    const auto& firstOutput = rendered.has_value() ? *rendered : audioOutput;
    auto writer = createAudioWriter (firstOutput, input.source.sampleRate, input.source.numChannels,
                                     rendered.has_value() || options.floatOutput);

    // Reading the rendered file back is a small share of the work next to rendering it.
    constexpr double renderShare = 0.9;
    const auto renderProgress = [&progress, share = target.has_value() ? renderShare : 1.0] (double f)
    {
        if (progress)
            progress (f * share);
    };

    const RenderSettings settings { options.blockSize, options.compensateLatency, renderProgress,
                                    [] { return stopRequested.load(); } };
    auto result = render (processor, input.source, *writer, settings);

    if (result.audioSeconds <= 0.0)
        throw RenderError (input.name + " is damaged: nothing of it decodes");

    closeAudioWriter (std::move (writer), firstOutput);

    if (! target.has_value())
        return result;

    auto delivery = planDelivery (*target, result.outputLoudness);
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (rendered->file().createInputStream().release(), true));

    if (reader == nullptr)
        throw RenderError ("reading back the rendered audio from " + rendered->file().getFullPathName() + " failed");

    auto finalWriter = createAudioWriter (audioOutput, input.source.sampleRate, input.source.numChannels, options.floatOutput);

    if (! applyDelivery (*reader, *finalWriter, delivery, result.output, result.outputLoudness,
                         [&progress] (double f) { if (progress) progress (renderShare + (1.0 - renderShare) * f); }))
        throw RenderError ("writing " + audioOutput.target().getFullPathName() + " failed (disk full?)");

    closeAudioWriter (std::move (finalWriter), audioOutput);
    result.delivery = delivery;
    return result;
}

/** The meters, report, panel snapshot, state and JSON files, written to temporary files for now. */
std::vector<std::unique_ptr<PendingOutput>> writeExtras (TQ4RAudioProcessor& processor, const OpenedInput& input,
                                                         const RenderOptions& options, const FileOutcome& outcome,
                                                         const juce::String& settingsText)
{
    std::vector<std::unique_ptr<PendingOutput>> extras;
    const auto& result = *outcome.result;

    auto addExtra = [&extras] (const juce::File& target) -> const PendingOutput&
    { return *extras.emplace_back (std::make_unique<PendingOutput> (target)); };

    if (options.metersFile != juce::File())
        writeMetersCsv (addExtra (options.metersFile), result, input.source.sampleRate, options.blockSize);

    if (options.reportFile != juce::File())
        writePng (addExtra (options.reportFile),
                  drawReport (result, { input.name, settingsText, input.source.sampleRate, options.blockSize,
                                        options.loudnessTarget.has_value() ? std::optional (options.loudnessTarget->integratedLufs)
                                                                           : std::nullopt }));

    if (options.snapshotFile != juce::File())
        writePanelSnapshot (addExtra (options.snapshotFile), processor, result, options.snapshotScale);

    if (options.saveStateFile != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        writeBlock (addExtra (options.saveStateFile), state);
    }

    if (options.jsonFile != juce::File())
        writeJsonSummary (addExtra (options.jsonFile), { fileEntry (outcome, parameterSettings (processor)) });

    return extras;
}

/** -O DIR is created if missing. */
void createOutputFolder (const RenderOptions& options)
{
    if (options.outputDir == juce::File())
        return;

    if (options.outputDir.existsAsFile())
        throw RenderError ("the output folder " + options.outputDir.getFullPathName() + " is a file");

    if (! options.outputDir.isDirectory() && ! options.outputDir.createDirectory())
        throw RenderError ("cannot create the output folder " + options.outputDir.getFullPathName());
}

/** One input to one output, as the renderer has always done it: any failure is the run's. */
int runSingle (const RenderOptions& options, TQ4RAudioProcessor& processor)
{
    // Every check comes before any output is touched.
    if (! options.outputGiven)
        createOutputFolder (options);

    checkOutputPaths (options);
    applySettings (processor, options);
    const auto input = options.isDemo() ? makeDemo() : openFile (options.inputFile, options.salvage);

    PendingOutput audioOutput (options.outputFile);
    TerminalProgress progress (options.progressDisplay());

    FileOutcome outcome;
    outcome.inputName = options.isDemo() ? input.name : options.inputFile.getFullPathName();
    outcome.output = options.outputFile;
    outcome.sampleRate = input.source.sampleRate;
    outcome.numChannels = input.source.numChannels;
    outcome.result = renderAudio (processor, input, options, audioOutput,
                                  [&progress] (double fraction) { progress.update (fraction); });
    outcome.ok = true;

    if (input.audio != nullptr && input.audio->damage().any())
        outcome.damage = input.audio->damage();

    const auto settingsText = describeSettings (processor);
    auto extras = writeExtras (processor, input, options, outcome, settingsText);

    // Only now does anything appear under the names asked for.
    audioOutput.commit();

    for (auto& extra : extras)
        extra->commit();

    printWarnings (std::cerr, *outcome.result, options.floatOutput);

    if (outcome.damage.has_value())
        printDamage (std::cerr, *outcome.damage, outcome.inputName);

    if (! options.quiet)
        printSummary (std::cout, *outcome.result,
                      { input.name, options.outputFile.getFullPathName(), settingsText, input.source.sampleRate,
                        input.source.numChannels, options.blockSize, outcome.damage ? &*outcome.damage : nullptr,
                        describeSettingsOrigin (options) });

    return outcome.damage.has_value() ? RenderError::exitSalvaged : 0;
}

/** One file of a batch, on a worker thread, with a processor of its own: the same steps as a
    single run, so the output is the one a single run would write. */
FileOutcome renderBatchFile (const BatchJob& job, const RenderOptions& batchOptions, std::atomic<double>& fraction)
{
    FileOutcome outcome;
    outcome.inputName = job.input.getFullPathName();
    outcome.output = job.output;

    try
    {
        if (job.error.isNotEmpty())
            throw RenderError (job.error);

        // Outputs appear under their names only when complete (see PendingOutput), so one that
        // is there is whole; an empty file there was not written by a render.
        if (batchOptions.skipExisting && job.output.existsAsFile() && job.output.getSize() > 0)
        {
            outcome.ok = outcome.skipped = true;
            fraction.store (1.0);
            return outcome;
        }

        auto options = batchOptions;
        options.inputs = { job.input };
        options.inputFile = job.input;
        options.outputFile = job.output;
        options.saveStateFile = options.jsonFile = juce::File(); // written once for the batch

        checkOutputPaths (options);
        TQ4RAudioProcessor processor;
        applySettings (processor, options);
        const auto input = openFile (job.input, options.salvage);
        outcome.sampleRate = input.source.sampleRate;
        outcome.numChannels = input.source.numChannels;

        PendingOutput audioOutput (job.output);
        outcome.result = renderAudio (processor, input, options, audioOutput,
                                      [&fraction] (double f) { fraction.store (f); });
        audioOutput.commit();
        outcome.releaseBlocks();
        outcome.ok = true;

        if (input.audio->damage().any())
            outcome.damage = input.audio->damage();
    }
    catch (const RenderError& e)
    {
        outcome.ok = false;
        outcome.interrupted = e.exitCode == RenderError::exitInterrupted;
        outcome.error = e.what();
        outcome.result.reset();
    }
    catch (const std::exception& e)
    {
        outcome.ok = false;
        outcome.error = e.what();
        outcome.result.reset();
    }

    fraction.store (1.0);
    return outcome;
}

/** Checks, before any file is rendered, what the whole batch writes besides its audio. */
void prepareBatchOutputs (const RenderOptions& options, const std::vector<BatchJob>& jobs)
{
    createOutputFolder (options);

    const std::pair<juce::File, const char*> batchFiles[] = { { options.jsonFile, "JSON summary" },
                                                              { options.saveStateFile, "state file to save" },
                                                              { options.jsonLinesFile, "JSON lines file" } };

    for (size_t i = 0; i < std::size (batchFiles); ++i)
    {
        const auto& [file, what] = batchFiles[i];

        if (file == juce::File())
            continue;

        for (size_t j = 0; j < i; ++j)
            if (batchFiles[j].first != juce::File() && isSameFile (file, batchFiles[j].first))
                throw RenderError ("the " + juce::String (batchFiles[j].second) + " and the " + what
                                   + " are the same file " + file.getFullPathName());

        const auto name = file.getFullPathName();

        for (const auto& job : jobs)
            if (isSameFile (file, job.input) || (job.output != juce::File() && isSameFile (file, job.output)))
                throw RenderError ("the " + juce::String (what) + " " + name + " is also a file of the batch "
                                   + job.input.getFullPathName());

        if (file.isDirectory())
            throw RenderError ("the " + juce::String (what) + " " + name + " is a folder");

        if (! file.getParentDirectory().isDirectory())
            throw RenderError ("the folder of the " + juce::String (what) + " " + name + " does not exist");
    }
}

/** Several inputs or folders: files rendered in parallel, each on its own, a failure reported
    and skipped. */
int runBatch (const RenderOptions& options, TQ4RAudioProcessor& processor, const juce::File& workingDir)
{
    // Bad settings or a bad state fail the whole run at once, before anything is written.
    applySettings (processor, options);
    const auto plannedJobs = planBatch (options, workingDir);

    // A lone folder with nothing to render is a plain error, as a lone unreadable file is.
    if (options.inputs.size() == 1 && plannedJobs.size() == 1 && plannedJobs.front().error.isNotEmpty())
        throw RenderError (plannedJobs.front().error);

    // Checked against the whole batch, so every part of a split one refuses the same names.
    prepareBatchOutputs (options, plannedJobs);
    const auto jobs = options.shard.has_value() ? selectShard (plannedJobs, *options.shard) : plannedJobs;

    if (options.shard.has_value() && ! options.quiet)
    {
        const auto part = "tq4r-render: part " + options.shard->describe() + " of the batch: ";
        const auto total = juce::String ((int) plannedJobs.size()) + (plannedJobs.size() == 1 ? " file" : " files");
        std::cout << (jobs.empty() ? part + "none of its " + total + "; nothing to do"
                                   : part + juce::String ((int) jobs.size()) + " of its " + total)
                  << std::endl;
    }

    std::unique_ptr<JsonLinesWriter> jsonLines;

    if (options.jsonLinesFile != juce::File())
        jsonLines = std::make_unique<JsonLinesWriter> (options.jsonLinesFile);

    // Read once, here, before the workers run: every file is rendered with these settings.
    const auto settings = parameterSettings (processor);

    const int numThreads = jobs.empty() ? 0
                                        : juce::jlimit (1, (int) jobs.size(),
                                                        options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());
    std::vector<FileOutcome> outcomes (jobs.size());
    std::vector<std::atomic<double>> fractions (jobs.size());
    std::atomic<size_t> nextJob { 0 };
    std::atomic<int> finished { 0 };

    for (auto& f : fractions)
        f.store (0.0);

    std::vector<std::thread> workers;

    for (int t = 0; t < numThreads; ++t)
        workers.emplace_back ([&]
        {
            for (size_t i = nextJob++; i < jobs.size() && ! stopRequested.load(); i = nextJob++)
            {
                outcomes[i] = renderBatchFile (jobs[i], options, fractions[i]);

                // A file cut short is neither done nor failed: the run that resumes it writes its line.
                if (jsonLines != nullptr && ! outcomes[i].interrupted)
                    jsonLines->append (fileEntry (outcomes[i], settings));

                ++finished;
            }
        });

    {
        TerminalProgress progress (options.progressDisplay());
        const auto label = [&] { return "rendering " + juce::String (finished.load()) + "/" + juce::String ((int) jobs.size()) + " files"; };

        while (finished.load() < (int) jobs.size() && ! stopRequested.load())
        {
            double sum = 0.0;

            for (auto& f : fractions)
                sum += f.load();

            progress.update (sum / (double) jobs.size(), label());
            juce::Thread::sleep (50);
        }

        for (auto& w : workers)
            w.join();

        // The loop above stops as the last file finishes, before it could draw the full bar.
        if (! stopRequested.load() && ! jobs.empty())
            progress.update (1.0, label());
    }

    if (stopRequested.load())
        throw RenderError ("interrupted", RenderError::exitInterrupted);

    // What belongs to the whole batch, written only once every file has had its turn.
    std::vector<std::unique_ptr<PendingOutput>> extras;

    if (options.jsonFile != juce::File())
    {
        juce::Array<juce::var> entries;

        for (const auto& o : outcomes)
            entries.add (fileEntry (o, settings));

        writeJsonSummary (*extras.emplace_back (std::make_unique<PendingOutput> (options.jsonFile)), entries);
    }

    if (options.saveStateFile != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        writeBlock (*extras.emplace_back (std::make_unique<PendingOutput> (options.saveStateFile)), state);
    }

    for (auto& extra : extras)
        extra->commit();

    int failed = 0, salvaged = 0;

    for (const auto& o : outcomes)
    {
        if (! o.ok)
        {
            std::cerr << "tq4r-render: error: " << o.inputName << ": " << o.error << "\n";
            ++failed;
        }
        else if (o.result.has_value())
            printWarnings (std::cerr, *o.result, options.floatOutput, o.inputName);

        if (o.ok && o.damage.has_value())
        {
            printDamage (std::cerr, *o.damage, o.inputName);
            ++salvaged;
        }
    }

    const auto jsonLinesFailure = jsonLines != nullptr ? jsonLines->failure() : juce::String();

    if (jsonLinesFailure.isNotEmpty())
        std::cerr << "tq4r-render: error: " << jsonLinesFailure << "\n";

    if (! options.quiet && ! jobs.empty())
    {
        std::cout << "tq4r-render: " << describeSettings (processor) << "\n"
                  << "  from " << describeSettingsOrigin (options) << "\n";
        printBatchTable (std::cout, outcomes);
    }

    if (failed > 0 || jsonLinesFailure.isNotEmpty())
        return RenderError::exitRuntimeError;

    return salvaged > 0 ? RenderError::exitSalvaged : 0;
}

int run (const juce::StringArray& args)
{
    TQ4RAudioProcessor processor;
    const auto workingDir = juce::File::getCurrentWorkingDirectory();
    const auto options = parseCommandLine (args, workingDir,
                                           [&processor] (const juce::String& id) { return parameterHelp (processor, id); });

    if (options.showHelp || options.showVersion)
    {
        std::cout << options.help;
        return 0;
    }

    if (options.measureDir != juce::File() || options.measureRate.has_value())
        return runMeasureCommand (options);

    return options.isBatch() ? runBatch (options, processor, workingDir) : runSingle (options, processor);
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
