#include "LoudnessTarget.h"

#include "RenderOptions.h"

#include <TruePeakLimiter.h>

#include <cmath>

namespace tq4r::render
{
namespace
{
// Within this of the target counts as reached: a tenth of a loudness unit, the precision the
// delivery standards quote, and far above the rounding a constant gain leaves.
constexpr double reachedToleranceLu = 0.1;

// The gain stops this far below the ceiling, so that quantising to the output's bits cannot lift
// a true peak that sits exactly on it above it.
constexpr double ceilingMarginDb = 0.001;

// Limiting takes some loudness with it; the gain is raised by what it took until the file is
// this close to the target (far inside any tolerance), in this many passes at most, the last of
// which writes whatever it has found.
constexpr double limitedWithinLu = 0.05;
constexpr int maximumPasses = 6;

// A target is out of reach under its ceiling once more gain hardly makes the file louder: where a
// decibel of gain buys less than a tenth of a loudness unit, the limiter is no longer holding peaks
// but flattening the programme (a sawtooth turning square), and the next passes would only limit
// harder for hundredths of a unit. The gain also rises at most 30 dB over the planned one (clicks
// on a quiet bed, whose release takes much of the bed's loudness, need some 20). Either way the
// delivery stops and the verdict says by how much the loudness missed.
constexpr double leastLuPerDb = 0.1;
constexpr double maximumRiseDb = 30.0;

// Where the standard meter puts the gained true peak this far under the ceiling, the limiter is
// not expected to act (its finer detection reads bright content up to some 0.7 dB higher), and
// the first pass is not measured: the gain's figures are the rendered audio's moved by it.
constexpr double idleLimiterHeadroomDb = 1.5;

juce::String signedDb (double db) { return (db >= 0.0 ? "+" : "") + juce::String (db, 1); }

struct Pass
{
    analysis::LoudnessFigures loudness;
    analysis::SignalStats stats;
};

/** One pass over the rendered audio: the gain, the limiters if given, into the writer if given,
    measured if asked. */
bool runPass (juce::AudioFormatReader& rendered, juce::AudioFormatWriter* writer, double gainDb,
              delivery::TruePeakLimiter* limiter, delivery::TruePeakLimiter* safety, bool measure, Pass& pass,
              const DeliveryIo& io, double progressFrom, double progressTo)
{
    const int numChannels = (int) rendered.numChannels;
    const auto length = rendered.lengthInSamples;
    constexpr int blockSize = 8192;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    const auto gain = (float) std::pow (10.0, gainDb / 20.0);
    std::optional<analysis::LoudnessMeter> meter;

    if (measure)
        meter.emplace (numChannels, rendered.sampleRate, length);

    pass.stats = {};

    for (auto* l : { limiter, safety })
        if (l != nullptr)
            l->reset();

    // The limiters' output lags their input: the rendered audio is followed by that much silence,
    // and the output starts that much later.
    const int latency = (limiter != nullptr ? limiter->latencySamples() : 0) + (safety != nullptr ? safety->latencySamples() : 0);
    const auto total = length + latency;

    for (juce::int64 position = 0; position < total; position += blockSize)
    {
        if (io.shouldStop && io.shouldStop())
            throw RenderError ("interrupted", RenderError::exitInterrupted);

        const int n = (int) std::min<juce::int64> (blockSize, total - position);
        const int fromFile = (int) juce::jlimit<juce::int64> (0, n, length - position);
        buffer.setSize (numChannels, n, false, false, true);

        if (fromFile > 0 && ! rendered.read (&buffer, 0, fromFile, position, true, numChannels > 1))
            return false;

        if (fromFile < n)
            buffer.clear (fromFile, n - fromFile);

        buffer.applyGain (gain);

        for (auto* l : { limiter, safety })
            if (l != nullptr)
                l->process (buffer.getArrayOfReadPointers(), buffer.getArrayOfWritePointers(), n);

        const int skip = (int) juce::jlimit<juce::int64> (0, n, latency - position);

        if (n > skip)
        {
            if (writer != nullptr && ! writer->writeFromAudioSampleBuffer (buffer, skip, n - skip))
                return false;

            if (meter.has_value())
                meter->add (buffer, skip, n - skip);

            if (writer != nullptr)
                pass.stats.add (buffer, skip, n - skip);
        }

        if (io.progress)
            io.progress (progressFrom + (progressTo - progressFrom) * (double) (position + n) / (double) total);
    }

    if (meter.has_value())
        pass.loudness = meter->figures();

    return true;
}
} // namespace

delivery::DeliveryLimits LoudnessTarget::limits() const
{
    return { integratedLufs, toleranceLu, ceilingDbtp, maxShortTermLufs, maxLoudnessRangeLu };
}

juce::String LoudnessTarget::describe() const
{
    return juce::String (integratedLufs, 1) + " LUFS, ceiling " + juce::String (ceilingDbtp, 1) + " dBTP"
           + (name.isNotEmpty() ? " (" + name + ")" : juce::String());
}

const std::vector<NamedTarget>& namedTargets()
{
    static const std::vector<NamedTarget> targets {
        { "ebu-r128", -23.0, -1.0, "EBU R 128 (broadcast in Europe)" },
        { "ebu-r128-s1", -23.0, -1.0, "EBU R 128 s1 (advertisements and other short-form content)", -18.0 },
        { "atsc-a85", -24.0, -2.0, "ATSC A/85 (broadcast in North America)" },
        { "podcast", -16.0, -1.0, "common podcast delivery" },
        { "streaming", -14.0, -1.0, "music streaming services' playback level" },
    };
    return targets;
}

std::optional<NamedTarget> findNamedTarget (const juce::String& name)
{
    for (const auto& t : namedTargets())
        if (name.trim().equalsIgnoreCase (t.name))
            return t;

    return std::nullopt;
}

bool Delivery::reached() const
{
    return finalLufs.has_value() && std::abs (*finalLufs - target.integratedLufs) <= reachedToleranceLu;
}

double Delivery::shortfallLu() const
{
    return finalLufs.has_value() && ! reached() ? std::max (0.0, target.integratedLufs - *finalLufs) : 0.0;
}

juce::String Delivery::describe() const
{
    if (! measuredLufs.has_value())
        return "not measurable (silence, or shorter than 0.4 s): no gain applied";

    const auto final = finalLufs.has_value() ? juce::String (*finalLufs, 1) : juce::String ("-");
    juce::String codec;

    if (decodedTruePeakDbtp.has_value())
    {
        const auto decoded = std::isfinite (*decodedTruePeakDbtp) ? juce::String (*decodedTruePeakDbtp, 2) : juce::String ("-inf");
        codec = codecTrimDb < 0.0 ? "; lowered " + juce::String (-codecTrimDb, 2) + " dB and encoded again, as the codec's "
                                        "overshoot passed the ceiling: decodes at " + decoded + " dBTP"
                                  : "; decodes at " + decoded + " dBTP";

        if (*decodedTruePeakDbtp > target.ceilingDbtp)
            codec << ", STILL OVER the ceiling after " << encodes << " encodes";
    }

    if (heldByCeiling && ! reached())
        return "reached " + final + " LUFS of " + juce::String (target.integratedLufs, 1) + ": held by the "
               + juce::String (target.ceilingDbtp, 1) + " dBTP ceiling (gain " + signedDb (gainDb) + " dB)" + codec;

    const auto limiting = limitedSeconds > 0.0 || limiterDeepestDb < 0.0
                              ? ", limited by up to " + juce::String (-limiterDeepestDb, 1) + " dB for " + juce::String (limitedSeconds, 1) + " s"
                              : juce::String();
    return "reached " + final + " LUFS (gain " + signedDb (gainDb) + " dB" + limiting + ")" + codec;
}

Delivery planDelivery (const LoudnessTarget& target, const analysis::LoudnessFigures& measured)
{
    Delivery d;
    d.target = target;
    d.measuredLufs = measured.integratedLufs;
    d.measuredTruePeakDbtp = measured.truePeakDbtp;

    if (! measured.integratedLufs.has_value() || ! std::isfinite (*measured.integratedLufs))
    {
        d.measuredLufs.reset();
        return d;
    }

    d.gainDb = target.integratedLufs - *measured.integratedLufs;

    if (! target.limit && measured.truePeakDbtp.has_value() && std::isfinite (*measured.truePeakDbtp)
        && *measured.truePeakDbtp + d.gainDb > target.ceilingDbtp - ceilingMarginDb)
    {
        d.gainDb = target.ceilingDbtp - ceilingMarginDb - *measured.truePeakDbtp;
        d.heldByCeiling = true;
    }

    return d;
}

std::unique_ptr<juce::AudioFormatWriter> applyDelivery (juce::AudioFormatReader& rendered, Delivery& delivery,
                                                        analysis::SignalStats& output,
                                                        analysis::LoudnessFigures& outputLoudness, const DeliveryIo& io)
{
    const bool limit = delivery.target.limit && delivery.measuredLufs.has_value();
    std::unique_ptr<delivery::TruePeakLimiter> limiter, safety;

    // The first limiter reads through the half-band oversampler, flat nearly to the Nyquist
    // frequency, which a finer meter follows; the loudness meter's own filter, flat to 0.4 of the
    // rate, reads some broadband onsets (a snare's first milliseconds) a few tenths of a decibel
    // higher than that. A second limiter after the first reads as the meter does and takes off
    // that last fraction, so that both readings stay under the ceiling. It runs in the passes
    // that limit; the first pass, not expected to limit, finds out whether the first acts at all.
    if (limit)
    {
        delivery::TruePeakLimiter::Settings settings;
        settings.ceilingDbtp = delivery.target.ceilingDbtp;
        limiter = std::make_unique<delivery::TruePeakLimiter> ((int) rendered.numChannels, rendered.sampleRate, 8192, settings);
        settings.throughHalfBand = false;
        safety = std::make_unique<delivery::TruePeakLimiter> ((int) rendered.numChannels, rendered.sampleRate, 8192, settings);
    }

    // Where the rendered audio's sample peak, gained, cannot make the first limiter's detection
    // read above its threshold whatever lies between the samples, the limiter would pass every
    // sample unchanged: the output is the gain's alone, without running it. (A non-finite sample,
    // which the limiter writes as 0, keeps it in.)
    const bool limiterIdle = limit && output.nonFiniteCount == 0
                             && ! limiter->mayAct (output.peak * (float) std::pow (10.0, delivery.gainDb / 20.0));

    std::unique_ptr<juce::AudioFormatWriter> writer;
    Pass pass;

    // Whether the limiter is expected to act: then every pass is measured, the passes that look
    // for the gain write nothing and leave the second limiter out (it takes off a few tenths of a
    // decibel on a few onsets, nothing the integrated loudness shows), and the pass that writes
    // runs both. Otherwise the first pass writes the gain's output straight away.
    bool expected = limit && ! limiterIdle
                    && ! (delivery.measuredTruePeakDbtp.has_value() && std::isfinite (*delivery.measuredTruePeakDbtp)
                          && *delivery.measuredTruePeakDbtp + delivery.gainDb < delivery.target.ceilingDbtp - idleLimiterHeadroomDb);
    bool settled = ! expected; // the gain is found: the next pass writes
    const double highestGainDb = delivery.gainDb + maximumRiseDb;
    std::optional<std::pair<double, double>> previous; // the last pass's gain and loudness

    for (delivery.passes = 1;; ++delivery.passes)
    {
        const bool writing = settled || delivery.passes == maximumPasses;

        if (writing)
        {
            writer.reset();
            writer = io.openWriter();
        }

        const auto from = 1.0 - std::pow (0.5, delivery.passes - 1), to = 1.0 - std::pow (0.5, delivery.passes);

        if (! runPass (rendered, writing ? writer.get() : nullptr, delivery.gainDb, limiterIdle ? nullptr : limiter.get(),
                       writing && expected ? safety.get() : nullptr, expected, pass, io, from, to))
            return {};

        if (writing && delivery.passes == maximumPasses)
            break;

        if (! limit || limiter->deepestReductionDb() >= 0.0)
        {
            if (writing)
                break;

            // Not limited at this gain after all: write it.
            settled = true;
            continue;
        }

        // The limiter acted where it was not expected to: the same gain again, measured.
        if (! expected)
        {
            expected = true;
            settled = false;
            continue;
        }

        const auto reached = pass.loudness.integratedLufs;
        const double missed = reached.has_value() ? delivery.target.integratedLufs - *reached : 0.0;
        // How much louder the last rise of the gain made the file, per decibel (1 until there
        // are two passes).
        double slope = 1.0;

        if (reached.has_value() && previous.has_value() && std::abs (delivery.gainDb - previous->first) > 1.0e-6)
            slope = (*reached - previous->second) / (delivery.gainDb - previous->first);

        const bool outOfReach = missed > 0.0 && (delivery.gainDb >= highestGainDb || slope < leastLuPerDb);

        if (! reached.has_value() || std::abs (missed) <= limitedWithinLu || outOfReach)
        {
            if (writing)
                break;

            settled = true;
            continue;
        }

        // Louder by less than the gain rises, the more so the deeper it limits: the next gain
        // follows the slope the last two passes show. A pass that wrote and missed (the second
        // limiter took a little more) writes again.
        previous = std::pair { delivery.gainDb, *reached };
        delivery.gainDb = std::min (delivery.gainDb + missed / juce::jlimit (leastLuPerDb, 1.0, slope), highestGainDb);
    }

    if (io.progress)
        io.progress (1.0);

    output = pass.stats;

    delivery.limiterDeepestDb = limit ? std::min (limiter->deepestReductionDb(), expected ? safety->deepestReductionDb() : 0.0) : 0.0;
    delivery.limitedSeconds = limit ? (double) limiter->limitedSamples() / rendered.sampleRate : 0.0;

    if (limit && expected)
    {
        // Measured as written: limiting changes every figure by its own amount.
        outputLoudness = pass.loudness;
    }
    else
    {
        // A constant gain moves every loudness figure by itself and leaves the loudness range
        // alone; measuring again would cost as much as the plug-in's own measurement for the same
        // numbers. (The one exception, blocks crossing the -70 LUFS absolute gate, lies far below
        // the relative gate that follows it in any programme with a target.)
        const auto shift = [g = delivery.gainDb] (std::optional<double>& v)
        {
            if (v.has_value() && std::isfinite (*v))
                *v += g;
        };

        shift (outputLoudness.integratedLufs);
        shift (outputLoudness.truePeakDbtp);
        shift (outputLoudness.maxMomentaryLufs);
        shift (outputLoudness.maxShortTermLufs);
        shift (outputLoudness.rangeLowLufs);
        shift (outputLoudness.rangeHighLufs);

        for (auto& v : outputLoudness.shortTermLufs)
            if (std::isfinite (v))
                v += (float) delivery.gainDb;
    }

    delivery.finalLufs = outputLoudness.integratedLufs;
    delivery.finalTruePeakDbtp = outputLoudness.truePeakDbtp;
    delivery.verdict = delivery::judge (delivery.target.limits(), outputLoudness);
    return writer;
}
} // namespace tq4r::render
