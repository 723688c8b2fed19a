// The threads of a running plug-in together: audio on one thread, a host saving, restoring and
// automating on another, and the editor with its timer on the message thread. Meant for a
// ThreadSanitizer build, where any data race in this project's code is reported; in a plain
// build it checks that nothing crashes and the audio stays finite.
#include "HardeningUtils.h"

#include <atomic>
#include <random>
#include <thread>

using namespace hardening;

TEST (Concurrency, AudioStateAutomationAndEditorTogether)
{
    TQ4RAudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, restores { 0 }, nonFiniteBlocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        std::mt19937 random (1);
        std::normal_distribution<float> noise (0.0f, 0.3f);

        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, noise (random));

            p.processBlock (buffer, midi);

            if (! allFinite (buffer))
                ++nonFiniteBlocks;

            ++blocks;
        }
    });

    std::thread host ([&] {
        std::mt19937 random (2);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        juce::MemoryBlock saved;

        while (! stop.load())
        {
            p.getStateInformation (saved);

            for (const auto* id : parameterIds)
                parameter (p, id).setValueNotifyingHost (unit (random));

            p.setStateInformation (saved.getData(), (int) saved.getSize());
            ++restores;
            juce::Thread::sleep (1);
        }
    });

    // The message thread: editors come and go, each running its timer for a while.
    for (int i = 0; i < 8; ++i)
    {
        const WrapperOwnedEditor opened (p);
        EXPECT_NE (opened.editor, nullptr);
        pumpMessages (250);
    }

    // However busy the machine, both other threads get their turn before the checks below.
    while (blocks.load() == 0 || restores.load() == 0)
        juce::Thread::sleep (1);

    stop = true;
    audio.join();
    host.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (restores.load(), 0);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    EXPECT_EQ (publishedValuesProblem (p), "");
    EXPECT_EQ (parametersProblem (p), "");
}
