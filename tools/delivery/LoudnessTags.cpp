/*
 * Turns measured loudness figures into Vorbis comment pairs and writes them into a FLAC file with
 * TagLib. loudnessTags skips absent or non-finite figures. It adds the ReplayGain pair only when
 * integrated loudness is finite. writeLoudnessTags returns an empty string on success, or a
 * message.
 */
#include "LoudnessTags.h"

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <cmath>

namespace tq4r::delivery
{
namespace
{
// ReplayGain 2.0 plays every track at this loudness.
constexpr double replayGainReferenceLufs = -18.0;
} // namespace

std::vector<std::pair<juce::String, juce::String>> loudnessTags (const analysis::LoudnessFigures& figures, float samplePeak)
{
    std::vector<std::pair<juce::String, juce::String>> tags;
    const auto add = [&tags] (const char* name, const std::optional<double>& value, const char* unit)
    {
        // Two decimals, so -16.004 becomes "-16.00 LUFS".
        if (value.has_value() && std::isfinite (*value))
            tags.emplace_back (name, juce::String (*value, 2) + " " + unit);
    };

    add ("LOUDNESS_INTEGRATED", figures.integratedLufs, "LUFS");
    add ("LOUDNESS_RANGE", figures.loudnessRangeLu, "LU");
    add ("LOUDNESS_TRUE_PEAK", figures.truePeakDbtp, "dBTP");
    add ("LOUDNESS_MAX_MOMENTARY", figures.maxMomentaryLufs, "LUFS");
    add ("LOUDNESS_MAX_SHORT_TERM", figures.maxShortTermLufs, "LUFS");

    if (figures.integratedLufs.has_value() && std::isfinite (*figures.integratedLufs))
    {
        // Gain to the reference: an integrated -14 LUFS gives -18 - (-14) = "-4.00 dB".
        tags.emplace_back ("REPLAYGAIN_TRACK_GAIN", juce::String (replayGainReferenceLufs - *figures.integratedLufs, 2) + " dB");
        // A non-finite sample peak is written as 0, with six decimals.
        tags.emplace_back ("REPLAYGAIN_TRACK_PEAK", juce::String (std::isfinite (samplePeak) ? samplePeak : 0.0f, 6));
    }

    return tags;
}

juce::String writeLoudnessTags (const juce::File& flacFile, const std::vector<std::pair<juce::String, juce::String>>& tags)
{
    // false skips reading audio properties; only the tags are needed.
    TagLib::FLAC::File file (flacFile.getFullPathName().toRawUTF8(), false);

    if (! file.isValid())
        return flacFile.getFullPathName() + " is not a FLAC file TagLib can open";

    // true creates the Vorbis comment block if the file has none.
    auto* comment = file.xiphComment (true);

    for (const auto& [name, value] : tags)
        comment->addField (name.toRawUTF8(), TagLib::String (value.toRawUTF8(), TagLib::String::UTF8), true);

    // Empty string on success, otherwise a message naming the file.
    return file.save() ? juce::String() : "writing the loudness tags into " + flacFile.getFullPathName() + " failed";
}
} // namespace tq4r::delivery
