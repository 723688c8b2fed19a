// The renderer's loudness and true-peak measurement against the plug-in's own processing of the same
// audio, and a whole render of a file against the plug-in alone. Both sides run in every iteration
// and are timed on the thread's CPU clock, so "ratio" is the figure to read: measurement over
// processing (the renderer measures the input and the output, so twice one meter), and the
// render's wall time over the time spent in processBlock, as its summary line reports them.

#include <LoudnessMeter.h>
#include <Renderer.h>

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <ctime>
#include <memory>
#include <random>

namespace
{
using namespace tq4r;

constexpr int numChannels = 2;
constexpr int blockSize = 512;

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Noise in loud and quiet seconds, as in the delivery benchmark: compressed, and measurable. */
juce::AudioBuffer<float> programme (double rate, double seconds)
{
    juce::AudioBuffer<float> b (numChannels, (int) (seconds * rate));
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float level = (i / (int) rate) % 2 == 0 ? 0.3f : 0.05f;

        for (int c = 0; c < numChannels; ++c)
            b.setSample (c, i, level * noise (rng));
    }

    return b;
}

std::unique_ptr<TQ4RAudioProcessor> preparedProcessor (double rate)
{
    auto processor = std::make_unique<TQ4RAudioProcessor>();

    for (const char* id : { "INPUT_XFMR", "OUTPUT_XFMR" })
        if (auto* p = processor->apvts.getParameter (id))
            p->setValueNotifyingHost (1.0f);

    processor->setNonRealtime (true);
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

/** The plug-in over the audio in blocks, as the renderer runs it. */
void processAll (TQ4RAudioProcessor& processor, const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        buffer.setSize (numChannels, n, false, false, true);

        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, audio, c, start, n);

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

analysis::LoudnessFigures meterAll (double rate, const juce::AudioBuffer<float>& audio)
{
    analysis::LoudnessMeter meter (numChannels, rate, audio.getNumSamples());

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        meter.add (audio, start, std::min (blockSize, audio.getNumSamples() - start));

    return meter.figures();
}

/** What the meter replaced: libebur128 with its true peak, read every 100 ms. */
double libebur128All (double rate, const juce::AudioBuffer<float>& audio)
{
    auto* state = ebur128_init (numChannels, (unsigned long) rate,
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    const int step = (int) rate / 10;
    std::vector<float> interleaved ((size_t) (step * numChannels));
    double value = 0.0;

    for (int start = 0; start + step <= audio.getNumSamples(); start += step)
    {
        for (int i = 0; i < step; ++i)
            for (int c = 0; c < numChannels; ++c)
                interleaved[(size_t) (i * numChannels + c)] = audio.getSample (c, start + i);

        ebur128_add_frames_float (state, interleaved.data(), (size_t) step);
        ebur128_loudness_momentary (state, &value);
        ebur128_loudness_shortterm (state, &value);
    }

    ebur128_loudness_global (state, &value);
    ebur128_destroy (&state);
    return value;
}

void BM_MeterVsPlugin (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto audio = programme (rate, 10.0);
    auto processor = preparedProcessor (rate);
    double pluginSeconds = 0.0, meterSeconds = 0.0, referenceSeconds = 0.0;

    for (auto _ : state)
    {
        auto start = threadSeconds();
        processAll (*processor, audio);
        pluginSeconds += threadSeconds() - start;

        start = threadSeconds();
        benchmark::DoNotOptimize (meterAll (rate, audio));
        meterSeconds += threadSeconds() - start;

        start = threadSeconds();
        benchmark::DoNotOptimize (libebur128All (rate, audio));
        referenceSeconds += threadSeconds() - start;
    }

    const auto audioSeconds = (double) audio.getNumSamples() / rate * (double) state.iterations();
    state.counters["plugin_x_realtime"] = audioSeconds / pluginSeconds;
    state.counters["meter_x_realtime"] = audioSeconds / meterSeconds;
    // The renderer measures the input and the output: two meters for one plug-in.
    state.counters["ratio"] = 2.0 * meterSeconds / pluginSeconds;
    state.counters["libebur128_ratio"] = 2.0 * referenceSeconds / pluginSeconds;
}

std::unique_ptr<juce::AudioFormatWriter> wavWriter (const juce::File& file, double rate)
{
    file.deleteFile();

// Writer options arrived in 8.0.9; the stream-pointer form before them is deprecated after.
#if JUCE_VERSION >= 0x080009
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    return juce::WavAudioFormat().createWriterFor (
        stream, juce::AudioFormatWriterOptions().withSampleRate (rate).withNumChannels (numChannels).withBitsPerSample (24));
#else
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned) numChannels, 24, {}, 0));

    if (writer != nullptr)
        stream.release();

    return writer;
#endif
}

void BM_RenderVsPlugin (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto audio = programme (rate, 20.0);

    // A 24-bit WAV in and out, as a typical archive file.
    const juce::TemporaryFile inputFile (".wav"), outputFile (".wav");
    wavWriter (inputFile.getFile(), rate)->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());

    TQ4RAudioProcessor processor;
    const render::RenderSettings settings { blockSize, true, {}, {} };
    double wall = 0.0, process = 0.0;

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (inputFile.getFile().createInputStream().release(), true));
        render::RenderSource source;
        source.sampleRate = rate;
        source.numChannels = numChannels;
        source.lengthInSamples = reader->lengthInSamples;
        source.read = [&reader] (juce::AudioBuffer<float>& dest, int n, juce::int64 start)
        {
            return reader->read (&dest, 0, n, start, true, true) ? n : 0;
        };

        auto writer = wavWriter (outputFile.getFile(), rate);
        const auto result = render::render (processor, source, *writer, settings);
        wall += result.wallSeconds;
        process += result.processSeconds;
    }

    const auto audioSeconds = (double) audio.getNumSamples() / rate * (double) state.iterations();
    state.counters["render_x_realtime"] = audioSeconds / wall;
    state.counters["plugin_x_realtime"] = audioSeconds / process;
    state.counters["ratio"] = wall / process;
}
} // namespace

BENCHMARK (BM_MeterVsPlugin)->Arg (44100)->Arg (48000)->Arg (96000)->ArgName ("rate")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_RenderVsPlugin)->Arg (48000)->ArgName ("rate")->Unit (benchmark::kMillisecond)->Iterations (3);
