// Keeps a lossy output's decoded true peak under a ceiling: a codec's own overshoot can lift the
// peaks a listener decodes above those of the audio it was given.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tq4r::output
{
/** Decodes a file with the renderer's own strict decoders and returns its true peak in dBTP
    (-inf for silence). Throws std::runtime_error where it does not decode. */
double decodedTruePeakDbtp (const juce::File& file, const juce::String& extensionWithDot);

struct CeilingOutcome
{
    double offsetDb = 0.0;           // the level change the last encode was made at (0 or below)
    int encodes = 0;                 // 1 where the first encode complied
    double decodedTruePeakDbtp = 0.0; // of the last encode
    bool complies = false;           // at or under the ceiling

    /** Whether the level had to come down after encoding. */
    bool lowered() const noexcept { return offsetDb < 0.0; }
};

/** Encodes at a level offset of 0 dB, measures what decodes, and while that passes the ceiling
    lowers the offset by the overshoot and a margin and encodes again, at most maxEncodes times.
    encode (offsetDb) must produce the whole output at the delivery's gain plus offsetDb, so that
    this composes with any gain or limiting before it; measure() returns the decoded true peak. */
CeilingOutcome holdDecodedCeiling (double ceilingDbtp, const std::function<void (double offsetDb)>& encode,
                                   const std::function<double()>& measure, int maxEncodes = 4);
} // namespace tq4r::output
