// --target: the output delivered at a loudness, checked by reading the written file back with
// libebur128 itself; the ceiling that holds it; batches; what cannot be measured; bad values.

#include "RenderTestHelpers.h"

#include <ebur128.h>

#include <cmath>
#include <memory>

namespace tq4r::render::test
{
namespace
{
// Exit code expected for every refused argument in the bad-value cases. Runs that finish without
// complying end with 4 instead.
constexpr int usageError = 2;

// Integrated loudness, and the highest true peak over all channels in dBTP.
struct Readback
{
    double integratedLufs = 0.0;
    double truePeakDbtp = 0.0;
};

/** The written file as libebur128 measures it. */
Readback measureFile (const juce::File& file)
{
    // readAudio gives one buffer per channel, but libebur128 takes interleaved frames. Sample i of
    // channel c therefore goes to i * channels + c, so in stereo the right channel's sample 10
    // lands at index 21.
    const auto audio = readAudio (file);
    const auto channels = (unsigned) audio.samples.getNumChannels();
    // The state is opened in integrated and true-peak modes, which ebur128_loudness_global and
    // ebur128_true_peak need. ebur128_destroy takes a pointer to the pointer, hence the lambda
    // deleter.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (channels, (unsigned long) audio.sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });

    std::vector<float> interleaved ((size_t) audio.samples.getNumSamples() * channels);

    for (int i = 0; i < audio.samples.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[(size_t) i * channels + c] = audio.samples.getSample ((int) c, i);

    // All the frames are added in one call.
    ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) audio.samples.getNumSamples());
    Readback r;
    ebur128_loudness_global (state.get(), &r.integratedLufs);
    double peak = 0.0;

    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state.get(), c, &p);
        peak = std::max (peak, p);
    }

    // Converts the linear peak to decibels: 0.5 gives about -6.02 dBTP, and a zero peak gives
    // minus infinity.
    r.truePeakDbtp = 20.0 * std::log10 (peak);
    return r;
}

/** Loud and quiet passages (12 dB apart) of a chord that swells and fades four times a second:
    a programme whose short-term loudness moves, unlike a steady sine, with the modest crest
    factor of music, so that a podcast target does not meet the ceiling. */
juce::AudioBuffer<float> variedProgramme (double rate, double seconds)
{
    // Frame count for the given length: 8 s at 44100 Hz gives 352800.
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> b (2, n);
    const auto twoPi = 2.0 * juce::MathConstants<double>::pi;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // The first two seconds of every four use 0.25 and the next two 0.0625. The ratio is 4,
        // and 20·log10(4) ≈ 12.04 dB, which is the 12 dB apart.
        const float section = std::fmod (t, 4.0) < 2.0 ? 0.25f : 0.0625f;
        // Scales between 0.2 and 1.0 four times a second.
        const float swell = 0.6f + 0.4f * (float) std::sin (twoPi * 4.0 * t);
        // The partials' amplitudes add up to 2.2, so |v| is at most 0.25 × 1.0 × 2.2 = 0.55.
        const float chord = (float) (std::sin (twoPi * 220.0 * t) + 0.7 * std::sin (twoPi * 330.0 * t)
                                     + 0.5 * std::sin (twoPi * 550.0 * t));
        const float v = section * swell * chord;
        b.setSample (0, i, v);
        // The right channel is 0.9 times the left, so the channels differ in level.
        b.setSample (1, i, 0.9f * v);
    }

    return b;
}
} // namespace

TEST_F (RenderTest, TargetIsMetWithinATenthOfALoudnessUnitAndTheCeilingHolds)
{
    struct Signal
    {
        const char* name;
        // Built from the rate each time, so each signal exists at both rates.
        std::function<juce::AudioBuffer<float> (double rate)> make;
    };

    // The first two after EBU Tech 3341's own: a 1 kHz stereo sine at -23 dBFS (which reads
    // -23.0 LUFS), and the same sine at -36, -23 and -36 dBFS in turn (which must also read
    // -23.0 LUFS through the gate); shortened here.
    const Signal signals[] = {
        { "SineMinus23", [] (double rate) { return sineSections (2, rate, { { -23.0f, 6.0 } }); } },
        { "SineSections", [] (double rate) { return sineSections (2, rate, { { -36.0f, 2.0 }, { -23.0f, 4.0 }, { -36.0f, 2.0 } }); } },
        { "VariedProgramme", [] (double rate) { return variedProgramme (rate, 8.0); } },
    };

    // 2 rates × 3 signals × 2 targets gives twelve renders, each checked on its own.
    for (const double rate : { 44100.0, 96000.0 })
        for (const auto& signal : signals)
        {
            writeAudio (file ("in.wav"), signal.make (rate), rate, 24);

            for (const char* target : { "-23", "podcast" })
            {
                SCOPED_TRACE (juce::String (signal.name) + " at " + juce::String (rate) + " Hz to " + target);
                const auto r = run ({ "in.wav", "-o", "out.wav", "--target", target, "--json", "s.json", "--ratio", "4" });
                ASSERT_EQ (r.exitCode, 0) << r.err;

                const double wanted = juce::String (target) == "podcast" ? -16.0 : -23.0;
                const auto back = measureFile (file ("out.wav"));
                // The file read back must be within 0.1 LU of the target, with a true peak at or
                // below -1 dBTP.
                EXPECT_NEAR (back.integratedLufs, wanted, 0.1);
                EXPECT_LE (back.truePeakDbtp, -1.0);

                const auto delivered = jsonEntry (file ("s.json"))["loudness_target"];
                EXPECT_TRUE ((bool) delivered["reached"]);
                EXPECT_NEAR ((double) delivered["final_lufs"], back.integratedLufs, 0.05);
                // The measured value plus the gain must equal the target, e.g. -35.2 LUFS measured
                // with 12.2 dB gain reaches -23.
                EXPECT_NEAR ((double) delivered["measured_lufs"] + (double) delivered["gain_db"], wanted, 0.001);
                // The summary prints the target to one decimal, e.g. "reached -16.0 LUFS".
                EXPECT_NE (r.out.find ("reached " + juce::String (wanted, 1).toStdString() + " LUFS"), std::string::npos) << r.out;
            }
        }
}

TEST_F (RenderTest, WithTheGainAloneAProgrammeWhosePeaksForbidTheTargetIsHeldByTheCeilingAndDoesNotComply)
{
    // A quiet tone with a few loud clicks: the clicks reach the ceiling long before the tone
    // reaches -10 LUFS.
    const double rate = 48000.0;
    auto signal = sineSections (2, rate, { { -40.0f, 6.0 } });

    // Five single-sample clicks at 0.7 (about -3.1 dBFS), at seconds 1 to 5 on both channels.
    // Lifting them only to the -2 dBTP ceiling leaves the -40 dBFS tone far below -10 LUFS.
    for (int click = 1; click < 6; ++click)
        for (int c = 0; c < 2; ++c)
            signal.setSample (c, (int) (click * rate), 0.7f);

    writeAudio (file ("in.wav"), signal, rate, 24);
    const auto r = run ({ "in.wav", "-o", "out.wav", "--target", "-10", "--ceiling", "-2", "--gain-only", "--json", "s.json" });
    // Exit code 4: the file is written but does not comply with the target.
    ASSERT_EQ (r.exitCode, 4) << r.err;
    EXPECT_NE (r.out.find ("of -10.0: held by the -2.0 dBTP ceiling"), std::string::npos) << r.out;
    EXPECT_NE (r.err.find ("LU under the -10.0 LUFS target (tolerance 0.5 LU)"), std::string::npos) << r.err;

    const auto back = measureFile (file ("out.wav"));
    EXPECT_LE (back.truePeakDbtp, -2.0);
    // The peak lies in (-2.1, -2.0], so the gain stops at the ceiling itself and not at some
    // margin below it.
    EXPECT_GT (back.truePeakDbtp, -2.1) << "held at the ceiling, not below it";
    EXPECT_LT (back.integratedLufs, -11.0);

    const auto delivered = jsonEntry (file ("s.json"))["loudness_target"];
    EXPECT_FALSE ((bool) delivered["reached"]);
    EXPECT_FALSE ((bool) delivered["complies"]);
    EXPECT_TRUE ((bool) delivered["held_by_ceiling"]);
    // The shortfall is the target minus the loudness reached, positive when under: reaching -38.9
    // gives 28.9.
    EXPECT_NEAR ((double) delivered["shortfall_lu"], -10.0 - back.integratedLufs, 0.05);
}

TEST_F (RenderTest, ABatchWithATargetGivesEachFileItsSingleRunOutputAndReportsWhatCannotBeMeasured)
{
    // Four inputs: a 5 s varied programme, a mono -30 dBFS sine, one second of zeros (48000
    // frames), and a 0.2 s sine, which is shorter than one 400 ms BS.1770 gating block.
    auto in = file ("in");
    in.createDirectory();
    const double rate = 48000.0;
    writeAudio (in.getChildFile ("a.wav"), variedProgramme (rate, 5.0), rate, 24);
    writeAudio (in.getChildFile ("b.wav"), sineSections (1, rate, { { -30.0f, 4.0 } }), rate, 16);
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    writeAudio (in.getChildFile ("silent.wav"), silence, rate, 24);
    writeAudio (in.getChildFile ("short.wav"), sineSections (2, rate, { { -20.0f, 0.2 } }), rate, 24);

    // Silence and a file too short to measure cannot be delivered: they do not comply.
    const auto batch = run ({ path (in), "-O", path (file ("batch")), "--target", "ebu-r128", "--json", path (file ("b.json")) });
    // Two files cannot be delivered, so the whole batch ends with 4, yet all four files still have
    // JSON entries.
    ASSERT_EQ (batch.exitCode, 4) << batch.err;
    EXPECT_NE (batch.err.find ("silent.wav: loudness target"), std::string::npos) << batch.err;
    EXPECT_NE (batch.err.find ("short.wav: loudness target"), std::string::npos) << batch.err;

    for (int i = 0; i < 4; ++i)
    {
        const auto entry = jsonEntry (file ("b.json"), i);
        // Entries are identified by input file name, so nothing here rests on their order.
        const auto name = juce::File (entry["input_file"].toString()).getFileName();
        SCOPED_TRACE (name);
        const auto delivered = entry["loudness_target"];
        const bool measurable = name == "a.wav" || name == "b.wav";
        EXPECT_EQ ((bool) delivered["measurable"], measurable);
        EXPECT_EQ ((bool) delivered["reached"], measurable);
        EXPECT_EQ ((double) delivered["gain_db"], measurable ? (double) delivered["gain_db"] : 0.0);

        EXPECT_EQ ((bool) delivered["complies"], measurable);

        // Each file is rendered alone with the same target. The batch output, named stem +
        // "-tq4r.wav", must match it in length and sample for sample (maxDifference 0).
        const auto single = run ({ path (in.getChildFile (name)), "-o", path (file ("single.wav")), "--target", "ebu-r128" });
        ASSERT_EQ (single.exitCode, measurable ? 0 : 4) << single.err;
        EXPECT_EQ (readAudio (file ("batch").getChildFile (juce::File (name).getFileNameWithoutExtension() + "-tq4r.wav")).samples.getNumSamples(),
                   readAudio (file ("single.wav")).samples.getNumSamples());
        EXPECT_EQ (maxDifference (readAudio (file ("batch").getChildFile (juce::File (name).getFileNameWithoutExtension() + "-tq4r.wav")).samples,
                                  readAudio (file ("single.wav")).samples),
                   0.0f);
    }
}

TEST_F (RenderTest, BadTargetValuesAreRefusedInOneLineWritingNothing)
{
    // A one-second input, so that each case tests only the argument's refusal.
    writeAudio (file ("in.wav"), sineSections (2, 48000.0, { { -20.0f, 1.0 } }), 48000.0, 24);

    // Each case pairs extra arguments with a substring of its error. "0.5" is refused because it
    // is above 0 and "-71" because it is below -70. Repeated flags are refused as "given twice",
    // and flags that depend on --target are refused when given without it.
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases {
        { { "--target", "-71" }, "out of range -70 to 0" },
        { { "--target", "0.5" }, "out of range -70 to 0" },
        { { "--target", "loud" }, "neither a loudness in LUFS nor one of ebu-r128, ebu-r128-s1, atsc-a85, podcast, streaming" },
        { { "--target", "-16x" }, "neither a loudness" },
        { { "--target", "nan" }, "neither a loudness" },
        { { "--target", "-16", "--target", "podcast" }, "given twice" },
        { { "--target", "-16", "--ceiling", "0.1" }, "above 0 dBTP" },
        { { "--target", "-16", "--ceiling", "low" }, "not a number" },
        { { "--target", "-16", "--ceiling", "-1", "--ceiling", "-2" }, "given twice" },
        { { "--ceiling", "-1" }, "--ceiling needs a --target" },
        { { "--gain-only" }, "--gain-only needs a --target" },
        { { "--max-range", "8" }, "--max-range needs a --target" },
        { { "--target", "-16", "--tolerance", "11" }, "--tolerance: \"11\" is not a number of LU from 0 to 10" },
        { { "--target", "-16", "--max-short-term", "3" }, "--max-short-term: \"3\" is not a number of LUFS from -70 to 0" },
        { { "--target", "-16", "--max-range", "wide" }, "--max-range: \"wide\" is not a number of LU from 0 to 50" },
        { { "--target", "-16", "--temp-dir", "no-such-folder" }, "is not a folder" },
    };

    for (const auto& [extra, message] : cases)
    {
        std::vector<std::string> args { "in.wav", "-o", "out.wav" };
        args.insert (args.end(), extra.begin(), extra.end());
        juce::StringArray shown;

        for (const auto& e : extra)
            shown.add (e);

        SCOPED_TRACE (shown.joinIntoString (" "));

        // The folder listing must be the same before and after the run, so a refused run leaves no
        // output or temporary file.
        const auto before = listing();
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, usageError) << r.err;
        EXPECT_NE (r.err.find (message), std::string::npos) << r.err;
        // Exactly one newline, so the refusal is a single line.
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ (listing(), before);
    }
}
} // namespace tq4r::render::test
