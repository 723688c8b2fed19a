// Speed of the processing chain against its floor: the framework's oversamplers alone.
//
// The machine these run on is shared, so absolute times drift; the figures worth reading are
// ratios taken within one run. BM_PluginVsFloor and BM_SilentVsFloor interleave the plug-in and
// the floor inside every iteration, so a load change hits both sides alike; their "ratio"
// counters are the figures to quote. The floor runs on the plug-in's own two oversamplers, not
// on a second pair: how fast the framework's oversampler runs depends on where its buffers land
// in memory (a second pair, placed elsewhere, ran anywhere from 5 % faster to 5 % slower than
// the plug-in's), and that lottery would otherwise swamp the cost being measured.
// Run with repetitions (for example
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true): the summary printed after
// the run takes the median of each. It lists, per rate and block size, the running cost with the
// transformers off and on and the cost of a silent instance, each over the floor, and the silent
// instance over the running one; then the cost of prepareToPlay.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

/** The buffer up through each oversampler and straight back down, with nothing in between. */
void upAndDown (juce::dsp::Oversampling<float>& first, juce::dsp::Oversampling<float>& second,
                juce::AudioBuffer<float>& buffer) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer);

    for (auto* oversampler : { &first, &second })
    {
        oversampler->processSamplesUp (block);
        oversampler->processSamplesDown (block);
    }
}

/** Two oversamplers of the stages' configuration, on their own. */
struct OversamplerPair
{
    explicit OversamplerPair (int blockSize) : first (makeOversampler (blockSize)), second (makeOversampler (blockSize)) {}

    void process (juce::AudioBuffer<float>& buffer) noexcept { upAndDown (*first, *second, buffer); }

    std::unique_ptr<juce::dsp::Oversampling<float>> first, second;
};

} // namespace

/** The processor's friend, as in the tests: the floor needs the stages' own oversamplers. */
struct TQ4RProcessorProbe
{
    TQ4RAudioProcessor& p;

    juce::dsp::Oversampling<float>& inputOversampler() const { return *p.inputStage.oversampling; }
    juce::dsp::Oversampling<float>& outputOversampler() const { return *p.outputStage.oversampling; }
};

namespace
{
/** The floor: what the plug-in's two stages would cost if they did nothing between up and down,
    measured on the very oversamplers they own. Running it disturbs their filter state, which
    changes what the plug-in outputs but not the work it does. */
struct OwnOversamplers
{
    explicit OwnOversamplers (TQ4RAudioProcessor& processor)
        : first (TQ4RProcessorProbe { processor }.inputOversampler()),
          second (TQ4RProcessorProbe { processor }.outputOversampler())
    {
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept { upAndDown (first, second, buffer); }

    juce::dsp::Oversampling<float>& first;
    juce::dsp::Oversampling<float>& second;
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

/** The model between the oversamplers alone, on one host block's worth of oversampled audio. */
void BM_TransformerModel (benchmark::State& state)
{
    TransformerStage stage (TransformerConfig::input());
    stage.prepare (rateOf (state), blockOf (state), numChannels);
    const int oversampledLength = TransformerStage::oversamplingFactor * blockOf (state);
    const auto source = makeNoise (oversampledLength);
    juce::AudioBuffer<float> buffer (numChannels, oversampledLength);

    for (auto _ : state)
    {
        copyInto (buffer, source);
        juce::dsp::AudioBlock<float> block (buffer);
        stage.processOversampled (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setAudioCounters (state);
}

/** The saturator alone, over as many values as the model gives it for one host block. */
void BM_Saturator (benchmark::State& state)
{
    const int n = numChannels * TransformerStage::oversamplingFactor * blockOf (state);
    const auto noise = makeNoise (n);
    std::vector<double> source ((size_t) n), data ((size_t) n);

    for (int i = 0; i < n; ++i)
        source[(size_t) i] = 2.0 * noise.getSample (0, i);

    for (auto _ : state)
    {
        std::copy (source.begin(), source.end(), data.begin());
        TransformerStage::tanhInPlace (data.data(), n, 1.42094);
        benchmark::DoNotOptimize (data.data());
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

/** Enough blocks per timed stretch that reading the thread's clock (a system call) costs next to
    nothing even against a silent 64-sample block. */
int blocksPerTiming (int blockSize) noexcept
{
    return std::max (1, 8192 / blockSize);
}

/** Thread CPU time of `blocks` calls of `process`, each on a fresh copy of `source` (copied
    outside the timing). */
template <typename Process>
double timeBlocks (int blocks, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& source, Process&& process)
{
    double seconds = 0.0;

    for (int b = 0; b < blocks; ++b)
    {
        copyInto (buffer, source);
        const auto t0 = threadSeconds();
        process (buffer);
        seconds += threadSeconds() - t0;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    return seconds;
}

/** The plug-in and its floor timed alternately in every iteration; "ratio" is plug-in / floor. */
void BM_PluginVsFloor (benchmark::State& state)
{
    auto processor = makeProcessor (rateOf (state), blockOf (state), state.range (2) != 0);
    OwnOversamplers pair (*processor);
    const auto source = makeNoise (blockOf (state));
    juce::AudioBuffer<float> buffer (numChannels, blockOf (state));
    juce::MidiBuffer midi;
    double pluginSeconds = 0.0, floorSeconds = 0.0;

    for (auto _ : state)
    {
        pluginSeconds += timeBlocks (1, buffer, source, [&] (auto& b) { processor->processBlock (b, midi); });
        floorSeconds += timeBlocks (1, buffer, source, [&] (auto& b) { pair.process (b); });
    }

    const auto iterations = (double) state.iterations();
    state.counters["plugin_us"] = pluginSeconds / iterations * 1.0e6;
    state.counters["floor_us"] = floorSeconds / iterations * 1.0e6;
    state.counters["ratio"] = floorSeconds > 0.0 ? pluginSeconds / floorSeconds : 0.0;
}

/** A silent instance (transformers on, fed zeros), a running one and the floor (the running
    one's oversamplers), timed in turn in every iteration. "ratio" is silent / floor;
    "silent_vs_running" is the share of a running instance's cost that a silent one still spends. */
void BM_SilentVsFloor (benchmark::State& state)
{
    const int blockSize = blockOf (state);
    auto silent = makeProcessor (rateOf (state), blockSize, true);
    auto running = makeProcessor (rateOf (state), blockSize, true);
    OwnOversamplers pair (*running);
    const auto noise = makeNoise (blockSize);
    juce::AudioBuffer<float> zeros (numChannels, blockSize);
    zeros.clear();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    const int blocks = blocksPerTiming (blockSize);
    double silentSeconds = 0.0, runningSeconds = 0.0, floorSeconds = 0.0;

    for (auto _ : state)
    {
        silentSeconds += timeBlocks (blocks, buffer, zeros, [&] (auto& b) { silent->processBlock (b, midi); });
        runningSeconds += timeBlocks (blocks, buffer, noise, [&] (auto& b) { running->processBlock (b, midi); });
        floorSeconds += timeBlocks (blocks, buffer, noise, [&] (auto& b) { pair.process (b); });
    }

    const auto timedBlocks = (double) state.iterations() * blocks;
    state.counters["silent_us"] = silentSeconds / timedBlocks * 1.0e6;
    state.counters["running_us"] = runningSeconds / timedBlocks * 1.0e6;
    state.counters["floor_us"] = floorSeconds / timedBlocks * 1.0e6;
    state.counters["ratio"] = floorSeconds > 0.0 ? silentSeconds / floorSeconds : 0.0;
    state.counters["silent_vs_running"] = runningSeconds > 0.0 ? silentSeconds / runningSeconds : 0.0;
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
BENCHMARK (BM_TransformerModel)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_Saturator)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_Oversampler)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_PluginVsFloor)->Apply (pluginArgs)->ArgNames ({ "rate", "block", "xfmr" });
BENCHMARK (BM_SilentVsFloor)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_PrepareToPlay)->Args ({ 44100, 512 })->Args ({ 48000, 512 })->Args ({ 96000, 2048 })
    ->ArgNames ({ "rate", "block" })->Unit (benchmark::kMillisecond);

namespace
{
/** Prints the console report as usual and keeps each benchmark's figures (the median over
    repetitions where there are repetitions) for the summary. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;

            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

            if (! median && run.run_type != Run::RT_Iteration)
                continue;

            auto& figures = results[run.run_name.str()];

            if (median || ! figures.fromMedian)
            {
                figures.fromMedian = median;
                figures.cpuTime = run.GetAdjustedCPUTime();

                for (const auto& [name, counter] : run.counters)
                    figures.counters[name] = counter.value;
            }
        }
    }

    void printSummary() const
    {
        std::printf ("\nCost over the floor (its two oversamplers alone), interleaved in one run, thread CPU time:\n");
        std::printf ("%8s %6s %14s %14s %12s %16s\n", "rate", "block", "running, off", "running, on", "silent", "silent/running");

        for (const int rate : { 44100, 48000, 96000 })
            for (const int block : { 64, 512, 2048 })
            {
                const auto suffix = "/rate:" + std::to_string (rate) + "/block:" + std::to_string (block);
                const auto off = counter ("BM_PluginVsFloor" + suffix + "/xfmr:0", "ratio");
                const auto on = counter ("BM_PluginVsFloor" + suffix + "/xfmr:1", "ratio");
                const auto silent = counter ("BM_SilentVsFloor" + suffix, "ratio");
                const auto share = counter ("BM_SilentVsFloor" + suffix, "silent_vs_running");

                if (off > 0.0 || on > 0.0 || silent > 0.0)
                    std::printf ("%8d %6d %14.3f %14.3f %12.4f %15.2f%%\n", rate, block, off, on, silent, 100.0 * share);
            }

        std::printf ("\nprepareToPlay (both stages built and calibrated):\n");

        for (const auto& [name, figures] : results)
            if (name.rfind ("BM_PrepareToPlay", 0) == 0)
                std::printf ("%-40s %10.2f ms CPU\n", name.c_str(), figures.cpuTime); // registered in milliseconds
    }

private:
    struct Figures
    {
        bool fromMedian = false;
        double cpuTime = 0.0; // per iteration, in the benchmark's own time unit
        std::map<std::string, double> counters;
    };

    double counter (const std::string& benchmark, const std::string& name) const
    {
        const auto it = results.find (benchmark);

        if (it == results.end())
            return 0.0;

        const auto c = it->second.counters.find (name);
        return c != it->second.counters.end() ? c->second : 0.0;
    }

    std::map<std::string, Figures> results;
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
