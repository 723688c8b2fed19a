// tq4r-render: runs TQ4RAudioProcessor over audio files (or a built-in demo) without a host.
// This file takes the command line and signals and hands the run to a single run, a batch or
// --measure; each file goes source -> plug-in -> delivery -> sink in RenderFile.cpp.

#include "BatchRun.h"
#include "MeasureCommand.h"
#include "ParameterSettings.h"
#include "RenderOptions.h"
#include "SingleRun.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <iostream>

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

    return options.isBatch() ? runBatch (options, processor, workingDir, stopRequested) : runSingle (options, processor, stopRequested);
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
