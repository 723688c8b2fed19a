/*
 * Builds the JSON records of a render run as juce::var trees. fileEntry turns one FileOutcome,
 * together with a settings object from parameterSettings, into an entry. Figures that are absent
 * or not finite become JSON null, so a field is never a number JSON cannot hold. writeJsonSummary
 * writes all entries at once under "files". JsonLinesWriter appends entries one per line to a file
 * opened in append mode; a mutex keeps lines from parallel callers from interleaving, and the
 * first write error is kept for failure() rather than thrown.
 */
#include "JsonSummary.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tq4r::render
{
namespace
{
/** A number, or null where it is undefined (a loudness of silence, a level of nothing). */
juce::var number (std::optional<double> value)
{
    // JSON has no NaN or infinity, so these values become null, the same as an empty optional.
    return value.has_value() && std::isfinite (*value) ? juce::var (*value) : juce::var();
}

juce::var number (double value) { return number (std::optional<double> (value)); }

juce::var signalObject (const SignalStats& stats, const LoudnessFigures& loudness)
{
    // The DynamicObject is reference-counted; once it is wrapped in the returned var, the var owns
    // it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("integrated_lufs", number (loudness.integratedLufs));
    object->setProperty ("loudness_range_lu", number (loudness.loudnessRangeLu));
    object->setProperty ("true_peak_dbtp", number (loudness.truePeakDbtp));
    object->setProperty ("max_momentary_lufs", number (loudness.maxMomentaryLufs));
    object->setProperty ("max_short_term_lufs", number (loudness.maxShortTermLufs));
    object->setProperty ("peak_dbfs", number (stats.peakDb()));
    object->setProperty ("rms_dbfs", number (stats.rmsDb()));
    object->setProperty ("non_finite_samples", stats.nonFiniteCount);
    return object;
}
} // namespace

juce::var parameterSettings (TQ4RAudioProcessor& processor)
{
    auto* object = new juce::DynamicObject();

    // Only float, bool and choice parameters are written; parameters of any other type are left
    // out.
    for (auto* p : processor.getParameters())
    {
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
            // The value as the host shows it (4.00, not 4.0000000002), read back as a number.
            object->setProperty (f->getParameterID(), f->getCurrentValueAsText().getDoubleValue());
        else if (auto* b = dynamic_cast<juce::AudioParameterBool*> (p))
            object->setProperty (b->getParameterID(), b->get());
        else if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (p))
            object->setProperty (c->getParameterID(), c->getCurrentChoiceName());
    }

    return object;
}

static juce::var deliveryObject (const Delivery& d)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("target_lufs", d.target.integratedLufs);
    o->setProperty ("ceiling_dbtp", d.target.ceilingDbtp);
    // An empty target name is written as null, not as an empty string.
    o->setProperty ("name", d.target.name.isNotEmpty() ? juce::var (d.target.name) : juce::var());
    o->setProperty ("measured_lufs", number (d.measuredLufs));
    o->setProperty ("measured_true_peak_dbtp", number (d.measuredTruePeakDbtp));
    o->setProperty ("gain_db", number (d.gainDb));
    o->setProperty ("final_lufs", number (d.finalLufs));
    o->setProperty ("final_true_peak_dbtp", number (d.finalTruePeakDbtp));
    o->setProperty ("reached", d.reached());
    o->setProperty ("held_by_ceiling", d.heldByCeiling);
    o->setProperty ("shortfall_lu", number (d.shortfallLu()));
    // measurable is false when there was no measured loudness to plan the gain from.
    o->setProperty ("measurable", d.measuredLufs.has_value());
    o->setProperty ("summary", d.describe());
    return o;
}

juce::var fileEntry (const FileOutcome& outcome, const juce::var& settings)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("input_file", outcome.inputName);
    entry->setProperty ("output_file", outcome.output.getFullPathName());
    entry->setProperty ("ok", outcome.ok);
    entry->setProperty ("skipped", outcome.skipped);

    // The "error" key is present only for entries that failed.
    if (! outcome.ok)
        entry->setProperty ("error", outcome.error);

    entry->setProperty ("settings", settings);

    if (outcome.damage.has_value())
    {
        const auto& d = *outcome.damage;
        auto* damaged = new juce::DynamicObject();
        // Gives null for a negative sample count or an unknown rate; for example 24,000 samples at
        // 48 kHz is 0.5 s.
        const auto seconds = [&outcome] (juce::int64 samples)
        { return samples >= 0 && outcome.sampleRate > 0.0 ? juce::var ((double) samples / outcome.sampleRate) : juce::var(); };
        const auto samples = [] (juce::int64 n) { return n >= 0 ? juce::var (n) : juce::var(); };
        // losses is read at the same index as faults.
        const auto losses = d.lossPerFault();
        // "faults" stays a list of lines, as scripts already read it; what each one cost sits beside it.
        juce::Array<juce::var> faults, faultLosses;

        for (size_t i = 0; i < d.faults.size(); ++i)
        {
            faults.add (d.faults[i]);
            auto* fault = new juce::DynamicObject();
            fault->setProperty ("fault", d.faults[i]);
            fault->setProperty ("lost_samples", samples (losses[i]));
            fault->setProperty ("lost_seconds", seconds (losses[i]));
            faultLosses.add (juce::var (fault));
        }

        damaged->setProperty ("faults", faults);
        damaged->setProperty ("fault_losses", faultLosses);
        damaged->setProperty ("declared_seconds", seconds (d.declaredSamples));
        damaged->setProperty ("decoded_seconds", seconds (d.decodedSamples));
        damaged->setProperty ("decoded_samples", d.decodedSamples);
        damaged->setProperty ("lost_samples", samples (d.lostSamples()));
        damaged->setProperty ("lost_seconds", seconds (d.lostSamples()));
        entry->setProperty ("damaged", damaged);
    }
    else
        entry->setProperty ("damaged", juce::var());

    if (outcome.result.has_value())
    {
        const auto& r = *outcome.result;
        entry->setProperty ("sample_rate", outcome.sampleRate);
        entry->setProperty ("channels", outcome.numChannels);
        entry->setProperty ("duration_seconds", r.audioSeconds);
        entry->setProperty ("input", signalObject (r.input, r.inputLoudness));
        entry->setProperty ("output", signalObject (r.output, r.outputLoudness));

        auto* gainReduction = new juce::DynamicObject();
        gainReduction->setProperty ("deepest_db", number (outcome.deepestGainReductionDb()));
        gainReduction->setProperty ("average_db", number (outcome.averageGainReductionDb()));
        entry->setProperty ("gain_reduction", gainReduction);
        entry->setProperty ("loudness_target", r.delivery.has_value() ? deliveryObject (*r.delivery) : juce::var());
        entry->setProperty ("latency_samples", r.latencySamples);
        entry->setProperty ("latency_compensated", r.latencyCompensated);
        // Seconds of audio per second of wall time; for example 60 s rendered in 2 s gives 30. A
        // zero wall time gives 0.
        entry->setProperty ("realtime_factor", number (r.wallSeconds > 0.0 ? r.audioSeconds / r.wallSeconds : 0.0));
    }
    else
    {
        // When there is no result, these keys are still written, set to null.
        for (const char* key : { "input", "output", "gain_reduction", "loudness_target", "latency_samples", "realtime_factor" })
            entry->setProperty (key, juce::var());
    }

    return entry;
}

void writeJsonSummary (const PendingOutput& output, const juce::Array<juce::var>& entries)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("files", entries);
    const juce::var document (root);

    auto stream = output.openStream();
    *stream << juce::JSON::toString (document) << "\n";
    stream->flush();

    // The status is checked after the flush, so a write error that surfaces only on flush is still
    // caught and thrown.
    if (stream->getStatus().failed())
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
}

//==============================================================================
JsonLinesWriter::JsonLinesWriter (const juce::File& f)
    : file (f), descriptor (::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644))
{
    // The message carries the system's error text, read from errno right after open fails.
    if (descriptor < 0)
        throw RenderError ("cannot open the JSON lines file " + file.getFullPathName() + ": " + juce::String (std::strerror (errno)));
}

JsonLinesWriter::~JsonLinesWriter()
{
    ::close (descriptor);
}

void JsonLinesWriter::append (const juce::var& entry)
{
    // The lock makes each line's write loop run alone, so entries from concurrent renders are
    // never interleaved within a line.
    const std::scoped_lock lock (mutex);
    // The second argument asks for the whole entry on one line, which the one-entry-per-line
    // format depends on.
    const auto line = (juce::JSON::toString (entry, true) + "\n").toStdString();
    const char* data = line.data();
    auto remaining = line.size();

    // A regular file takes a whole write; the loop is for a pipe or a signal arriving mid-way.
    while (remaining > 0)
    {
        const auto written = ::write (descriptor, data, remaining);

        // A write interrupted by a signal before any bytes were written is retried.
        if (written < 0 && errno == EINTR)
            continue;

        // A zero-byte write counts as a failure too. Only the first error message is kept, later
        // lines are dropped from that point, and callers learn of it through failure().
        if (written <= 0)
        {
            if (firstFailure.isEmpty())
                firstFailure = "writing the JSON lines file " + file.getFullPathName() + " failed: " + juce::String (std::strerror (errno));

            return;
        }

        data += written;
        remaining -= (size_t) written;
    }
}

juce::String JsonLinesWriter::failure() const
{
    // Locks the same mutex as append, so the message is never read while a write is filling it in.
    const std::scoped_lock lock (mutex);
    return firstFailure;
}
} // namespace tq4r::render
