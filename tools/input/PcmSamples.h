// Sample encodings the framework's WAV and AIFF readers do not decode: 64-bit float and G.711.
#pragma once

#include "PcmHeader.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tq4r::input
{
/** Whether the framework's readers decode this layout's samples (integers, 32-bit float). */
bool frameworkReads (const PcmLayout& layout) noexcept;

/** G.711's expansion of one byte to its 16-bit linear value (ITU-T G.711 tables 1a and 2a). */
int expandMuLaw (unsigned char code) noexcept;
int expandALaw (unsigned char code) noexcept;

/** Converts numFrames interleaved frames of a layout the framework does not read (64-bit float,
    mu-law, A-law) into dest's channels from destStart. A double beyond float's range becomes the
    infinity of its sign, as a float file could hold; G.711 values are scaled as 16-bit integers. */
void convertFrames (const PcmLayout& layout, const char* source, int numFrames, juce::AudioBuffer<float>& dest,
                    int destStart) noexcept;
} // namespace tq4r::input
