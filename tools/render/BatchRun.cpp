// A batch: several inputs or folders rendered in parallel, each file on its own, with the
// batch's JSON, state and table written once every file has had its turn.
#include "BatchRun.h"

#include "Batch.h"
#include "JsonSummary.h"
#include "ParameterSettings.h"
#include "RenderFile.h"

#include <iostream>
#include <thread>

namespace tq4r::render
{
namespace
{
/** One file of a batch, on a worker thread, with a processor of its own: the same steps as a
    single run (renderFile), so the output is the one a single run would write. */
FileOutcome renderBatchFile (const BatchJob& job, const RenderOptions& batchOptions, std::atomic<double>& fraction,
                             const std::atomic<bool>& stopRequested)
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

        TQ4RAudioProcessor processor;
        const RenderHooks hooks { [&fraction] (double f, const char*) { fraction.store (f); },
                                  [&stopRequested] { return stopRequested.load(); } };
        auto file = renderFile (processor, options, hooks);
        file.audio->commit();
        outcome = std::move (file.outcome);
        outcome.releaseBlocks();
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
} // namespace

int runBatch (const RenderOptions& options, TQ4RAudioProcessor& processor, const juce::File& workingDir,
              const std::atomic<bool>& stopRequested)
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
                outcomes[i] = renderBatchFile (jobs[i], options, fractions[i], stopRequested);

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

    int failed = 0, salvaged = 0, notCompliant = 0;

    for (const auto& o : outcomes)
    {
        if (o.ok && o.result.has_value() && o.result->delivery.has_value() && ! o.result->delivery->verdict.complies)
        {
            std::cerr << "tq4r-render: error: " << o.inputName << ": does not comply with " << o.result->delivery->target.describe()
                      << ": " << o.result->delivery->verdict.reason << "\n";
            ++notCompliant;
        }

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

    if (notCompliant > 0)
        return RenderError::exitNotCompliant;

    return salvaged > 0 ? RenderError::exitSalvaged : 0;
}
} // namespace tq4r::render
