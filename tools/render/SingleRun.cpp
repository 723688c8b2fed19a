// A single run: one input (or the demo) to one output, with its reports, summary and exit status.
#include "SingleRun.h"

#include "JsonSummary.h"
#include "ParameterSettings.h"
#include "RenderFile.h"
#include "ReportImage.h"

#include <iostream>

namespace tq4r::render
{
namespace
{
/** The meters, report, panel snapshot, state and JSON files, written to temporary files for now. */
std::vector<std::unique_ptr<PendingOutput>> writeExtras (TQ4RAudioProcessor& processor, const RenderedFile& file,
                                                         const RenderOptions& options, const juce::String& settingsText)
{
    // Each extra lives on the heap, so the reference addExtra hands back stays valid as the vector
    // grows; nothing is committed here.
    std::vector<std::unique_ptr<PendingOutput>> extras;
    const auto& outcome = file.outcome;
    const auto& result = *outcome.result;

    auto addExtra = [&extras] (const juce::File& target) -> const PendingOutput&
    { return *extras.emplace_back (std::make_unique<PendingOutput> (target)); };

    // A default File means the option was not given, so each extra is written only when its target
    // was named.
    if (options.metersFile != juce::File())
        writeMetersCsv (addExtra (options.metersFile), result, outcome.sampleRate, options.blockSize);

    if (options.reportFile != juce::File())
        writePng (addExtra (options.reportFile),
                  drawReport (result, { file.sourceName, settingsText, outcome.sampleRate, options.blockSize,
                                        options.loudnessTarget.has_value() ? std::optional (options.loudnessTarget->integratedLufs)
                                                                           : std::nullopt }));

    if (options.snapshotFile != juce::File())
        writePanelSnapshot (addExtra (options.snapshotFile), processor, result, options.snapshotScale);

    if (options.saveStateFile != juce::File())
    {
        // Saves the processor's state after the render, written as the raw block
        // getStateInformation fills.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        writeBlock (addExtra (options.saveStateFile), state);
    }

    if (options.jsonFile != juce::File())
        writeJsonSummary (addExtra (options.jsonFile), { fileEntry (outcome, parameterSettings (processor)) });

    return extras;
}
} // namespace

int runSingle (const RenderOptions& options, TQ4RAudioProcessor& processor, const std::atomic<bool>& stopRequested)
{
    if (! options.outputGiven)
        createOutputFolder (options);

    TerminalProgress progress (options.progressDisplay());
    // The hooks pass each stage's name to the terminal display and read the stop flag atomically,
    // so a request set on another thread is seen.
    const RenderHooks hooks { [&progress] (double fraction, const char* stage) { progress.update (fraction, stage); },
                              [&stopRequested] { return stopRequested.load(); } };
    auto file = renderFile (processor, options, hooks);
    const auto& outcome = file.outcome;

    const auto settingsText = describeSettings (processor);
    auto extras = writeExtras (processor, file, options, settingsText);

    // Only now does anything appear under the names asked for.
    file.audio->commit();

    // Extras commit after the audio, in the order they were requested.
    for (auto& extra : extras)
        extra->commit();

    // Warnings and damage reports go to standard error; the summary goes to standard output and is
    // left out with quiet.
    printWarnings (std::cerr, *outcome.result, options.floatOutput);

    if (outcome.damage.has_value())
        printDamage (std::cerr, *outcome.damage, outcome.inputName);

    if (! options.quiet)
        printSummary (std::cout, *outcome.result,
                      { file.sourceName, options.outputFile.getFullPathName(), settingsText, outcome.sampleRate,
                        outcome.numChannels, options.blockSize, outcome.damage ? &*outcome.damage : nullptr,
                        describeSettingsOrigin (options) });

    // A delivery that misses its target fails the run even though its file was written and
    // committed. This status takes precedence over the salvaged one.
    if (const auto& delivery = outcome.result->delivery; delivery.has_value() && ! delivery->verdict.complies)
    {
        std::cerr << "tq4r-render: error: " << options.outputFile.getFullPathName() << " does not comply with "
                  << delivery->target.describe() << ": " << delivery->verdict.reason << "\n";
        return RenderError::exitNotCompliant;
    }

    // Otherwise a salvaged, damaged input gives the salvaged status, and an undamaged one gives 0.
    return outcome.damage.has_value() ? RenderError::exitSalvaged : 0;
}
} // namespace tq4r::render
