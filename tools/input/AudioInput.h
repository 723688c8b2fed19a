// An audio file opened for the renderer: its format decided, its decoder chosen, its damage policed.
#pragma once

#include "Decoder.h"
#include "InputFormat.h"

#include <memory>

namespace tq4r::input
{
/** What to do with a damaged file. */
enum class DamagePolicy
{
    refuse,  // the first fault is an InputError
    salvage  // decode what can be decoded, and keep the faults for the report
};

/** A file's audio, read front to back. Under DamagePolicy::refuse every call that meets a fault
    throws InputError with it, so a caller that gets to the end (finish() included) has decoded an
    undamaged file; under salvage nothing throws after opening, and damage() says what was wrong. */
class AudioInput
{
public:
    /** Opens the stream as the format the name's extension says, checked against the file's first
        bytes; an unknown extension is taken by those bytes alone (never as MP3). Throws InputError
        with a one-line reason where the file is no such audio or, when refusing, is damaged in a
        way its header shows. */
    AudioInput (std::unique_ptr<juce::InputStream> stream, const juce::String& extensionWithDot, DamagePolicy policy);

    InputFormat format() const noexcept { return inputFormat; }
    double sampleRate() const noexcept { return decoder->sampleRate; }
    int numChannels() const noexcept { return decoder->numChannels; }

    /** What the file is expected to hold (see Decoder::lengthInSamples). */
    juce::int64 lengthInSamples() const noexcept { return decoder->lengthInSamples; }

    /** The next numSamples samples into dest (numChannels() channels); returns how many came:
        fewer only where the stream ended. When it ends, the whole-stream checks run at once. */
    int read (juce::AudioBuffer<float>& dest, int numSamples);

    /** The whole-stream checks (a FLAC's MD5 signature, a length shorter than declared), when the
        caller has read what it wanted. */
    void finish();

    Damage damage() const { return decoder->damage(); }

private:
    void enforce() const;

    InputFormat inputFormat = InputFormat::wav;
    DamagePolicy policy;
    std::unique_ptr<Decoder> decoder;
};
} // namespace tq4r::input
