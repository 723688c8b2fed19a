// The loudness of a delivered FLAC file in its Vorbis comments, the tags FLAC carries: the figures
// a Broadcast WAV's bext chunk holds, and the ReplayGain pair players act on.
#pragma once

#include <LoudnessMeter.h>

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace tq4r::delivery
{
/** The tags as name and value: LOUDNESS_INTEGRATED, LOUDNESS_RANGE, LOUDNESS_TRUE_PEAK,
    LOUDNESS_MAX_MOMENTARY and LOUDNESS_MAX_SHORT_TERM ("-16.00 LUFS", "4.20 LU", "-1.20 dBTP"),
    and REPLAYGAIN_TRACK_GAIN / REPLAYGAIN_TRACK_PEAK (ReplayGain 2.0: the gain to -18 LUFS, the
    sample peak as a fraction of full scale). A figure not measured gives no tag. */
std::vector<std::pair<juce::String, juce::String>> loudnessTags (const analysis::LoudnessFigures& figures, float samplePeak);

/** Sets the tags in a FLAC file (replacing tags of the same names, keeping any others) with
    TagLib. Returns an empty string, or why it could not. */
juce::String writeLoudnessTags (const juce::File& flacFile, const std::vector<std::pair<juce::String, juce::String>>& tags);
} // namespace tq4r::delivery
