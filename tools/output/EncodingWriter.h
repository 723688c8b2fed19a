// The base of the writers that encode a stream themselves: a file that is whole only once finish()
// has said so, since an encoder's last frames and header can fail to reach the disk.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tq4r::output
{
/** A juce::AudioFormatWriter that takes float samples and completes its file in finish(). The
    destructor of one that was never finished writes nothing more: the file is abandoned. */
class EncodingWriter : public juce::AudioFormatWriter
{
public:
    EncodingWriter (juce::OutputStream* ownedStream, const juce::String& name, double rate,
                    int channels, int bits);

    /** Writes what the encoder still holds and the headers that need the whole stream; false if
        anything failed to be written. Called once, after the last write(). */
    virtual bool finish() = 0;
};
} // namespace tq4r::output
