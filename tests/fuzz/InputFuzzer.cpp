// libFuzzer target: any bytes as an audio file named as each format the renderer reads, opened
// and decoded to the end both ways (refusing damage, and salvaging what decodes). Traps where
// a decoder's own promises break: an open file with no usable format, more samples than asked
// for, FLAC samples that are not finite or beyond full scale, a refusing input that lets damage
// through, a message of more than one line.
#include <AudioInput.h>

#include <cmath>
#include <cstdint>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

// Bounds the work per input: a few bytes of FLAC can declare frames of 65535 constant samples.
constexpr juce::int64 mostSamplesRead = 1 << 20;

void decode (const uint8_t* data, size_t size, const char* extension, tq4r::input::DamagePolicy policy)
{
    using namespace tq4r::input;

    try
    {
        AudioInput input (std::make_unique<juce::MemoryInputStream> (data, size, false), extension, policy);
        require (input.numChannels() >= 1 && input.sampleRate() > 0.0 && input.lengthInSamples() >= 0);

        if (input.numChannels() > 8)
            return; // the renderer refuses these before reading a sample

        juce::AudioBuffer<float> block (input.numChannels(), 1024);
        const bool integers = input.format() == InputFormat::flac; // WAV and AIFF may hold floats of any size
        juce::int64 total = 0;

        while (total < mostSamplesRead)
        {
            const int got = input.read (block, block.getNumSamples());
            require (got >= 0 && got <= block.getNumSamples());

            // FLAC holds integers: whatever the bytes, they decode to finite samples within full scale.
            for (int c = 0; c < block.getNumChannels() && integers; ++c)
                for (int i = 0; i < got; ++i)
                    require (std::abs (block.getSample (c, i)) <= 1.0f);

            total += got;

            if (got < block.getNumSamples())
                break;
        }

        input.finish();
        require (policy == DamagePolicy::salvage || ! input.damage().any());
    }
    catch (const InputError& e)
    {
        require (std::string (e.what()).find ('\n') == std::string::npos); // one line
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (const auto* extension : { ".wav", ".aiff", ".flac", ".ogg", ".opus", ".mp3", ".unknown" })
    {
        decode (data, size, extension, tq4r::input::DamagePolicy::refuse);
        decode (data, size, extension, tq4r::input::DamagePolicy::salvage);
    }

    return 0;
}
