// Speed of the processing chain against its floor: the framework's oversamplers alone.
//
// The machine these run on is shared, so absolute times drift; the figures worth reading are
// ratios taken within one run. BM_PluginVsFloor interleaves the plug-in and the floor inside
// every iteration, so a load change hits both sides alike, and its "ratio" counter is the
// figure to quote. A summary of ratios is printed after the run.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace
{
constexpr int numChannels = 2;

juce::AudioBuffer<float> makeNoise (int numSamples)
{
    // Loud enough to be compressed and to drive the saturators, as real programme would.
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, dist (rng));

    return buffer;
}

void copyInto (juce::AudioBuffer<float>& dest, const juce::AudioBuffer<float>& source)
{
    for (int c = 0; c < dest.getNumChannels(); ++c)
        dest.copyFrom (c, 0, source, c, 0, dest.getNumSamples());
}

void setParameter (TQ4RAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

std::unique_ptr<TQ4RAudioProcessor> makeProcessor (double sampleRate, int blockSize, bool transformersOn)
{
    auto processor = std::make_unique<TQ4RAudioProcessor>();
    setParameter (*processor, "INPUT_XFMR", transformersOn ? 1.0f : 0.0f);
    setParameter (*processor, "OUTPUT_XFMR", transformersOn ? 1.0f : 0.0f);
    setParameter (*processor, "COMPRESS_RATIO", 4.0f);
    setParameter (*processor, "AUTO_GAIN", 1.0f);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int blockSize)
{
    // The stages' own configuration: 4x, half-band equiripple FIR, maximum quality, integer latency.
    auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) numChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing ((size_t) blockSize);
    return oversampler;
}

/** The floor: what the plug-in's two stages would cost if they did nothing between up and down. */
struct OversamplerPair
{
    explicit OversamplerPair (int blockSize) : first (makeOversampler (blockSize)), second (makeOversampler (blockSize)) {}

    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        juce::dsp::AudioBlock<float> block (buffer);

        for (auto* oversampler : { first.get(), second.get() })
        {
            oversampler->processSamplesUp (block);
            oversampler->processSamplesDown (block);
        }
    }

    std::unique_ptr<juce::dsp::Oversampling<float>> first, second;
};

double rateOf (const benchmark::State& state) { return (double) state.range (0); }
int blockOf (const benchmark::State& state) { return (int) state.range (1); }

void setAudioCounters (benchmark::State& state)
{
    state.SetItemsProcessed ((int64_t) state.iterations() * blockOf (state));
    state.counters["xRealtime"] = benchmark::Counter ((double) blockOf (state) / rateOf (state) * (double) state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_PluginProcessBlock (benchmark::State& state)
{
    auto processor = makeProcessor (rateOf (state), blockOf (state), state.range (2) != 0);
    const auto source = makeNoise (blockOf (state));
    juce::AudioBuffer<float> buffer (numChannels, blockOf (state));
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        copyInto (buffer, source);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setAudioCounters (state);
}

void BM_OversamplerPair (benchmark::State& state)
{
    OversamplerPair pair (blockOf (state));
    const auto source = makeNoise (blockOf (state));
    juce::AudioBuffer<float> buffer (numChannels, blockOf (state));

    for (auto _ : state)
    {
        copyInto (buffer, source);
        pair.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setAudioCounters (state);
}

void BM_TransformerStage (benchmark::State& state)
{
    TransformerStage stage (TransformerConfig::input());
    stage.prepare (rateOf (state), blockOf (state), numChannels);
    stage.enabled = true;
    stage.reset();

    const auto source = makeNoise (blockOf (state));
    juce::AudioBuffer<float> buffer (numChannels, blockOf (state));

    for (auto _ : state)
    {
        copyInto (buffer, source);
        stage.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setAudioCounters (state);
}

void BM_Oversampler (benchmark::State& state)
{
    auto oversampler = makeOversampler (blockOf (state));
    const auto source = makeNoise (blockOf (state));
    juce::AudioBuffer<float> buffer (numChannels, blockOf (state));

    for (auto _ : state)
    {
        copyInto (buffer, source);
        juce::dsp::AudioBlock<float> block (buffer);
        oversampler->processSamplesUp (block);
        oversampler->processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setAudioCounters (state);
}

/** CPU time of this thread, so time spent preempted by other work on the machine is not counted. */
double threadSeconds() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** The plug-in and its floor timed alternately in every iteration; "ratio" is plug-in / floor. */
void BM_PluginVsFloor (benchmark::State& state)
{
    auto processor = makeProcessor (rateOf (state), blockOf (state), state.range (2) != 0);
    OversamplerPair pair (blockOf (state));
    const auto source = makeNoise (blockOf (state));
    juce::AudioBuffer<float> buffer (numChannels, blockOf (state));
    juce::MidiBuffer midi;
    double pluginSeconds = 0.0, floorSeconds = 0.0;

    for (auto _ : state)
    {
        copyInto (buffer, source);
        const auto t0 = threadSeconds();
        processor->processBlock (buffer, midi);
        const auto t1 = threadSeconds();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        copyInto (buffer, source);
        const auto t2 = threadSeconds();
        pair.process (buffer);
        const auto t3 = threadSeconds();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        pluginSeconds += t1 - t0;
        floorSeconds += t3 - t2;
    }

    const auto iterations = (double) state.iterations();
    state.counters["plugin_us"] = pluginSeconds / iterations * 1.0e6;
    state.counters["floor_us"] = floorSeconds / iterations * 1.0e6;
    state.counters["ratio"] = floorSeconds > 0.0 ? pluginSeconds / floorSeconds : 0.0;
}

void BM_PrepareToPlay (benchmark::State& state)
{
    TQ4RAudioProcessor processor;

    for (auto _ : state)
        processor.prepareToPlay (rateOf (state), blockOf (state));
}

void audioArgs (benchmark::internal::Benchmark* b)
{
    for (const int rate : { 44100, 48000, 96000 })
        for (const int block : { 64, 512, 2048 })
            b->Args ({ rate, block });
}

void pluginArgs (benchmark::internal::Benchmark* b)
{
    for (const int rate : { 44100, 48000, 96000 })
        for (const int block : { 64, 512, 2048 })
            for (const int transformers : { 0, 1 })
                b->Args ({ rate, block, transformers });
}
} // namespace

BENCHMARK (BM_PluginProcessBlock)->Apply (pluginArgs)->ArgNames ({ "rate", "block", "xfmr" });
BENCHMARK (BM_OversamplerPair)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_TransformerStage)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_Oversampler)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_PluginVsFloor)->Apply (pluginArgs)->ArgNames ({ "rate", "block", "xfmr" });
BENCHMARK (BM_PrepareToPlay)->Args ({ 44100, 512 })->Args ({ 48000, 512 })->Args ({ 96000, 2048 })
    ->ArgNames ({ "rate", "block" })->Unit (benchmark::kMillisecond);

namespace
{
/** Prints the console report as usual and keeps each run's CPU time for the ratio summary. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }

    void printSummary() const
    {
        std::printf ("\nWhole plug-in / its two oversamplers alone (separate runs, CPU time):\n");
        std::printf ("%8s %6s %12s %12s\n", "rate", "block", "xfmr off", "xfmr on");

        for (const int rate : { 44100, 48000, 96000 })
            for (const int block : { 64, 512, 2048 })
            {
                const auto suffix = "/rate:" + std::to_string (rate) + "/block:" + std::to_string (block);
                const auto floorIt = cpuTimes.find ("BM_OversamplerPair" + suffix);

                if (floorIt == cpuTimes.end() || floorIt->second <= 0.0)
                    continue;

                double ratios[2] = { 0.0, 0.0 };

                for (const int xfmr : { 0, 1 })
                {
                    const auto it = cpuTimes.find ("BM_PluginProcessBlock" + suffix + "/xfmr:" + std::to_string (xfmr));
                    ratios[xfmr] = it != cpuTimes.end() ? it->second / floorIt->second : 0.0;
                }

                std::printf ("%8d %6d %12.3f %12.3f\n", rate, block, ratios[0], ratios[1]);
            }
    }

private:
    std::map<std::string, double> cpuTimes;
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
