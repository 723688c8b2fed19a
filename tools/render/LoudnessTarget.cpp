#include "LoudnessTarget.h"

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

juce::String signedDb (double db) { return (db >= 0.0 ? "+" : "") + juce::String (db, 1); }
} // namespace

juce::String LoudnessTarget::describe() const
{
    return juce::String (integratedLufs, 1) + " LUFS, ceiling " + juce::String (ceilingDbtp, 1) + " dBTP"
           + (name.isNotEmpty() ? " (" + name + ")" : juce::String());
}

const std::vector<NamedTarget>& namedTargets()
{
    static const std::vector<NamedTarget> targets {
        { "ebu-r128", -23.0, -1.0, "EBU R 128 (broadcast in Europe)" },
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

    return "reached " + final + " LUFS (gain " + signedDb (gainDb) + " dB)" + codec;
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

    if (measured.truePeakDbtp.has_value() && std::isfinite (*measured.truePeakDbtp)
        && *measured.truePeakDbtp + d.gainDb > target.ceilingDbtp - ceilingMarginDb)
    {
        d.gainDb = target.ceilingDbtp - ceilingMarginDb - *measured.truePeakDbtp;
        d.heldByCeiling = true;
    }

    return d;
}

bool applyDelivery (juce::AudioFormatReader& rendered, juce::AudioFormatWriter& writer, Delivery& delivery,
                    analysis::SignalStats& output, analysis::LoudnessFigures& outputLoudness,
                    const std::function<void (double)>& progress)
{
    const int numChannels = (int) rendered.numChannels;
    constexpr int blockSize = 8192;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    const auto gain = (float) std::pow (10.0, delivery.gainDb / 20.0);
    output = {};

    for (juce::int64 position = 0; position < rendered.lengthInSamples; position += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, rendered.lengthInSamples - position);
        buffer.setSize (numChannels, n, false, false, true);

        if (! rendered.read (&buffer, 0, n, position, true, numChannels > 1))
            return false;

        buffer.applyGain (gain);

        if (! writer.writeFromAudioSampleBuffer (buffer, 0, n))
            return false;

        output.add (buffer, 0, n);

        if (progress)
            progress ((double) (position + n) / (double) rendered.lengthInSamples);
    }

    // A constant gain moves every loudness figure by itself and leaves the loudness range alone;
    // measuring again with a second true-peak meter would cost as much as the plug-in's own
    // measurement for the same numbers. (The one exception, blocks crossing the -70 LUFS absolute
    // gate, lies far below the relative gate that follows it in any programme with a target.)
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

    delivery.finalLufs = outputLoudness.integratedLufs;
    delivery.finalTruePeakDbtp = outputLoudness.truePeakDbtp;
    return true;
}
} // namespace tq4r::render
