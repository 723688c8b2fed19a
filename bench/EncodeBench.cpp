// What the lossy and 16-bit outputs cost: the same render written to 24-bit WAV, to MP3, to Opus
// and to dithered 16-bit WAV, and the decoded true-peak check a loudness target adds to a lossy
// output. Every side runs in every iteration, so the ratios (against the WAV render) are the
// figures to read.

#include <CodecCeiling.h>
#include <DitheredWriter.h>
#include <Encoding.h>
#include <Mp3Encoder.h>
#include <OpusEncoder.h>
#include <Renderer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
using namespace tq4r;
using namespace tq4r::render;

// Every writer, the source and the generated audio share this rate, so 20 seconds of music is
// 960000 samples per channel.
constexpr double rateHz = 48000.0;
constexpr int numChannels = 2;

// Two sines, 0.2 at 220 Hz and 0.1 at 1760 Hz, plus noise at 0.05, identical on both channels, so
// the peak stays below 0.35; seed 11 makes every run render the same input.
juce::AudioBuffer<float> music (double seconds)
{
    juce::AudioBuffer<float> b (numChannels, (int) (seconds * rateHz));
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const auto t = (double) i / rateHz;
        const auto tone = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                                   + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 1760.0 * t));
        for (int c = 0; c < numChannels; ++c)
            b.setSample (c, i, tone + 0.05f * noise (rng));
    }

    return b;
}

// Deleting first matters because a JUCE file output stream opens an existing file at its end, so
// each iteration would otherwise append to the last one's output.
std::unique_ptr<juce::AudioFormatWriter> wavWriter (const juce::File& file, int bits)
{
    file.deleteFile();

#if JUCE_VERSION >= 0x080009
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    return juce::WavAudioFormat().createWriterFor (
        stream, juce::AudioFormatWriterOptions().withSampleRate (rateHz).withNumChannels (numChannels).withBitsPerSample (bits));
#else
    // In the older call the writer owns the stream only once it exists, so the stream is released
    // just on success and destroyed here when creation fails.
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rateHz, (unsigned) numChannels, bits, {}, 0));

    if (writer != nullptr)
        stream.release();

    return writer;
#endif
}

// The same deletion for the lossy and dithered writers, which are handed the stream itself.
std::unique_ptr<juce::OutputStream> freshStream (const juce::File& file)
{
    file.deleteFile();
    return file.createOutputStream();
}

// Wall-clock time on the steady clock, so file writes and reads count along with the encoding.
double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void BM_EncodeVsWavRender (benchmark::State& state)
{
    const auto audio = music ((double) state.range (0));
    RenderSource source;
    source.sampleRate = rateHz;
    source.numChannels = numChannels;
    source.lengthInSamples = audio.getNumSamples();
    // Copies n samples from the given start on every channel and reports all of them read.
    source.read = [&audio] (juce::AudioBuffer<float>& dest, int n, juce::int64 start)
    {
        for (int c = 0; c < numChannels; ++c)
            dest.copyFrom (c, 0, audio, c, (int) start, n);

        return n;
    };

    TQ4RAudioProcessor processor;
    const RenderSettings settings { 512, true, {}, {} };
    const juce::TemporaryFile wavFile (".wav"), mp3File (".mp3"), opusFile (".opus"), wav16File (".wav");
    // The codecs' default bitrates for stereo music, so each encode costs what a run without an
    // explicit bitrate would.
    const auto mp3Kbps = output::defaultBitrateKbps (output::LossyCodec::mp3, output::Content::music, numChannels);
    const auto opusKbps = output::defaultBitrateKbps (output::LossyCodec::opus, output::Content::music, numChannels);
    double wavSeconds = 0.0, mp3Seconds = 0.0, opusSeconds = 0.0, wav16Seconds = 0.0, mp3CheckSeconds = 0.0, opusCheckSeconds = 0.0;

    const auto renderTo = [&] (juce::AudioFormatWriter& writer) { benchmark::DoNotOptimize (tq4r::render::render (processor, source, writer, settings)); };
    // Taking the writer by value destroys it as the timed lambda ends, so its final flush is
    // counted; a failed finish throws instead of timing a broken file.
    const auto finishAndClose = [] (std::unique_ptr<output::EncodingWriter> writer)
    {
        if (! writer->finish())
            throw std::runtime_error ("encoding failed");
    };

    for (auto _ : state)
    {
        // The 24-bit writer is destroyed inside the lambda, so closing the file is part of the WAV
        // figure every ratio is taken against.
        wavSeconds += secondsOf ([&]
        {
            auto writer = wavWriter (wavFile.getFile(), 24);
            renderTo (*writer);
        });

        mp3Seconds += secondsOf ([&]
        {
            auto writer = std::make_unique<output::Mp3Writer> (freshStream (mp3File.getFile()), rateHz, numChannels, mp3Kbps);
            renderTo (*writer);
            finishAndClose (std::move (writer));
        });

        opusSeconds += secondsOf ([&]
        {
            auto writer = std::make_unique<output::OpusWriter> (freshStream (opusFile.getFile()), rateHz, numChannels, opusKbps,
                                                                output::Content::music);
            renderTo (*writer);
            finishAndClose (std::move (writer));
        });

        wav16Seconds += secondsOf ([&]
        {
            // A 16-bit WAV writer wrapped with TPDF dither, the one output here that goes through
            // a writer on top of another writer.
            auto writer = std::make_unique<output::DitheredWriter> (wavWriter (wav16File.getFile(), 16), output::DitherKind::tpdf);
            renderTo (*writer);
            finishAndClose (std::move (writer));
        });

        // These decode the files the encodes above just wrote in this iteration, so they must come
        // after them.
        mp3CheckSeconds += secondsOf ([&] { benchmark::DoNotOptimize (output::decodedTruePeakDbtp (mp3File.getFile(), ".mp3")); });
        opusCheckSeconds += secondsOf ([&] { benchmark::DoNotOptimize (output::decodedTruePeakDbtp (opusFile.getFile(), ".opus")); });
    }

    const auto iterations = (double) state.iterations();
    state.counters["wav_s"] = wavSeconds / iterations;
    // Totals over totals, so the iteration count cancels out of every ratio.
    state.counters["mp3_ratio"] = mp3Seconds / wavSeconds;
    state.counters["opus_ratio"] = opusSeconds / wavSeconds;
    state.counters["dither16_ratio"] = wav16Seconds / wavSeconds;
    // One decode and true-peak pass, what each encode of a --target run adds besides the encode.
    state.counters["mp3_check_ratio"] = mp3CheckSeconds / wavSeconds;
    state.counters["opus_check_ratio"] = opusCheckSeconds / wavSeconds;
}
} // namespace

// Each iteration does four renders and two decodes of 20 seconds of audio, so a fixed count of
// three keeps the run short and leaves the library no iteration count to estimate.
BENCHMARK (BM_EncodeVsWavRender)->Arg (20)->ArgName ("seconds")->Unit (benchmark::kMillisecond)->Iterations (3);
