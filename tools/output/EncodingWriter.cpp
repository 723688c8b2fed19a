// The encoding writers' common base.
#include "EncodingWriter.h"

namespace tq4r::output
{
EncodingWriter::EncodingWriter (juce::OutputStream* ownedStream, const juce::String& name, double rate,
                                int channels, int bits)
    : juce::AudioFormatWriter (ownedStream, name, rate, (unsigned int) channels, (unsigned int) bits)
{
    // Set so that the framework passes float samples unconverted through the int pointers of
    // write(); each writer here casts them back.
    usesFloatingPointData = true;
}
} // namespace tq4r::output
