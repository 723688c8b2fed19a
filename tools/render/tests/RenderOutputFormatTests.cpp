// MP3, Opus and 16-bit outputs read back by independent decoders (ffmpeg, LAME's and opus-tools'
// own): length to the sample, channels, rate, level and alignment; dither against plain rounding;
// a loudness target on lossy outputs held under the ceiling as decoded.

#include "RenderTestHelpers.h"

#include <ebur128.h>

#include <cmath>
#include <memory>

namespace tq4r::render::test
{
namespace
{
constexpr int usageError = 2;

/** Runs a program and returns what it wrote to standard output (empty, with a test failure,
    where it fails). */
juce::String programOutput (const juce::StringArray& commandLine)
{
    juce::ChildProcess child;

    if (! child.start (commandLine, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "cannot start " << commandLine[0] << "; scripts/install-deps.sh --tests installs it";
        return {};
    }

    const auto text = child.readAllProcessOutput();
    EXPECT_EQ (child.getExitCode(), 0u) << commandLine.joinIntoString (" ");
    return text;
}

struct Probe
{
    juce::String codec, sampleFormat;
    int sampleRate = 0, channels = 0, bitsPerRawSample = 0;
};

/** The first audio stream as ffprobe describes it. */
Probe probe (const juce::File& file)
{
    const auto json = juce::JSON::parse (programOutput ({ "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams",
                                                          "-of", "json", file.getFullPathName() }));
    const auto stream = json["streams"][0];
    return { stream["codec_name"].toString(), stream["sample_fmt"].toString(), stream["sample_rate"].toString().getIntValue(),
             (int) stream["channels"], stream["bits_per_raw_sample"].toString().getIntValue() };
}

/** Every sample ffmpeg decodes from the file, at the file's own rate, as float. */
juce::AudioBuffer<float> decodeWithFfmpeg (const juce::File& file, int channels)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    EXPECT_EQ (runProgram ({ "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-f", "f32le", "-c:a", "pcm_f32le",
                             raw.getFullPathName() }), 0);
    const auto bytes = fileBytes (raw);
    const int frames = (int) (bytes.getSize() / sizeof (float) / (size_t) channels);
    juce::AudioBuffer<float> out (channels, frames);
    const auto* data = static_cast<const float*> (bytes.getData());

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.setSample (c, i, data[(size_t) (i * channels + c)]);

    return out;
}

/** The RMS of a - b over a's length, in dB relative to a's own RMS: how far b is from a. */
double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int shift)
{
    double signal = 0.0, error = 0.0;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const int j = i + shift;
            const double x = a.getSample (c, i);
            const double y = j >= 0 && j < b.getNumSamples() ? b.getSample (c, j) : 0.0;
            signal += x * x;
            error += (x - y) * (x - y);
        }

    return 10.0 * std::log10 (error / signal);
}

/** The shift of b against a (within +-maxLag) at which they correlate best, over a second of
    the first channel's middle. */
int bestLag (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int maxLag)
{
    const int start = a.getNumSamples() / 2 - 10000;
    double best = -1.0e30;
    int lag = 0;

    for (int shift = -maxLag; shift <= maxLag; ++shift)
    {
        double sum = 0.0;

        for (int i = start; i < start + 20000; ++i)
            if (i + shift >= 0 && i + shift < b.getNumSamples())
                sum += (double) a.getSample (0, i) * b.getSample (0, i + shift);

        if (sum > best)
        {
            best = sum;
            lag = shift;
        }
    }

    return lag;
}

/** libebur128's true peak of decoded samples, in dBTP. */
double truePeakDbtp (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = (unsigned) audio.getNumChannels();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (ebur128_init (channels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK),
                                                                     [] (ebur128_state* s) { ebur128_destroy (&s); });
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * channels);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[(size_t) i * channels + c] = audio.getSample ((int) c, i);

    ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) audio.getNumSamples());
    double peak = 0.0;

    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state.get(), c, &p);
        peak = std::max (peak, p);
    }

    return 20.0 * std::log10 (peak);
}

using OutputFormatTest = RenderTest;
} // namespace

// Each lossy output decodes, with ffmpeg, to exactly the input's length, lined up with the same
// render written as float WAV (so the encoder's delay and padding are gone, not just counted),
// at the renderer's own level, in the input's channels; MP3 at the input's rate (half of it above
// 48 kHz, and half the length), Opus at 48 kHz.
TEST_F (OutputFormatTest, LossyOutputsDecodeGaplesslyToTheInputsLengthLevelAndChannels)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        std::vector<std::string> args;
        const char* codec;
        int decodedRate;
        double levelToleranceDb; // low bitrates give up some of the test signal's noise
    };

    const Case cases[] = {
        { "music.mp3", 2, 44100.0, {}, "mp3", 44100, 0.3 },
        { "speech.mp3", 1, 48000.0, { "--content", "speech" }, "mp3", 48000, 0.5 },
        { "low.mp3", 2, 44100.0, { "--bitrate", "40" }, "mp3", 44100, 1.0 }, // an average bitrate: see Mp3Writer
        { "low22k.mp3", 1, 22050.0, { "--bitrate", "32" }, "mp3", 22050, 1.0 },
        { "hires.mp3", 2, 96000.0, {}, "mp3", 48000, 0.3 }, // MP3 holds up to 48 kHz: LAME resamples
        { "music.opus", 2, 48000.0, {}, "opus", 48000, 0.3 },
        { "speech.opus", 1, 48000.0, { "--content", "speech", "--bitrate", "32" }, "opus", 48000, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int length = (int) (c.rate * 3.3) + 77; // not a whole number of codec frames
        const auto input = file (juce::String (c.name) + ".in.wav");
        writeAudio (input, testSignal (c.channels, length, c.rate, -6.0f), c.rate, 24);

        const auto output = file (c.name);
        auto args = std::vector<std::string> { path (input), "-o", path (output), "--json", path (file ("run.json")), "--quiet" };
        args.insert (args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ (run (args).exitCode, 0);

        const auto p = probe (output);
        EXPECT_EQ (p.codec, c.codec);
        EXPECT_EQ (p.channels, c.channels);
        EXPECT_EQ (p.sampleRate, c.decodedRate);

        const auto decoded = decodeWithFfmpeg (output, c.channels);
        const int expectedLength = (int) std::llround ((double) length * c.decodedRate / c.rate);
        EXPECT_EQ (decoded.getNumSamples(), expectedLength);

        // The same render, unencoded, as the reference the decoded audio must line up with.
        const auto reference = file (juce::String (c.name) + ".ref.wav");
        ASSERT_EQ (run ({ path (input), "-o", path (reference), "--float", "--quiet" }).exitCode, 0);
        auto referenceAudio = readAudio (reference).samples;

        if (c.decodedRate == (int) c.rate)
        {
            EXPECT_EQ (bestLag (referenceAudio, decoded, 1200), 0) << "the decoded audio does not line up with the render";
            EXPECT_LT (differenceDb (referenceAudio, decoded, 0), -8.0);
        }

        // Level: the decoded RMS against the renderer's own figure for its output.
        const auto entry = jsonEntry (file ("run.json"));
        const double reportedRmsDb = entry["output"]["rms_dbfs"];
        EXPECT_NEAR (rmsDb (decoded, 0, decoded.getNumSamples()), reportedRmsDb, c.levelToleranceDb);
    }
}

// The codecs' own decoders agree: LAME's reads the info frame, opusdec resamples back to the
// input's rate from the rate the stream records.
TEST_F (OutputFormatTest, TheCodecsOwnDecodersGiveTheInputsLength)
{
    const int length = 44100 * 2 + 1234;
    const auto input = file ("in.wav");
    writeAudio (input, testSignal (2, length, 44100.0, -6.0f), 44100.0, 24);

    ASSERT_EQ (run ({ path (input), "-o", path (file ("out.mp3")), "--quiet" }).exitCode, 0);
    ASSERT_EQ (runProgram ({ "lame", "--quiet", "--decode", path (file ("out.mp3")), path (file ("lame.wav")) }), 0);
    EXPECT_EQ (readAudio (file ("lame.wav")).samples.getNumSamples(), length);

    ASSERT_EQ (run ({ path (input), "-o", path (file ("out.opus")), "--quiet" }).exitCode, 0);
    ASSERT_EQ (runProgram ({ "opusdec", "--quiet", path (file ("out.opus")), path (file ("opusdec.wav")) }), 0);
    const auto opusdec = readAudio (file ("opusdec.wav"));
    EXPECT_EQ (opusdec.sampleRate, 44100.0);
    EXPECT_EQ (opusdec.samples.getNumSamples(), length);
}

// --bits 16 writes 16-bit WAV and FLAC; the default stays 24-bit.
TEST_F (OutputFormatTest, BitsChooseSixteenOrTwentyFourBitPcm)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* sampleFormat;
        int bits;
        float largestErrorSteps; // against the float render, in steps of the output's depth
    };

    // 24 bits are converted by the framework's writer, as always, within a step; TPDF dither
    // leaves the error within a step and a half; the shaped error is the dithered error through
    // 1 - 2z^-1 + z^-2, up to four times as large.
    const Case cases[] = {
        { "default.wav", {}, "s32", 24, 1.0f },
        { "b16.wav", { "--bits", "16" }, "s16", 16, 1.5f },
        { "b16-shaped.wav", { "--bits", "16", "--dither", "shaped" }, "s16", 16, 8.0f },
        { "default.flac", {}, "s32", 24, 1.0f },
        { "b16.flac", { "--bits", "16" }, "s16", 16, 1.5f },
        { "b24.flac", { "--bits", "24" }, "s32", 24, 1.0f },
    };

    const int length = 48000 + 99;
    const auto input = file ("in.wav");
    writeAudio (input, testSignal (2, length, 48000.0, -3.0f), 48000.0, 24);
    ASSERT_EQ (run ({ path (input), "-o", path (file ("float.wav")), "--float", "--quiet" }).exitCode, 0);
    const auto rendered = readAudio (file ("float.wav")).samples;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto args = std::vector<std::string> { path (input), "-o", path (file (c.name)), "--quiet" };
        args.insert (args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ (run (args).exitCode, 0);

        const auto p = probe (file (c.name));
        EXPECT_EQ (p.sampleFormat, c.sampleFormat);
        EXPECT_TRUE (p.bitsPerRawSample == c.bits || (c.bits == 16 && p.bitsPerRawSample == 0)) << p.bitsPerRawSample;

        const auto decoded = decodeWithFfmpeg (file (c.name), 2);
        EXPECT_EQ (decoded.getNumSamples(), length);
        const float step = std::ldexp (1.0f, 1 - c.bits);
        EXPECT_LE (maxDifference (rendered, decoded), c.largestErrorSteps * step * 1.0001f);
        EXPECT_GT (maxDifference (rendered, decoded), 0.0f);
    }
}

namespace
{
struct Spectrum
{
    double fundamentalDb, worstHarmonicDb, noiseFloorDb, lowNoiseDb;
};

/** Power of exact DFT bins of the first channel (the sine fills a whole number of periods):
    the fundamental, the highest of its harmonics 2 to 7, the mean of bins that are neither
    across the band, and of those below 4 kHz. */
Spectrum spectrum (const juce::AudioBuffer<float>& audio, double rate, double fundamentalHz)
{
    const int n = audio.getNumSamples();
    const float* x = audio.getReadPointer (0);
    const auto binPowerDb = [&] (double hz)
    {
        double re = 0.0, im = 0.0;
        const double w = juce::MathConstants<double>::twoPi * hz / rate;

        for (int i = 0; i < n; ++i)
        {
            re += x[i] * std::cos (w * i);
            im -= x[i] * std::sin (w * i);
        }

        return 10.0 * std::log10 ((re * re + im * im) / ((double) n * n) + 1.0e-30);
    };

    Spectrum s {};
    s.fundamentalDb = binPowerDb (fundamentalHz);
    s.worstHarmonicDb = -1000.0;

    for (int k = 2; k <= 7; ++k)
        s.worstHarmonicDb = std::max (s.worstHarmonicDb, binPowerDb (fundamentalHz * k));

    double all = 0.0, low = 0.0;
    int numAll = 0, numLow = 0;

    for (double hz = 137.0; hz < rate / 2.0; hz += 371.0) // never a harmonic of 1 kHz
    {
        const double p = std::pow (10.0, binPowerDb (hz) / 10.0);
        all += p;
        ++numAll;

        if (hz < 4000.0)
        {
            low += p;
            ++numLow;
        }
    }

    s.noiseFloorDb = 10.0 * std::log10 (all / numAll);
    s.lowNoiseDb = 10.0 * std::log10 (low / numLow);
    return s;
}
} // namespace

// A 1 kHz sine at -80 dBFS, some three 16-bit steps high: dithered (by default) its error is a
// noise with no harmonic standing out of it; rounded without dither, the error follows the
// signal and its harmonics stand far above everything else. Noise shaping moves the noise out of
// the low band.
TEST_F (OutputFormatTest, SixteenBitOutputIsDitheredNotTruncated)
{
    constexpr double rate = 48000.0;
    const int length = 96000; // 2000 whole periods: the harmonics fall on exact bins
    const auto input = file ("quiet.wav");
    writeAudio (input, sine (1, length, rate, 1000.0, -80.0f), rate, 24);

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        bool dithered;
    };

    const Case cases[] = {
        { "default.wav", { "--bits", "16" }, true },
        { "tpdf.flac", { "--bits", "16", "--dither", "tpdf" }, true },
        { "shaped.wav", { "--bits", "16", "--dither", "shaped" }, true },
        { "none.wav", { "--bits", "16", "--dither", "none" }, false },
    };

    std::map<std::string, Spectrum> spectra;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto args = std::vector<std::string> { path (input), "-o", path (file (c.name)), "--quiet" };
        args.insert (args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ (run (args).exitCode, 0);

        const auto s = spectrum (decodeWithFfmpeg (file (c.name), 1), rate, 1000.0);
        spectra[c.name] = s;
        // The sine itself survives either way: -80 dBFS peak is -86 dB of power in its bin.
        EXPECT_NEAR (s.fundamentalDb, -86.0, 1.0);

        if (c.dithered)
            EXPECT_LT (s.worstHarmonicDb, s.noiseFloorDb + 10.0) << "a harmonic stands out of the dither's noise";
        else
            EXPECT_GT (s.worstHarmonicDb, s.noiseFloorDb + 30.0) << "plain rounding should distort";
    }

    EXPECT_LT (spectra["shaped.wav"].lowNoiseDb, spectra["default.wav"].lowNoiseDb - 6.0);
}

// With a loudness target, what a listener decodes (ffmpeg, measured by libebur128) stays at or
// under the ceiling; a sawtooth pushed to the ceiling makes the codec overshoot, and the run says
// it lowered the level and encoded again.
TEST_F (OutputFormatTest, TargetOnLossyOutputsHoldsTheDecodedTruePeakUnderTheCeiling)
{
    struct Case
    {
        const char* name;
        double rate;
        std::vector<std::string> args;
        bool mustLower;
    };

    const Case cases[] = {
        { "saw.opus", 48000.0, { "--bitrate", "64" }, true },
        { "saw.mp3", 44100.0, { "--bitrate", "96" }, false },
        { "saw-speech.mp3", 48000.0, { "--content", "speech" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int length = (int) (c.rate * 6.0);
        juce::AudioBuffer<float> saw (2, length);

        for (int i = 0; i < length; ++i)
        {
            const double phase = std::fmod (110.0 * i / c.rate, 1.0);
            saw.setSample (0, i, (float) (0.1 * (2.0 * phase - 1.0)));
            saw.setSample (1, i, (float) (0.1 * (2.0 * phase - 1.0)));
        }

        const auto input = file (juce::String (c.name) + ".in.wav");
        writeAudio (input, saw, c.rate, 24);
        const auto output = file (c.name);
        // Gain alone, held by the ceiling: the peaks sit on it before encoding, where the codec's
        // overshoot shows. -5 LUFS is out of a sawtooth's reach under it, so the delivery misses
        // the loudness (exit 4), but never the ceiling.
        auto args = std::vector<std::string> { path (input), "-o", path (output), "--target", "-5", "--ceiling", "-1",
                                               "--gain-only", "--json", path (file ("run.json")) };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 4) << result.err;
        EXPECT_TRUE (juce::String (result.err).contains ("integrated")) << result.err;
        EXPECT_FALSE (juce::String (result.err).contains ("true peak")) << result.err;

        const auto target = jsonEntry (file ("run.json"))["loudness_target"];
        EXPECT_LE ((double) target["decoded_true_peak_dbtp"], -1.0);
        // libebur128 interpolates with a shorter filter than the renderer's meter: a few
        // hundredths of a dB apart on the same samples.
        const auto decoded = decodeWithFfmpeg (output, 2);
        EXPECT_LE (truePeakDbtp (decoded, probe (output).sampleRate), -1.0 + 0.05);

        if (c.mustLower)
        {
            EXPECT_GE ((int) target["encodes"], 2);
            EXPECT_LT ((double) target["codec_trim_db"], 0.0);
            EXPECT_TRUE (juce::String (result.out).contains ("encoded again")) << result.out;
            EXPECT_TRUE (target["summary"].toString().contains ("encoded again"));
        }
    }
}

TEST_F (OutputFormatTest, ALossyDeliveryEncodedAgainStillLimitsWhatTheGainLeavesOverTheCeiling)
{
    // A float square wave 6 dB over full scale with clicks 24 dB over, turned down to -4 LUFS: the
    // square's edges sit near the ceiling, where Opus overshoots, and the clicks still pass it
    // after the gain. The delivery is encoded again a little lower, and that second delivery must
    // judge whether the limiter can act from the rendered audio's peaks: judged from the first
    // delivery's (already limited, then turned down again), it left the limiter out, the clicks
    // decoded over the ceiling, and each encode came down further until the file missed its
    // target by 9 LU.
    const double rate = 48000.0;
    const int length = (int) (rate * 6.0);
    juce::AudioBuffer<float> loud (2, length);

    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            loud.setSample (c, i, i % 12000 == 6000 ? 16.0f : (std::fmod (110.0 * i / rate, 1.0) < 0.5 ? 2.0f : -2.0f));

    const auto input = file ("loud.wav");
    writeAudio (input, loud, rate, 32);
    const auto output = file ("loud.opus");
    const auto result = run ({ path (input), "-o", path (output), "--target", "-4", "--bitrate", "64",
                               "--json", path (file ("run.json")) });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto target = jsonEntry (file ("run.json"))["loudness_target"];
    EXPECT_LT ((double) target["gain_db"], -6.0);
    EXPECT_GE ((int) target["encodes"], 2);
    EXPECT_LT ((double) target["limiter_deepest_db"], -6.0);
    EXPECT_NEAR ((double) target["final_lufs"], -4.0, 0.5);
    EXPECT_LE ((double) target["decoded_true_peak_dbtp"], -1.0);
    EXPECT_LE (truePeakDbtp (decodeWithFfmpeg (output, 2), 48000.0), -1.0 + 0.05);
}

// Encoding options the output's format does not take are usage errors, before anything is written.
TEST_F (OutputFormatTest, EncodingOptionsTheFormatCannotTakeAreRefused)
{
    const auto input = file ("in.wav");
    writeAudio (input, testSignal (2, 4800, 48000.0, -6.0f), 48000.0, 24);

    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };

    const Case cases[] = {
        { { "-o", "out.wav", "--bits", "16", "--float" }, "--float and --bits" },
        { { "-o", "out.mp3", "--bits", "16" }, "not MP3" },
        { { "-o", "out.opus", "--dither", "tpdf" }, "not OPUS" },
        { { "-o", "out.wav", "--bitrate", "128" }, "--bitrate is for MP3 and Opus" },
        { { "-o", "out.mp3", "--bitrate", "400" }, "MP3 takes 32 to 320" },
        { { "-o", "out.wav", "--bits", "20" }, "not 16 or 24" },
        { { "-o", "out.wav", "--dither", "rectangular" }, "not tpdf, shaped or none" },
        { { "-o", "out.mp3", "--content", "podcast" }, "not music or speech" },
        { { "--format", "ogg" }, "not wav, flac, mp3 or opus" },
        { { "-o", "out.ogg" }, "must be a .wav, .flac, .mp3 or .opus file" },
    };

    for (const auto& c : cases)
    {
        auto args = c.args;
        args.insert (args.begin(), path (input));
        const auto result = run (args);
        SCOPED_TRACE (juce::StringArray ([&] { juce::StringArray a; for (auto& s : c.args) a.add (s); return a; }()).joinIntoString (" "));
        EXPECT_EQ (result.exitCode, usageError);
        EXPECT_TRUE (juce::String (result.err).contains (c.message)) << result.err;
    }

    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav" }));
}

// --format names the outputs of a folder: a batch to MP3.
TEST_F (OutputFormatTest, FormatNamesTheOutputsOfAFolder)
{
    const auto stems = dir.getChildFile ("stems");
    ASSERT_TRUE (stems.createDirectory());
    writeAudio (stems.getChildFile ("a.wav"), testSignal (2, 44100, 44100.0, -6.0f), 44100.0, 24);
    writeAudio (stems.getChildFile ("b.wav"), testSignal (1, 30000, 44100.0, -6.0f), 44100.0, 16);

    ASSERT_EQ (run ({ path (stems), "-O", path (file ("out")), "--format", "mp3", "--quiet" }).exitCode, 0);

    EXPECT_EQ (decodeWithFfmpeg (file ("out/a-tq4r.mp3"), 2).getNumSamples(), 44100);
    EXPECT_EQ (decodeWithFfmpeg (file ("out/b-tq4r.mp3"), 1).getNumSamples(), 30000);
}
} // namespace tq4r::render::test
