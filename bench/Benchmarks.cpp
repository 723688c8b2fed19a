// Speed of the processing chain and of its oversampler against the framework's oversamplers.
//
// The machine these run on is shared, so absolute times drift; the figures worth reading are
// ratios taken within one run. The *VsFramework benchmarks interleave both sides inside every
// iteration, so a load change hits both alike; their "ratio" counters are the figures to quote.
// BM_PairVsFramework sets the stages' own oversampler, two of them as the plug-in has two stages,
// against two of the framework's, in each width this processor runs. BM_PluginVsFramework and
// BM_SilentVsFramework set the whole plug-in against two of the framework's oversamplers alone,
// which is what its two stages cost before their oversampler was their own. How fast the
// framework's oversampler runs depends a little on where its buffers land in memory (a few per
// cent from one instance to another), so read small differences between runs with that in mind.
// Run with repetitions (for example
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true): the summary printed after
// the run takes the median of each. It lists, per rate and block size, our pair over the
// framework's in each width; the running cost with the transformers off and on and the cost of
// a silent instance, each over the framework's pair; the plug-in's realtime factor; the filters'
// multiply-adds per host sample and how many our pair does per nanosecond; then the cost of
// prepareToPlay.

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
template <typename Oversampler>
void upAndDown (Oversampler& first, Oversampler& second, juce::AudioBuffer<float>& buffer) noexcept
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

/** The stages' own oversampler, two of them, in the given width (or the widest the processor
    has below it). */
struct HalfBandPair
{
    HalfBandPair (int blockSize, HalfBandOversampler::Width width)
    {
        const auto allowed = HalfBandOversampler::widestAllowed;
        HalfBandOversampler::widestAllowed = width;

        for (auto& oversampler : pair)
        {
            oversampler = std::make_unique<HalfBandOversampler> ((size_t) numChannels);
            oversampler->initProcessing ((size_t) blockSize);
        }

        HalfBandOversampler::widestAllowed = allowed;
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept { upAndDown (*pair[0], *pair[1], buffer); }

    std::unique_ptr<HalfBandOversampler> pair[2];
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

/** Both oversamplers of a pair, up and down, on the same block of noise in every iteration. */
template <typename Pair>
void runPair (benchmark::State& state, Pair& pair)
{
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

void BM_OversamplerPair (benchmark::State& state)
{
    OversamplerPair pair (blockOf (state));
    runPair (state, pair);
}

/** The stages' own oversampler, two of them, in the widest form the processor runs. */
void BM_HalfBandPair (benchmark::State& state)
{
    HalfBandPair pair (blockOf (state), HalfBandOversampler::Width::lanes16);
    runPair (state, pair);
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

/** The plug-in and the framework's pair timed alternately in every iteration; "ratio" is plug-in
    / framework's pair. */
void BM_PluginVsFramework (benchmark::State& state)
{
    auto processor = makeProcessor (rateOf (state), blockOf (state), state.range (2) != 0);
    OversamplerPair framework (blockOf (state));
    const auto source = makeNoise (blockOf (state));
    juce::AudioBuffer<float> buffer (numChannels, blockOf (state));
    juce::MidiBuffer midi;
    double pluginSeconds = 0.0, frameworkSeconds = 0.0;

    for (auto _ : state)
    {
        pluginSeconds += timeBlocks (1, buffer, source, [&] (auto& b) { processor->processBlock (b, midi); });
        frameworkSeconds += timeBlocks (1, buffer, source, [&] (auto& b) { framework.process (b); });
    }

    const auto iterations = (double) state.iterations();
    state.counters["plugin_us"] = pluginSeconds / iterations * 1.0e6;
    state.counters["framework_us"] = frameworkSeconds / iterations * 1.0e6;
    state.counters["ratio"] = frameworkSeconds > 0.0 ? pluginSeconds / frameworkSeconds : 0.0;
    state.counters["realtime"] = pluginSeconds > 0.0 ? iterations * blockOf (state) / rateOf (state) / pluginSeconds : 0.0;
}

/** Our pair (in the width of the third argument: 0 four lanes, 1 AVX2, 2 AVX-512) and the
    framework's, timed alternately; "ratio" is ours / framework's. "mac_per_ns" is the filters'
    multiply-adds our pair does per nanosecond, for both channels. */
void BM_PairVsFramework (benchmark::State& state)
{
    const auto width = (HalfBandOversampler::Width) state.range (2);

    if (HalfBandOversampler::widestAvailable() < width)
    {
        state.SkipWithError ("this processor lacks the width");
        return;
    }

    HalfBandPair ours (blockOf (state), width);
    OversamplerPair framework (blockOf (state));
    const int blocks = blocksPerTiming (blockOf (state));
    const auto source = makeNoise (blockOf (state));
    juce::AudioBuffer<float> buffer (numChannels, blockOf (state));
    double ourSeconds = 0.0, frameworkSeconds = 0.0;

    for (auto _ : state)
    {
        ourSeconds += timeBlocks (blocks, buffer, source, [&] (auto& b) { ours.process (b); });
        frameworkSeconds += timeBlocks (blocks, buffer, source, [&] (auto& b) { framework.process (b); });
    }

    const auto timedBlocks = (double) state.iterations() * blocks;
    const double multiplyAdds = 2.0 * numChannels * ours.pair[0]->getMultiplyAddsPerSample() * blockOf (state) * timedBlocks;
    state.counters["ours_us"] = ourSeconds / timedBlocks * 1.0e6;
    state.counters["framework_us"] = frameworkSeconds / timedBlocks * 1.0e6;
    state.counters["ratio"] = frameworkSeconds > 0.0 ? ourSeconds / frameworkSeconds : 0.0;
    state.counters["mac_per_ns"] = ourSeconds > 0.0 ? multiplyAdds / (ourSeconds * 1.0e9) : 0.0;
}

/** A silent instance (transformers on, fed zeros), a running one and the framework's pair, timed
    in turn in every iteration. "ratio" is silent / framework's pair; "silent_vs_running" is the
    share of a running instance's cost that a silent one still spends. */
void BM_SilentVsFramework (benchmark::State& state)
{
    const int blockSize = blockOf (state);
    auto silent = makeProcessor (rateOf (state), blockSize, true);
    auto running = makeProcessor (rateOf (state), blockSize, true);
    OversamplerPair framework (blockSize);
    const auto noise = makeNoise (blockSize);
    juce::AudioBuffer<float> zeros (numChannels, blockSize);
    zeros.clear();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    const int blocks = blocksPerTiming (blockSize);
    double silentSeconds = 0.0, runningSeconds = 0.0, frameworkSeconds = 0.0;

    for (auto _ : state)
    {
        silentSeconds += timeBlocks (blocks, buffer, zeros, [&] (auto& b) { silent->processBlock (b, midi); });
        runningSeconds += timeBlocks (blocks, buffer, noise, [&] (auto& b) { running->processBlock (b, midi); });
        frameworkSeconds += timeBlocks (blocks, buffer, noise, [&] (auto& b) { framework.process (b); });
    }

    const auto timedBlocks = (double) state.iterations() * blocks;
    state.counters["silent_us"] = silentSeconds / timedBlocks * 1.0e6;
    state.counters["running_us"] = runningSeconds / timedBlocks * 1.0e6;
    state.counters["framework_us"] = frameworkSeconds / timedBlocks * 1.0e6;
    state.counters["ratio"] = frameworkSeconds > 0.0 ? silentSeconds / frameworkSeconds : 0.0;
    state.counters["silent_vs_running"] = runningSeconds > 0.0 ? silentSeconds / runningSeconds : 0.0;
}

void BM_PrepareToPlay (benchmark::State& state)
{
    TQ4RAudioProcessor processor;

    for (auto _ : state)
        processor.prepareToPlay (rateOf (state), blockOf (state));
}

void widthArgs (benchmark::internal::Benchmark* b)
{
    for (const int rate : { 44100, 48000, 96000 })
        for (const int block : { 64, 512, 2048 })
            for (const int width : { 0, 1, 2 })
                b->Args ({ rate, block, width });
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
BENCHMARK (BM_HalfBandPair)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_TransformerStage)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_TransformerModel)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_Saturator)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_Oversampler)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
BENCHMARK (BM_PairVsFramework)->Apply (widthArgs)->ArgNames ({ "rate", "block", "width" });
BENCHMARK (BM_PluginVsFramework)->Apply (pluginArgs)->ArgNames ({ "rate", "block", "xfmr" });
BENCHMARK (BM_SilentVsFramework)->Apply (audioArgs)->ArgNames ({ "rate", "block" });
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
        std::printf ("\nOur oversampler pair over the framework's, interleaved in one run, thread CPU time:\n");
        std::printf ("%8s %6s %12s %12s %12s %22s\n", "rate", "block", "4 lanes", "AVX2", "AVX-512", "multiply-adds per ns");

        for (const int rate : { 44100, 48000, 96000 })
            for (const int block : { 64, 512, 2048 })
            {
                const auto suffix = "BM_PairVsFramework/rate:" + std::to_string (rate) + "/block:" + std::to_string (block) + "/width:";
                double ratios[3], macs = 0.0;

                for (int width = 0; width < 3; ++width)
                {
                    ratios[width] = counter (suffix + std::to_string (width), "ratio");

                    if (ratios[width] > 0.0)
                        macs = counter (suffix + std::to_string (width), "mac_per_ns"); // the widest that ran
                }

                if (ratios[0] > 0.0)
                    std::printf ("%8d %6d %12.4f %12.4f %12.4f %22.2f\n", rate, block, ratios[0], ratios[1], ratios[2], macs);
            }

        const HalfBandOversampler oversampler ((size_t) numChannels);
        std::printf ("\nThe filters' multiply-adds per host sample: %d per channel and oversampler, %d for the plug-in's\n"
                     "two stereo oversamplers (a pair of symmetric samples added, multiplied and accumulated, or a\n"
                     "centre tap, counts as one).\n",
                     oversampler.getMultiplyAddsPerSample(), 2 * numChannels * oversampler.getMultiplyAddsPerSample());

        std::printf ("\nThe plug-in over the framework's pair alone, interleaved in one run, thread CPU time:\n");
        std::printf ("%8s %6s %14s %14s %12s %16s %16s\n", "rate", "block", "running, off", "running, on", "silent",
                     "silent/running", "realtime (on)");

        for (const int rate : { 44100, 48000, 96000 })
            for (const int block : { 64, 512, 2048 })
            {
                const auto suffix = "/rate:" + std::to_string (rate) + "/block:" + std::to_string (block);
                const auto off = counter ("BM_PluginVsFramework" + suffix + "/xfmr:0", "ratio");
                const auto on = counter ("BM_PluginVsFramework" + suffix + "/xfmr:1", "ratio");
                const auto realtime = counter ("BM_PluginVsFramework" + suffix + "/xfmr:1", "realtime");
                const auto silent = counter ("BM_SilentVsFramework" + suffix, "ratio");
                const auto share = counter ("BM_SilentVsFramework" + suffix, "silent_vs_running");

                if (off > 0.0 || on > 0.0 || silent > 0.0)
                    std::printf ("%8d %6d %14.3f %14.3f %12.4f %15.2f%% %15.0fx\n", rate, block, off, on, silent, 100.0 * share, realtime);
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
