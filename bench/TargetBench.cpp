// The renderer's delivery to a loudness target against the same render without it: the plug-in
// runs once either way; the target adds writing the rendered audio as float, reading it back, one
// gain, the true-peak limiter's detection and a loudness measurement of what is written (a few
// such passes where the limiter acts, all but the last only measuring). Three cases: the gain
// alone (--gain-only), the default where the gain alone delivers (one pass; the limiter is left
// out, its bound showing that it cannot act on this programme), and a programme with peaks that
// needs limiting (its detection runs only around the clicks). Both sides run in every iteration,
// so "ratio" (with the target / without) is the figure to read.

#include <LoudnessTarget.h>
#include <RawFloatAudio.h>
#include <Renderer.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <random>

namespace
{
using namespace tq4r::render;

constexpr double rateHz = 48000.0;
constexpr int numChannels = 2;

enum Case
{
    gainOnly,
    gainDelivers,
    needsLimiting
};

juce::AudioBuffer<float> programme (double seconds, bool peaky)
{
    juce::AudioBuffer<float> b (numChannels, (int) (seconds * rateHz));
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float level = (i / (int) rateHz) % 2 == 0 ? 0.3f : 0.05f; // loud and quiet seconds
        // Peaky: a full-scale click every quarter second over the same noise 20 dB down.
        const bool click = peaky && i % (int) (rateHz / 4) == 0;

        for (int c = 0; c < numChannels; ++c)
            b.setSample (c, i, click ? 0.99f : (peaky ? 0.1f : 1.0f) * level * noise (rng));
    }

    return b;
}

std::unique_ptr<juce::AudioFormatWriter> wavWriter (const juce::File& file, int bits)
{
    file.deleteFile();

// Writer options arrived in 8.0.9; the stream-pointer form before them is deprecated after.
#if JUCE_VERSION >= 0x080009
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    return juce::WavAudioFormat().createWriterFor (
        stream, juce::AudioFormatWriterOptions().withSampleRate (rateHz).withNumChannels (numChannels).withBitsPerSample (bits)
                    .withSampleFormat (bits == 32 ? juce::AudioFormatWriterOptions::SampleFormat::floatingPoint
                                                  : juce::AudioFormatWriterOptions::SampleFormat::integral));
#else
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rateHz, (unsigned) numChannels, bits, {}, 0));

    if (writer != nullptr)
        stream.release();

    return writer;
#endif
}

/** CPU time of this thread (the render and the delivery both run on it), so that time spent
    preempted by other work on a shared machine is not counted against either side. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = threadSeconds();
    work();
    return threadSeconds() - start;
}

void BM_TargetVsPlainRender (benchmark::State& state)
{
    const auto which = (Case) state.range (1);
    const auto audio = programme ((double) state.range (0), which == needsLimiting);
    RenderSource source;
    source.sampleRate = rateHz;
    source.numChannels = numChannels;
    source.lengthInSamples = audio.getNumSamples();
    source.read = [&audio] (juce::AudioBuffer<float>& dest, int n, juce::int64 start)
    {
        for (int c = 0; c < numChannels; ++c)
            dest.copyFrom (c, 0, audio, c, (int) start, n);

        return n;
    };

    TQ4RAudioProcessor processor;
    const RenderSettings settings { 512, true, {}, {} };
    // As the renderer does: a delivery that may limit keeps the rendered audio's loudness profile.
    const RenderSettings targetSettings { 512, true, {}, {}, which != gainOnly };
    LoudnessTarget target;
    target.integratedLufs = -16.0;
    target.name = "podcast";
    target.limit = which != gainOnly;
    const juce::TemporaryFile plainFile (".wav"), renderedFile (".f32"), deliveredFile (".wav");
    double plainSeconds = 0.0, targetSeconds = 0.0, renderSeconds = 0.0;
    int passes = 0;

    for (auto _ : state)
    {
        plainSeconds += secondsOf ([&]
        {
            auto writer = wavWriter (plainFile.getFile(), 24);
            benchmark::DoNotOptimize (render (processor, source, *writer, settings));
        });

        targetSeconds += secondsOf ([&]
        {
            const auto renderStart = threadSeconds();
            renderedFile.getFile().deleteFile();
            auto writer = std::make_unique<RawFloatWriter> (renderedFile.getFile().createOutputStream(), rateHz, numChannels);
            auto result = render (processor, source, *writer, targetSettings);
            writer.reset();
            renderSeconds += threadSeconds() - renderStart;

            auto delivery = planDelivery (target, result.outputLoudness);
            RawFloatReader reader (renderedFile.getFile().createInputStream(), rateHz, numChannels);
            const DeliveryIo io { [&] { return wavWriter (deliveredFile.getFile(), 24); }, {}, {} };
            benchmark::DoNotOptimize (applyDelivery (reader, delivery, result.output, result.outputLoudness, io, &result.outputProfile));

            if (! delivery.verdict.complies)
                state.SkipWithError (delivery.verdict.reason.toRawUTF8());

            passes = delivery.passes;
        });
    }

    const auto iterations = (double) state.iterations();
    state.counters["plain_s"] = plainSeconds / iterations;
    state.counters["target_s"] = targetSeconds / iterations;
    state.counters["target_render_s"] = renderSeconds / iterations; // the render's share of target_s
    state.counters["ratio"] = plainSeconds > 0.0 ? targetSeconds / plainSeconds : 0.0;
    state.counters["passes"] = passes;
}
} // namespace

BENCHMARK (BM_TargetVsPlainRender)
    ->ArgsProduct ({ { 20 }, { gainOnly, gainDelivers, needsLimiting } })
    ->ArgNames ({ "seconds", "case" })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5);
