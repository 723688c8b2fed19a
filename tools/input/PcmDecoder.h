// WAV and AIFF: the header checked strictly, the samples read by the framework's own readers.
#pragma once

#include "Decoder.h"
#include "PcmHeader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace tq4r::input
{
/** The framework's WAV and AIFF readers decode exactly as the renderer always has; what they
    cannot say (a header that declares more audio than the file holds, or one that is impossible)
    is checked here first, from the header itself, before a sample is read. The reader is then
    given only the file's format chunk and the audio it holds, never its other chunks. Encodings
    the framework does not read (64-bit float, G.711) are converted here from the audio's bytes. */
class PcmDecoder final : public Decoder
{
public:
    /** Throws InputError where the header is unusable. A file cut short opens, with the fault
        recorded and lengthInSamples limited to what it holds. */
    PcmDecoder (std::unique_ptr<juce::InputStream> stream, InputFormat format);
    ~PcmDecoder() override;

    int read (juce::AudioBuffer<float>& dest, int numSamples) override;

private:
    PcmLayout layout;
    std::unique_ptr<juce::AudioFormatReader> reader; // where the framework reads the encoding
    std::unique_ptr<juce::InputStream> samples;      // else the audio's own bytes, converted here
    std::vector<char> raw;
    juce::int64 position = 0;
};
} // namespace tq4r::input
