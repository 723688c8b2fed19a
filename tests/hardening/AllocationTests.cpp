// The audio thread neither allocates nor locks: every block size and channel count a host may
// send, every parameter moving every block, both transformer switches flipping while their
// crossfades run, and a state restore on another thread at the same time.
#include "AllocationCounter.h"
#include "HardeningUtils.h"

#include <atomic>
#include <random>
#include <thread>

using namespace hardening;

namespace
{
#if TQ4R_REALTIME_SANITIZER
/** Under RealtimeSanitizer every allocation, lock or blocking system call made inside this call
    (and everything it calls) is reported. */
void processNonblocking (TQ4RAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) [[clang::nonblocking]]
{
    p.processBlock (buffer, midi);
}
#else
void processNonblocking (TQ4RAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    p.processBlock (buffer, midi);
}
#endif

constexpr int preparedBlockSize = 256;

/** Keeps the compiler from eliding an allocation whose result is otherwise unused. */
void escape (void* p)
{
    asm volatile ("" : : "g"(p) : "memory");
}

/** Restores two different saved states over and over until told to stop. */
class RestoringThread
{
public:
    explicit RestoringThread (TQ4RAudioProcessor& p)
    {
        TQ4RAudioProcessor other;
        setParam (other, "MODE", 1.0f);
        setParam (other, "INPUT_GAIN", -6.0f);
        other.getStateInformation (blobA);
        p.getStateInformation (blobB);

        thread = std::thread ([this, &p] {
            while (! stop.load())
            {
                const auto& blob = (restores++ % 2 == 0) ? blobA : blobB;
                p.setStateInformation (blob.getData(), (int) blob.getSize());
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
            }
        });
    }

    ~RestoringThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };

private:
    juce::MemoryBlock blobA, blobB;
    std::thread thread;
};
} // namespace

TEST (AudioThread, ProcessBlockNeverAllocates)
{
    TQ4RAudioProcessor p;
    p.prepareToPlay (48000.0, preparedBlockSize);

    const int blockSizes[] = { 0, 1, 7, preparedBlockSize, 2 * preparedBlockSize, 8192 };
    const int channelCounts[] = { 0, 1, 2, 3 };

    // Every buffer is made before counting starts.
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> buffers;

    for (const int channels : channelCounts)
        for (const int samples : blockSizes)
            buffers.push_back (std::make_unique<juce::AudioBuffer<float>> (channels, samples));

    juce::MidiBuffer midi;
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::normal_distribution<float> noise (0.0f, 0.3f);

    RestoringThread restorer (p);
    int blocks = 0;

    for (int round = 0; round < 6; ++round)
        for (auto& buffer : buffers)
            for (int repeat = 0; repeat < 3; ++repeat)
            {
                for (int c = 0; c < buffer->getNumChannels(); ++c)
                    for (int i = 0; i < buffer->getNumSamples(); ++i)
                        buffer->setSample (c, i, noise (random));

                // As a host's automation would: every parameter moves, and the transformer
                // switches flip every block, far sooner than their 15 ms crossfades end.
                for (const auto* id : parameterIds)
                    parameter (p, id).setValueNotifyingHost (unit (random));

                setParam (p, "INPUT_XFMR", (blocks % 2) == 0 ? 1.0f : 0.0f);
                setParam (p, "OUTPUT_XFMR", (blocks % 3) == 0 ? 0.0f : 1.0f);

                const long before = AllocationCounter::count();
                {
                    const AllocationCounter::ScopedAudioThread audioThread;
                    processNonblocking (p, *buffer, midi);
                }
                EXPECT_EQ (AllocationCounter::count() - before, 0)
                    << buffer->getNumChannels() << " channels, " << buffer->getNumSamples() << " samples";
                ++blocks;
            }

    EXPECT_GT (restorer.restores.load(), 0) << "the state was never restored while audio ran";
    std::cout << blocks << " blocks, " << restorer.restores.load() << " restores meanwhile; C allocations "
              << (AllocationCounter::countsCAllocations() ? "counted" : "not counted (sanitizer build)") << "\n";
}

TEST (AudioThread, CounterSeesAllocations)
{
    // The guard itself must work, or the test above proves nothing.
    const long before = AllocationCounter::count();
    {
        const AllocationCounter::ScopedAudioThread audioThread;
        auto p = std::make_unique<int> (1);
        escape (p.get());
    }
    EXPECT_GE (AllocationCounter::count() - before, 1);

    if (AllocationCounter::countsCAllocations())
    {
        const long beforeHeapBlock = AllocationCounter::count();
        {
            const AllocationCounter::ScopedAudioThread audioThread;
            juce::HeapBlock<float> block (16);
            escape (block.get());
        }
        EXPECT_GE (AllocationCounter::count() - beforeHeapBlock, 1);
    }
}

TEST (AudioThread, RecoveryFromNonFiniteInputNeverAllocates)
{
    // After a burst of NaN the stages return to silence on the audio thread; that must not
    // allocate either.
    TQ4RAudioProcessor p;
    setParam (p, "INPUT_XFMR", 1.0f);
    setParam (p, "OUTPUT_XFMR", 1.0f);
    setParam (p, "SIDE_CHAIN", 1.0f);
    p.prepareToPlay (48000.0, preparedBlockSize);

    juce::AudioBuffer<float> buffer (2, preparedBlockSize);
    juce::MidiBuffer midi;
    const long before = AllocationCounter::count();

    for (int block = 0; block < 8; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < preparedBlockSize; ++i)
                buffer.setSample (c, i, block == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.25f * (float) std::sin (0.03 * i));

        const AllocationCounter::ScopedAudioThread audioThread;
        processNonblocking (p, buffer, midi);
    }

    EXPECT_EQ (AllocationCounter::count() - before, 0);
    EXPECT_TRUE (allFinite (buffer)) << "the stages did not recover";
}
