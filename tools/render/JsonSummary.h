#pragma once

#include "RenderOutputs.h"

#include <mutex>

namespace tq4r::render
{
/** The eight parameters by ID, in the units the host shows: numbers for the knobs, true or false
    for the switches, "A" or "B" for the mode. */
juce::var parameterSettings (TQ4RAudioProcessor& processor);

/** One file's entry of the --json summary; figures a failed file never got are null. */
juce::var fileEntry (const FileOutcome& outcome, const juce::var& settings);

/** {"files": [ ... ]}, written through the output's temporary file. */
void writeJsonSummary (const PendingOutput& output, const juce::Array<juce::var>& entries);

/** --json-lines: entries appended to a file, one line each. A line goes out in a single write
    on a descriptor opened for appending, so lines from the batch's threads, or from runs that
    share the file on one machine, never interleave, and a line is never held back in a buffer. */
class JsonLinesWriter
{
public:
    /** Opens (creating if missing) for appending; throws RenderError if it cannot. */
    explicit JsonLinesWriter (const juce::File& file);
    ~JsonLinesWriter();

    JsonLinesWriter (const JsonLinesWriter&) = delete;
    JsonLinesWriter& operator= (const JsonLinesWriter&) = delete;

    /** From any thread. A failed write is kept for failure() rather than thrown, so one bad
        write does not cost the render it describes. */
    void append (const juce::var& entry);

    /** The first write that failed, or empty. */
    juce::String failure() const;

private:
    const juce::File file;
    int descriptor = -1;
    mutable std::mutex mutex;
    juce::String firstFailure;
};
} // namespace tq4r::render
