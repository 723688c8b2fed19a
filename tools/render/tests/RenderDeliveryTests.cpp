// Delivery that reaches its target: programmes the gain alone cannot lift are limited to the
// ceiling and reach the target, as libebur128 and a finer independent true-peak reader read them;
// what the gain alone delivers is not touched; a delivery that misses is a failure with its own
// status; the loudness is in the file for other readers; Ctrl-C in the delivery leaves nothing.

#include "RenderTestHelpers.h"

#include <FineTruePeak.h>

#include <ebur128.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>

#include <unistd.h>

namespace tq4r::render::test
{
namespace
{
constexpr int notCompliant = 4;
constexpr int interrupted = 130;

struct Figures
{
    double integratedLufs = 0.0, rangeLu = 0.0, truePeakDbtp = 0.0, fineTruePeakDbtp = 0.0;
};

/** The written file as libebur128 measures it, and its true peak at 32 times the rate. */
Figures readBack (const juce::File& file)
{
    const auto audio = readAudio (file);
    const auto channels = (unsigned) audio.samples.getNumChannels();
    const auto n = (size_t) audio.samples.getNumSamples();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (channels, (unsigned long) audio.sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });

    std::vector<float> interleaved (n * channels);
    std::vector<std::vector<float>> planar (channels, std::vector<float> (n));

    for (size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[i * channels + c] = planar[c][i] = audio.samples.getSample ((int) c, (int) i);

    ebur128_add_frames_float (state.get(), interleaved.data(), n);
    Figures f;
    ebur128_loudness_global (state.get(), &f.integratedLufs);
    ebur128_loudness_range (state.get(), &f.rangeLu);
    double peak = 0.0;

    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state.get(), c, &p);
        peak = std::max (peak, p);
    }

    f.truePeakDbtp = 20.0 * std::log10 (peak);
    f.fineTruePeakDbtp = delivery::test::fineTruePeakDbtp (planar);
    return f;
}

/** Speech-like murmur 40 dB down with full-scale clicks four times a second, single samples and
    pairs of opposite sign (whose true peak lies between the samples). */
juce::AudioBuffer<float> clicksOverQuietBed (double rate, double seconds)
{
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const auto syllables = (float) (0.5 + 0.5 * std::sin (twoPi * 3.0 * t));
        const auto v = 0.01f * syllables * ((float) std::sin (twoPi * 180.0 * t) + 0.3f * noise (rng));
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }

    for (int click = (int) (0.1 * rate); click + 1 < n; click += (int) (0.25 * rate))
    {
        b.setSample (0, click, 0.99f);
        b.setSample (0, click + 1, -0.99f);
        b.setSample (1, click, 0.99f);
    }

    return b;
}

/** Music whose peaks sit high: a chord around -20 dBFS with a kick (a decaying 60 Hz thump) and a
    bright snare (decaying noise) every half second peaking near full scale. */
juce::AudioBuffer<float> peakyMusic (double rate, double seconds)
{
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const int beat = (int) (0.5 * rate);

    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate, sinceBeat = (i % beat) / rate;
        const auto chord = 0.05 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
        const auto kick = 0.6 * std::exp (-sinceBeat * 30.0) * std::sin (twoPi * 60.0 * sinceBeat);
        const auto snare = (i / beat) % 2 == 1 ? 0.35 * std::exp (-sinceBeat * 60.0) * noise (rng) : 0.0;
        b.setSample (0, i, (float) (chord + kick + snare));
        b.setSample (1, i, (float) (0.9 * chord + kick - snare));
    }

    return b;
}

/** Loud and quiet sections 12 dB apart (both above the range's relative gate): a loudness range
    of about 12 LU. */
juce::AudioBuffer<float> wideDynamics (double rate)
{
    return sineSections (2, rate, { { -12.0f, 4.0 }, { -24.0f, 4.0 }, { -12.0f, 4.0 }, { -24.0f, 4.0 } });
}

std::string programOutput (const juce::StringArray& commandLine)
{
    juce::ChildProcess child;

    if (! child.start (commandLine))
        return {};

    return child.readAllProcessOutput().toStdString();
}

bool contains (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }
} // namespace

TEST_F (RenderTest, ProgrammesTheGainAloneCannotLiftAreLimitedToReachTheTargetUnderTheCeiling)
{
    const double rate = 48000.0;
    const auto music = peakyMusic (rate, 12.0);
    juce::AudioBuffer<float> monoMusic (1, music.getNumSamples());
    monoMusic.copyFrom (0, 0, music, 0, 0, music.getNumSamples());

    // Mono music is limited harder: one channel reads 3 dB quieter, so it takes more gain.
    const std::pair<const char*, juce::AudioBuffer<float>> programmes[] = {
        { "clicks", clicksOverQuietBed (rate, 12.0) },
        { "music", music },
        { "mono music", monoMusic },
    };

    for (const auto& [name, audio] : programmes)
    {
        writeAudio (file ("in.wav"), audio, rate, 24);

        for (const auto& [target, lufs] : { std::pair { "podcast", -16.0 }, std::pair { "streaming", -14.0 } })
        {
            SCOPED_TRACE (std::string (name) + " to " + target);

            // The gain alone is held back by the ceiling: the case to solve.
            const auto gainOnly = run ({ "in.wav", "-o", "gain-only.wav", "--target", target, "--gain-only", "-q" });
            ASSERT_EQ (gainOnly.exitCode, notCompliant) << gainOnly.err;
            EXPECT_LT (readBack (file ("gain-only.wav")).integratedLufs, lufs - 1.0);

            const auto r = run ({ "in.wav", "-o", "out.wav", "--target", target, "--json", "s.json" });
            ASSERT_EQ (r.exitCode, 0) << r.err;
            EXPECT_TRUE (contains (r.out, "verdict:        complies")) << r.out;

            const auto back = readBack (file ("out.wav"));
            EXPECT_NEAR (back.integratedLufs, lufs, 0.1);
            EXPECT_LE (back.truePeakDbtp, -1.0);
            EXPECT_LE (back.fineTruePeakDbtp, -1.0);

            const auto delivered = jsonEntry (file ("s.json"))["loudness_target"];
            EXPECT_TRUE ((bool) delivered["complies"]);
            EXPECT_EQ (delivered["verdict"].toString(), "complies");
            EXPECT_LT ((double) delivered["limiter_deepest_db"], -1.0);
            EXPECT_GT ((double) delivered["limited_seconds"], 0.0);
            EXPECT_NEAR ((double) delivered["final_lufs"], back.integratedLufs, 0.05);
        }
    }
}

TEST_F (RenderTest, WhatTheGainAloneDeliversIsNotTouchedByTheLimiter)
{
    const double rate = 44100.0;
    writeAudio (file ("in.wav"), sineSections (2, rate, { { -30.0f, 3.0 }, { -24.0f, 3.0 } }), rate, 24);

    for (const char* target : { "ebu-r128", "podcast" })
    {
        SCOPED_TRACE (target);
        const auto limited = run ({ "in.wav", "-o", "default.wav", "--target", target, "--json", "s.json", "-q" });
        const auto gainOnly = run ({ "in.wav", "-o", "gain-only.wav", "--target", target, "--gain-only", "-q" });
        ASSERT_EQ (limited.exitCode, 0) << limited.err;
        ASSERT_EQ (gainOnly.exitCode, 0) << gainOnly.err;

        const auto a = readAudio (file ("default.wav")), b = readAudio (file ("gain-only.wav"));
        ASSERT_EQ (a.samples.getNumSamples(), b.samples.getNumSamples());
        EXPECT_EQ (maxDifference (a.samples, b.samples), 0.0f);

        const auto delivered = jsonEntry (file ("s.json"))["loudness_target"];
        EXPECT_EQ ((double) delivered["limiter_deepest_db"], 0.0);
        EXPECT_EQ ((int) delivered["passes"], 1);
    }
}

TEST_F (RenderTest, ADeliveryThatMissesFailsWithItsStatusAndReasonWhileItsNeighboursRender)
{
    const double rate = 48000.0;
    auto in = file ("in");
    in.createDirectory();
    writeAudio (in.getChildFile ("wide.wav"), wideDynamics (rate), rate, 24);
    writeAudio (in.getChildFile ("steady.wav"), sineSections (2, rate, { { -20.0f, 6.0 } }), rate, 24);

    // Alone: the summary's verdict, one line on standard error, the status, the file written.
    const auto single = run ({ path (in.getChildFile ("wide.wav")), "-o", "wide-out.wav", "--target", "-23", "--max-range", "5",
                               "--gain-only", "--json", "s.json" });
    EXPECT_EQ (single.exitCode, notCompliant) << single.err;
    EXPECT_TRUE (contains (single.out, "verdict:        does not comply: loudness range ")) << single.out;
    EXPECT_TRUE (contains (single.err, "does not comply with -23.0 LUFS, ceiling -1.0 dBTP: loudness range ")) << single.err;
    EXPECT_TRUE (contains (single.err, " LU over the 5.0 LU limit\n")) << single.err;
    EXPECT_TRUE (file ("wide-out.wav").existsAsFile());
    const auto entry = jsonEntry (file ("s.json"))["loudness_target"];
    EXPECT_FALSE ((bool) entry["complies"]);
    EXPECT_TRUE (entry["verdict"].toString().startsWith ("does not comply: loudness range ")) << entry["verdict"].toString();

    // In a batch: the other file renders and complies, the table and the JSON Lines say which missed.
    const auto batch = run ({ path (in), "-O", path (file ("out")), "--target", "-23", "--max-range", "5", "--gain-only",
                              "--json-lines", path (file ("lines.jsonl")) });
    EXPECT_EQ (batch.exitCode, notCompliant) << batch.err;
    EXPECT_TRUE (file ("out").getChildFile ("steady-tq4r.wav").existsAsFile());
    EXPECT_TRUE (file ("out").getChildFile ("wide-tq4r.wav").existsAsFile());
    EXPECT_TRUE (contains (batch.out, "does not comply: loudness range ")) << batch.out;
    EXPECT_TRUE (contains (batch.err, "wide.wav: does not comply")) << batch.err;

    juce::StringArray lines;
    lines.addLines (file ("lines.jsonl").loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 2);

    for (const auto& line : lines)
    {
        const auto parsed = juce::JSON::parse (line);
        const bool wide = parsed["input_file"].toString().endsWith ("wide.wav");
        EXPECT_EQ ((bool) parsed["loudness_target"]["complies"], ! wide) << line;
    }
}

TEST_F (RenderTest, ATargetOutOfReachUnderItsCeilingFailsAfterABoundedRise)
{
    // A sawtooth can only be made louder under a -1 dBTP ceiling by flattening it towards a
    // square wave: -5 LUFS asks for far more than the limiter may take.
    const double rate = 48000.0;
    const int n = (int) (6.0 * rate);
    juce::AudioBuffer<float> saw (1, n);

    for (int i = 0; i < n; ++i)
        saw.setSample (0, i, 0.1f * (2.0f * (float) std::fmod (i * 110.0 / rate, 1.0) - 1.0f));

    writeAudio (file ("in.wav"), saw, rate, 24);
    const auto r = run ({ "in.wav", "-o", "out.wav", "--target", "-5", "--json", "s.json", "-q" });
    EXPECT_EQ (r.exitCode, notCompliant) << r.err;
    EXPECT_TRUE (contains (r.err, "does not comply with -5.0 LUFS, ceiling -1.0 dBTP: integrated ")) << r.err;

    const auto delivered = jsonEntry (file ("s.json"))["loudness_target"];
    const double plannedGainDb = -5.0 - (double) delivered["measured_lufs"];
    // The rendered audio's profile showed that more gain would hardly make it louder: the gain
    // stayed within the bound, and one pass wrote it.
    EXPECT_GE ((double) delivered["gain_db"], plannedGainDb - 0.001);
    EXPECT_LE ((double) delivered["gain_db"], plannedGainDb + 30.0);
    EXPECT_EQ ((int) delivered["passes"], 1);
    EXPECT_FALSE ((bool) delivered["complies"]);

    // What was written still keeps to the ceiling.
    const auto back = readBack (file ("out.wav"));
    EXPECT_LE (back.truePeakDbtp, -1.0);
    EXPECT_LE (back.fineTruePeakDbtp, -1.0);
    EXPECT_LT (back.integratedLufs, -5.5);
}

TEST_F (RenderTest, TheLoudnessIsWrittenIntoTheFileForOtherReadersToRead)
{
    const double rate = 48000.0;
    const auto audio = peakyMusic (rate, 6.0);
    writeAudio (file ("in.wav"), audio, rate, 24);

    const auto wav = run ({ "in.wav", "-o", "out.wav", "--target", "podcast", "--json", "wav.json", "-q" });
    ASSERT_EQ (wav.exitCode, 0) << wav.err;
    const auto figures = jsonEntry (file ("wav.json"))["output"];
    const auto hundredths = [] (const juce::var& v) { return juce::String ((double) v, 2).toStdString(); };
    const auto field = [] (const juce::var& v) { return juce::String::formatted ("%6.2f", (double) v).toStdString(); };

    // libsndfile reads the bext chunk's version 2 loudness fields; ffmpeg reads the chunk too.
    const auto broadcast = programOutput ({ "sndfile-info", "--broadcast", path (file ("out.wav")) });
    EXPECT_TRUE (contains (broadcast, "BWF version              : 2")) << broadcast;
    EXPECT_TRUE (contains (broadcast, "Loudness value           : " + field (figures["integrated_lufs"]) + " LUFS")) << broadcast;
    EXPECT_TRUE (contains (broadcast, "Loudness range           : " + field (figures["loudness_range_lu"]) + " LU")) << broadcast;
    EXPECT_TRUE (contains (broadcast, "Max. true peak level     : " + field (figures["true_peak_dbtp"]) + " dBTP")) << broadcast;
    EXPECT_TRUE (contains (broadcast, "Max. momentary loudness  : " + field (figures["max_momentary_lufs"]) + " LUFS")) << broadcast;
    EXPECT_TRUE (contains (broadcast, "Max. short term loudness : " + field (figures["max_short_term_lufs"]) + " LUFS")) << broadcast;
    EXPECT_TRUE (contains (broadcast, "Coding history           : A=PCM,F=48000,W=24,M=stereo,T=tq4r-render ")) << broadcast;

    const auto probe = programOutput ({ "ffprobe", "-v", "error", "-show_entries", "format_tags:stream=duration_ts", path (file ("out.wav")) });
    EXPECT_TRUE (contains (probe, "TAG:coding_history=A=PCM,F=48000,W=24")) << probe;
    EXPECT_TRUE (contains (probe, "duration_ts=" + std::to_string (audio.getNumSamples()))) << probe;

    // A FLAC carries the same figures as tags, and stays a valid stream.
    const auto flac = run ({ "in.wav", "-o", "out.flac", "--target", "podcast", "--json", "flac.json", "-q" });
    ASSERT_EQ (flac.exitCode, 0) << flac.err;
    const auto flacFigures = jsonEntry (file ("flac.json"))["output"];
    const auto tags = programOutput ({ "metaflac", "--export-tags-to=-", path (file ("out.flac")) });
    EXPECT_TRUE (contains (tags, "LOUDNESS_INTEGRATED=" + hundredths (flacFigures["integrated_lufs"]) + " LUFS\n")) << tags;
    EXPECT_TRUE (contains (tags, "LOUDNESS_RANGE=" + hundredths (flacFigures["loudness_range_lu"]) + " LU\n")) << tags;
    EXPECT_TRUE (contains (tags, "LOUDNESS_TRUE_PEAK=" + hundredths (flacFigures["true_peak_dbtp"]) + " dBTP\n")) << tags;
    EXPECT_TRUE (contains (tags, "REPLAYGAIN_TRACK_GAIN=-2.00 dB\n") || contains (tags, "REPLAYGAIN_TRACK_GAIN=-1.9")) << tags;
    EXPECT_EQ (runProgram ({ "flac", "-t", "-s", path (file ("out.flac")) }), 0);

    // The audio reads the same whichever way: the FLAC holds the WAV's samples.
    EXPECT_EQ (maxDifference (readAudio (file ("out.wav")).samples, readAudio (file ("out.flac")).samples), 0.0f);
}

TEST_F (RenderTest, CtrlCDuringTheDeliveryLeavesNothingBehind)
{
    // Standard error on a terminal held stopped (XOFF): the renderer blocks at each redraw of its
    // progress bar, which it draws at once when the delivery begins. The test lets it on one
    // redraw at a time until it is held at a redraw with the output open: inside the delivery.
    // Where the renderer is held is read from /proc/PID/syscall (Linux, with the kernel's syscall
    // tracing, as Debian's has it); without it the renderer would stay held for good.
    if (juce::File ("/proc/self/syscall").loadFileAsString().isEmpty())
        GTEST_SKIP() << "this kernel does not show /proc/PID/syscall";

    const double rate = 48000.0;
    writeAudio (file ("in.wav"), clicksOverQuietBed (rate, 20.0), rate, 24);

    // The temporary file's folder named by --temp-dir, and by TMPDIR, which the child inherits.
    for (const bool byOption : { true, false })
    {
        SCOPED_TRACE (byOption ? "--temp-dir" : "TMPDIR");
        file ("out").deleteRecursively();
        file ("tmp").deleteRecursively();
        file ("out").createDirectory();
        file ("tmp").createDirectory();

        std::vector<std::string> args { "in.wav", "-o", "out/out.wav", "--target", "podcast", "--progress" };

        if (byOption)
            args.insert (args.end(), { "--temp-dir", "tmp" });
        else
            ::setenv ("TMPDIR", file ("tmp").getFullPathName().toRawUTF8(), 1);

        int master = -1;
        const auto pid = startRendererOnTerminal (args, dir, master);
        ::unsetenv ("TMPDIR");
        ASSERT_GT (pid, 0);
        const char stop = 0x13, start = 0x11;
        ASSERT_EQ (::write (master, &stop, 1), 1);

        const auto procFile = [pid] (const char* name) { return juce::File ("/proc/" + juce::String (pid) + "/" + name); };
        const auto blockedOnTerminal = [&] { return procFile ("syscall").loadFileAsString().startsWith ("1 0x2 "); };
        const auto hasOpenIn = [&] (const juce::File& folder)
        {
            for (const auto& fd : procFile ("fd").findChildFiles (juce::File::findFiles, false))
                if (fd.getLinkedTarget().getParentDirectory() == folder)
                    return true;

            return false;
        };

        bool inDelivery = false;

        while (waitWhileRunning (pid, blockedOnTerminal))
        {
            if ((inDelivery = hasOpenIn (file ("out"))))
                break;

            // One redraw on: the terminal runs until the renderer is past the one it was held at.
            ASSERT_EQ (::write (master, &start, 1), 1);
            waitWhileRunning (pid, [&] { return ! blockedOnTerminal(); });
            ASSERT_EQ (::write (master, &stop, 1), 1);
        }

        ASSERT_TRUE (inDelivery) << "the render ended before its delivery was seen";
        EXPECT_TRUE (hasOpenIn (file ("tmp"))) << "the rendered audio is read from the temporary folder";
        ::kill (pid, SIGINT);
        ASSERT_EQ (::write (master, &start, 1), 1);
        const auto r = waitForTerminalRenderer (pid, master, dir);

        EXPECT_EQ (r.exitCode, interrupted) << r.err;
        EXPECT_TRUE (file ("out").findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
        EXPECT_TRUE (file ("tmp").findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
    }
}
} // namespace tq4r::render::test
