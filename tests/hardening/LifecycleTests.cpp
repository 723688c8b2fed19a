// Many instances under load: 64 processors on two audio threads, each prepared again and again
// at rates from 8 kHz to 384 kHz and block sizes from 1 to 8192 in random order between its
// blocks, while editors are created and destroyed on the message thread. Meant for an
// AddressSanitizer and UndefinedBehaviorSanitizer build.
#include "HardeningUtils.h"

#include <atomic>
#include <random>
#include <thread>

using namespace hardening;

TEST (Lifecycle, SixtyFourInstancesOnTwoThreadsWithEditorsComingAndGoing)
{
    constexpr int numInstances = 64;
    constexpr int preparesPerInstance = 2;
    constexpr int numEditors = 200;

    std::vector<std::unique_ptr<TQ4RAudioProcessor>> instances;

    for (int i = 0; i < numInstances; ++i)
        instances.push_back (std::make_unique<TQ4RAudioProcessor>());

    const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    const int blockSizes[] = { 1, 2, 7, 32, 64, 256, 511, 1024, 4096, 8192 };

    std::atomic<bool> editorsDone { false };
    std::atomic<int> failures { 0 }, blocks { 0 };

    auto audioThread = [&] (int first, unsigned seed) {
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        juce::AudioBuffer<float> buffer (2, 8192);
        juce::MidiBuffer midi;
        std::vector<int> prepared ((size_t) numInstances, 0), blockSize ((size_t) numInstances, 0);

        // A random order of prepares: every instance gets preparesPerInstance of them, from
        // its own shuffled list of rates and block sizes.
        for (int round = 0; ; ++round)
        {
            bool allPrepared = true;

            for (int i = first; i < first + numInstances / 2; ++i)
            {
                auto& p = *instances[(size_t) i];
                const bool prepareNow = prepared[(size_t) i] == 0
                                        || (prepared[(size_t) i] < preparesPerInstance && random() % 3 == 0);

                if (prepareNow)
                {
                    // Tiny blocks only at the lower rates (at most 24000 blocks a second): each
                    // prepare calibrates both stages with 0.6 s of audio in blocks of that size,
                    // which at 384 kHz in single samples is slow under the sanitizers.
                    double rate;

                    do
                    {
                        rate = rates[random() % std::size (rates)];
                        blockSize[(size_t) i] = blockSizes[random() % std::size (blockSizes)];
                    } while (rate / blockSize[(size_t) i] > 24000.0);

                    p.prepareToPlay (rate, blockSize[(size_t) i]);
                    ++prepared[(size_t) i];
                }

                allPrepared = allPrepared && prepared[(size_t) i] >= preparesPerInstance;

                // Blocks of the announced size, smaller and larger.
                const int n = std::min (8192, std::max (1, (int) (blockSize[(size_t) i] * (0.5 + (random() % 4) * 0.5))));
                buffer.setSize (2, n, false, false, true);

                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < n; ++s)
                        buffer.setSample (c, s, noise (random));

                p.processBlock (buffer, midi);

                if (! allFinite (buffer) || ! publishedValuesProblem (p).empty())
                    ++failures;

                ++blocks;
            }

            if (allPrepared && editorsDone.load())
                break;
        }
    };

    std::thread a (audioThread, 0, 11u), b (audioThread, numInstances / 2, 22u);

    for (int i = 0; i < numEditors; ++i)
    {
        auto& p = *instances[(size_t) (i % numInstances)];
        const WrapperOwnedEditor opened (p);
        EXPECT_NE (opened.editor, nullptr);
        pumpMessages (2);
    }

    editorsDone = true;
    a.join();
    b.join();

    EXPECT_EQ (failures.load(), 0);
    std::cout << blocks.load() << " blocks processed by " << numInstances << " instances\n";
}
