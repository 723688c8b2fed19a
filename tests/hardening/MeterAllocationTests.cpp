// The renderer's loudness meter, once built for a file's length, adds every block of it without a
// single allocation: measuring stays as cheap as its arithmetic, however long the archive.
#include "AllocationCounter.h"

#include <LoudnessMeter.h>

#include <gtest/gtest.h>

#include <random>

TEST (MeterAllocation, AddingAudioAllocatesNothingWithinTheExpectedLength)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const int channels : { 1, 2, 6 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            const int length = (int) (rate * 8.0);
            juce::AudioBuffer<float> audio (channels, length);
            std::mt19937 rng (5);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    audio.setSample (c, i, noise (rng));

            tq4r::analysis::LoudnessMeter meter (channels, rate, length);
            const auto before = AllocationCounter::count();

            {
                const AllocationCounter::ScopedAudioThread audioThread;

                for (int start = 0, b = 0; start < length; ++b)
                {
                    const int n = std::min ((b % 3 == 0) ? 1 : (b % 3 == 1 ? 512 : 7000), length - start);
                    meter.add (audio, start, n);
                    start += n;
                }
            }

            EXPECT_EQ (AllocationCounter::count() - before, 0);
            EXPECT_TRUE (meter.figures().integratedLufs.has_value());
        }
}
