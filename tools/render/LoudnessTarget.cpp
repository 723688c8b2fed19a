#include "LoudnessTarget.h"

#include "RenderOptions.h"

#include <LimitingModel.h>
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

// Limiting takes some loudness with it: the gain that makes up for it is worked out from the
// rendered audio's loudness profile, a pass writes and measures, and where the file missed the
// target by more than it counts as reached, the prediction is corrected by what was measured and
// the pass written again, this many passes at most.
constexpr int maximumPasses = 6;

// A target is out of reach under its ceiling once more gain hardly makes the file louder: where a
// decibel of gain buys less than a tenth of a loudness unit, the limiter is no longer holding peaks
// but flattening the programme (a sawtooth turning square), and more gain would only limit harder
// for hundredths of a unit. The gain also rises at most 30 dB over the planned one (clicks on a
// quiet bed, whose release takes much of the bed's loudness, need some 20). Either way the
// delivery stops there and the verdict says by how much the loudness missed.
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

/** One pass over the rendered audio: the gain, the limiter if given, into the writer if given,
    measured if asked (and its profile kept, if given somewhere to keep it). */
bool runPass (juce::AudioFormatReader& rendered, juce::AudioFormatWriter* writer, double gainDb,
              delivery::TruePeakLimiter* limiter, bool measure, Pass& pass,
              const DeliveryIo& io, double progressFrom, double progressTo, analysis::LoudnessProfile* profile = nullptr)
{
    const int numChannels = (int) rendered.numChannels;
    const auto length = rendered.lengthInSamples;
    constexpr int blockSize = 8192;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    const auto gain = (float) std::pow (10.0, gainDb / 20.0);
    std::optional<analysis::LoudnessMeter> meter;

    if (measure || profile != nullptr)
        meter.emplace (numChannels, rendered.sampleRate, length);

    if (profile != nullptr)
        meter->keepProfile();

    pass.stats = {};

    if (limiter != nullptr)
        limiter->reset();

    // The limiter's output lags its input: the rendered audio is followed by that much silence,
    // and the output starts that much later.
    const int latency = limiter != nullptr ? limiter->latencySamples() : 0;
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

        if (limiter != nullptr)
            limiter->process (buffer.getArrayOfReadPointers(), buffer.getArrayOfWritePointers(), n);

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

    if (profile != nullptr)
        *profile = meter->takeProfile();

    return true;
}

/** The gain at which the model, corrected by offsetLu, reaches the target, between lowestDb and
    highestDb; where it cannot, or where a decibel more buys less than leastLuPerDb there, the gain
    at which it stops paying (and outOfReach says so). */
double gainForTarget (const delivery::LimitingModel& model, double targetLufs, double offsetLu, double lowestDb,
                      double highestDb, bool& outOfReach)
{
    // The loudness rises with the gain, ever more slowly as the limiting deepens: false position
    // (the Illinois form, which keeps either end from sticking) brackets the target in a few
    // predictions, each a run through the profile.
    constexpr double resolutionDb = 0.005, negligibleLu = 0.01;
    const auto missed = [&] (double gainDb) { return model.integratedLufs (gainDb).value_or (-HUGE_VAL) + offsetLu - targetLufs; };
    const auto slope = [&] (double gainDb) { return (missed (gainDb + 0.25) - missed (gainDb - 0.25)) / 0.5; };

    outOfReach = false;
    double low = lowestDb, high = highestDb;
    double lowMiss = missed (low), highMiss = missed (high);
    double found = high;

    // A shortfall far under what anyone quotes a loudness to keeps the planned gain.
    if (lowMiss >= -negligibleLu || ! std::isfinite (lowMiss))
    {
        found = low;
    }
    else if (highMiss >= 0.0)
    {
        for (int side = 0; high - low > resolutionDb;)
        {
            const double next = juce::jlimit (low + 0.25 * resolutionDb, high - 0.25 * resolutionDb,
                                              high - highMiss * (high - low) / (highMiss - lowMiss));
            const double nextMiss = missed (next);

            if (nextMiss < 0.0)
            {
                low = next;
                lowMiss = nextMiss;
                highMiss *= side == -1 ? 0.5 : 1.0;
                side = -1;
            }
            else
            {
                high = next;
                highMiss = nextMiss;
                lowMiss *= side == 1 ? 0.5 : 1.0;
                side = 1;
            }

            if (std::abs (nextMiss) < 0.002)
            {
                low = high = next;
                break;
            }
        }

        found = high;
    }

    if (found > lowestDb && slope (found) < leastLuPerDb)
    {
        // The slope falls as the limiting deepens: find where it passes leastLuPerDb.
        double below = lowestDb, above = found;

        while (above - below > 0.02)
        {
            const double middle = 0.5 * (below + above);
            (slope (middle) >= leastLuPerDb ? below : above) = middle;
        }

        outOfReach = true;
        return below;
    }

    outOfReach = found >= highestDb;
    return found;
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
                                                        analysis::LoudnessFigures& outputLoudness, const DeliveryIo& io,
                                                        const analysis::LoudnessProfile* renderedProfile)
{
    const bool limit = delivery.target.limit && delivery.measuredLufs.has_value();
    std::unique_ptr<delivery::TruePeakLimiter> limiter;

    // The limiter reads through the half-band oversampler, flat nearly to the Nyquist frequency,
    // which a finer meter follows, and also as the loudness meter does (its filter, flat to 0.4
    // of the rate, reads some broadband onsets, a snare's first milliseconds, a few tenths of a
    // decibel higher), and acts on the larger reading: both meters read the output under the
    // ceiling.
    if (limit)
    {
        delivery::TruePeakLimiter::Settings settings;
        settings.ceilingDbtp = delivery.target.ceilingDbtp;
        settings.alsoAsTheMeterReads = true;
        limiter = std::make_unique<delivery::TruePeakLimiter> ((int) rendered.numChannels, rendered.sampleRate, 8192, settings);
    }

    // Where the rendered audio's sample peak, gained, cannot make the limiter's detection read
    // above its threshold whatever lies between the samples, the limiter would pass every
    // sample unchanged: the output is the gain's alone, without running it. (A non-finite sample,
    // which the limiter writes as 0, keeps it in.)
    const bool limiterIdle = limit && output.nonFiniteCount == 0
                             && ! limiter->mayAct (output.peak * (float) std::pow (10.0, delivery.gainDb / 20.0));

    std::unique_ptr<juce::AudioFormatWriter> writer;
    Pass pass;
    delivery.passes = 0;

    // Each pass writes afresh; the progress bar halves what is left with each.
    const auto writingPass = [&] (delivery::TruePeakLimiter* through, bool measure)
    {
        ++delivery.passes;
        writer.reset();
        writer = io.openWriter();
        const auto from = 1.0 - std::pow (0.5, delivery.passes - 1), to = 1.0 - std::pow (0.5, delivery.passes);
        return writer != nullptr && runPass (rendered, writer.get(), delivery.gainDb, through, measure, pass, io, from, to);
    };

    // Whether the limiter is expected to act. If not, one pass writes the gain's output, and is done
    // unless the limiter acted after all.
    const bool expected = limit && ! limiterIdle
                          && ! (delivery.measuredTruePeakDbtp.has_value() && std::isfinite (*delivery.measuredTruePeakDbtp)
                                && *delivery.measuredTruePeakDbtp + delivery.gainDb < delivery.target.ceilingDbtp - idleLimiterHeadroomDb);
    bool limited = expected;
    const auto reachedTarget = [&]
    {
        const auto reached = pass.loudness.integratedLufs;
        return reached.has_value() && std::abs (*reached - delivery.target.integratedLufs) <= reachedToleranceLu;
    };

    if (! expected)
    {
        // Measured where the limiter may act after all: where it takes next to nothing, this pass
        // is the delivery.
        const bool mayLimit = limit && ! limiterIdle;

        if (! writingPass (mayLimit ? limiter.get() : nullptr, mayLimit))
            return {};

        limited = mayLimit && limiter->deepestReductionDb() < 0.0;
    }

    if (limited && (expected || ! reachedTarget()))
    {
        // The gain that reaches the target through the limiter, predicted from the rendered audio's
        // profile (taken in a pass of its own where the render kept none), then written and
        // measured; a miss corrects the prediction by what was measured.
        const auto firstPass = expected ? std::nullopt : std::optional<Pass> (pass);
        analysis::LoudnessProfile measuredProfile;

        if (renderedProfile == nullptr || renderedProfile->numBlocks() == 0)
        {
            ++delivery.passes;

            if (! runPass (rendered, nullptr, 0.0, nullptr, false, pass, io, 0.0, 0.5, &measuredProfile))
                return {};

            renderedProfile = &measuredProfile;
        }

        const delivery::LimitingModel model (*renderedProfile, *limiter);
        const double targetLufs = delivery.target.integratedLufs, lowestDb = delivery.gainDb;
        double offsetLu = 0.0;
        bool outOfReach = false;

        if (const auto planned = model.integratedLufs (lowestDb);
            firstPass.has_value() && firstPass->loudness.integratedLufs.has_value() && planned.has_value())
            offsetLu = *firstPass->loudness.integratedLufs - *planned;

        delivery.gainDb = gainForTarget (model, targetLufs, offsetLu, lowestDb, lowestDb + maximumRiseDb, outOfReach);

        for (;;)
        {
            if (! writingPass (limiter.get(), true))
                return {};

            const auto reached = pass.loudness.integratedLufs;
            const auto predicted = model.integratedLufs (delivery.gainDb);

            if (! reached.has_value() || ! predicted.has_value() || std::abs (*reached - targetLufs) <= reachedToleranceLu
                || (outOfReach && *reached < targetLufs) || delivery.passes >= maximumPasses)
                break;

            offsetLu = *reached - *predicted;
            const double next = gainForTarget (model, targetLufs, offsetLu, lowestDb, lowestDb + maximumRiseDb, outOfReach);

            if (std::abs (next - delivery.gainDb) < 0.01)
                break;

            delivery.gainDb = next;
        }
    }

    if (io.progress)
        io.progress (1.0);

    output = pass.stats;

    delivery.limiterDeepestDb = limit ? limiter->deepestReductionDb() : 0.0;
    delivery.limitedSeconds = limit ? (double) limiter->limitedSamples() / rendered.sampleRate : 0.0;

    if (limited)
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
