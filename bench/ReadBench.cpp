// Reading the renderer's commonest inputs (16- and 24-bit WAV and FLAC) through its checked input
// library against the framework's own reader of the same file: both read the whole file in every
// iteration, so "ratio" (checked / framework) is the figure to read.

#include <AudioInput.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
// Both readers share this rate, channel count and block size, so each makes the same calls on the
// same file.
constexpr double rateHz = 48000.0;
constexpr int numChannels = 2;
constexpr int blockSize = 4096;

struct Kind
{
    const char* extension;
    int bits;
};

// Indexed by the benchmark's "kind" argument, which DenseRange (0, 3) runs over: 0 and 1 are WAV
// at 16 and 24 bits, 2 and 3 are FLAC.
constexpr Kind kinds[] = { { ".wav", 16 }, { ".wav", 24 }, { ".flac", 16 }, { ".flac", 24 } };

std::unique_ptr<juce::AudioFormat> formatFor (const Kind& kind)
{
    if (juce::String (kind.extension) == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();

    return std::make_unique<juce::WavAudioFormat>();
}

/** Noise at a moderate level, so FLAC has something to code. */
void writeFile (const juce::File& file, const Kind& kind, double seconds)
{
    // Thirty seconds at 48 kHz is 1,440,000 frames per channel; the fixed seed makes every run
    // write the same noise.
    juce::AudioBuffer<float> b (numChannels, (int) (seconds * rateHz));
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, noise (rng));

    // Removed first so the new writer starts an empty file rather than writing after what a file
    // of that name already holds.
    file.deleteFile();
    const auto format = formatFor (kind);

#if JUCE_VERSION >= 0x080009
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    auto writer = format->createWriterFor (
        stream, juce::AudioFormatWriterOptions().withSampleRate (rateHz).withNumChannels (numChannels).withBitsPerSample (kind.bits));
#else
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rateHz, (unsigned) numChannels, kind.bits, {}, 0));

    // The older call takes a raw stream; the unique_ptr gives it up only when a writer took it,
    // and otherwise still deletes it.
    if (writer != nullptr)
        stream.release();
#endif

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void BM_ReadInputVsFramework (benchmark::State& state)
{
    const auto& kind = kinds[state.range (0)];
    const juce::TemporaryFile temporary (kind.extension);
    const auto file = temporary.getFile();
    // Written once per case, before the timed loop, so making the file counts against neither
    // side.
    writeFile (file, kind, 30.0);

    juce::AudioBuffer<float> block (numChannels, blockSize);
    double checkedSeconds = 0.0, frameworkSeconds = 0.0;

    for (auto _ : state)
    {
        checkedSeconds += secondsOf ([&]
        {
            // Opening is inside the timed work on both sides, since each iteration builds a new
            // input or reader.
            tq4r::input::AudioInput input (file.createInputStream(), kind.extension, tq4r::input::DamagePolicy::refuse);

            // 1,440,000 frames make 351 full blocks of 4096; the 352nd read returns 2,304 frames
            // and ends the loop.
            while (input.read (block, blockSize) == blockSize)
                benchmark::DoNotOptimize (block.getReadPointer (0));
        });

        frameworkSeconds += secondsOf ([&]
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formatFor (kind)->createReaderFor (file.createInputStream().release(), true));

            // Positions are absolute, so this side also makes 352 calls, the last starting 2,304
            // frames before the end.
            for (juce::int64 start = 0; start < reader->lengthInSamples; start += blockSize)
            {
                reader->read (&block, 0, blockSize, start, true, true);
                benchmark::DoNotOptimize (block.getReadPointer (0));
            }
        });
    }

    const auto iterations = (double) state.iterations();
    state.counters["checked_ms"] = 1000.0 * checkedSeconds / iterations;
    state.counters["framework_ms"] = 1000.0 * frameworkSeconds / iterations;
    // Falls back to 0 when the framework side measured no time, so there is no division by zero.
    state.counters["ratio"] = frameworkSeconds > 0.0 ? checkedSeconds / frameworkSeconds : 0.0;
    // The label reads like "24-bit flac": adding 1 to the extension pointer skips its dot.
    state.SetLabel (juce::String (kind.bits).toStdString() + "-bit " + (kind.extension + 1));
}
} // namespace

BENCHMARK (BM_ReadInputVsFramework)->DenseRange (0, 3)->ArgName ("kind")->Unit (benchmark::kMillisecond)->Iterations (5);
