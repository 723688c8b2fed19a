// Loudness as the renderer reports it, against the test signals of EBU Tech 3341 and 3342,
// synthesised here. They check how the renderer feeds the measurement (channel map, sample rate,
// mono), not the measuring library itself.

#include "RenderTestHelpers.h"

#include <cmath>

namespace tq4r::render::test
{
namespace
{
/** Renders with neutral settings and a JSON summary, and returns the file's entry. */
juce::var renderForJson (const juce::File& in, const juce::File& json,
                         std::vector<std::string> extra = {})
{
    std::vector<std::string> args { path (in), "-o", path (in.getSiblingFile ("out.wav")), "-q", "--float", "--json", path (json) };
    args.insert (args.end(), extra.begin(), extra.end());
    const auto r = runRenderer (args, in.getParentDirectory());
    EXPECT_EQ (r.exitCode, 0) << r.err;
    return jsonEntry (json);
}

double number (const juce::var& object, const char* section, const char* key)
{
    const auto value = object[section][key];
    EXPECT_TRUE (value.isDouble() || value.isInt() || value.isInt64()) << section << "." << key << " is not a number";
    return (double) value;
}

struct LoudnessCase
{
    const char* name;
    int channels;
    double sampleRate;
    std::vector<std::pair<float, double>> sections; // peak level in dBFS, seconds
    const char* key;
    double expected;
    double tolerance;
};

void PrintTo (const LoudnessCase& c, std::ostream* os) { *os << c.name; }

class RenderLoudnessTest : public RenderTest, public ::testing::WithParamInterface<LoudnessCase>
{
};

TEST_P (RenderLoudnessTest, InputMeasuresAsTheStandardSays)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> signal;

    switch (c.sections.size())
    {
        case 1: signal = sineSections (c.channels, c.sampleRate, { c.sections[0] }); break;
        case 2: signal = sineSections (c.channels, c.sampleRate, { c.sections[0], c.sections[1] }); break;
        default: FAIL() << "one or two sections";
    }

    writeAudio (file ("in.wav"), signal, c.sampleRate, 32);
    const auto entry = renderForJson (file ("in.wav"), file ("s.json"));
    EXPECT_NEAR (number (entry, "input", c.key), c.expected, c.tolerance) << juce::JSON::toString (entry["input"]);
}

INSTANTIATE_TEST_SUITE_P (
    Ebu, RenderLoudnessTest,
    ::testing::Values (
        // Tech 3341: a stereo 1 kHz sine at -23 dBFS in each channel reads -23 LUFS.
        LoudnessCase { "StereoSineAtMinus23", 2, 48000.0, { { -23.0f, 20.0 } }, "integrated_lufs", -23.0, 0.1 },
        LoudnessCase { "StereoSineAtMinus33", 2, 48000.0, { { -33.0f, 20.0 } }, "integrated_lufs", -33.0, 0.1 },
        // The filters follow the file's rate.
        LoudnessCase { "StereoSineAtMinus23At44k1", 2, 44100.0, { { -23.0f, 10.0 } }, "integrated_lufs", -23.0, 0.1 },
        LoudnessCase { "StereoSineAtMinus23At96k", 2, 96000.0, { { -23.0f, 10.0 } }, "integrated_lufs", -23.0, 0.1 },
        // Mono is one channel, not a dual-mono pair: 3 dB below the stereo sine.
        LoudnessCase { "MonoSineAtMinus23", 1, 48000.0, { { -23.0f, 10.0 } }, "integrated_lufs", -26.0, 0.1 },
        // Tech 3342: the loudness range of two sections is their difference.
        LoudnessCase { "RangeOf10", 2, 48000.0, { { -20.0f, 20.0 }, { -30.0f, 20.0 } }, "loudness_range_lu", 10.0, 1.0 },
        LoudnessCase { "RangeOf5", 2, 48000.0, { { -20.0f, 20.0 }, { -15.0f, 20.0 } }, "loudness_range_lu", 5.0, 1.0 },
        LoudnessCase { "MonoRangeOf10", 1, 44100.0, { { -20.0f, 20.0 }, { -30.0f, 20.0 } }, "loudness_range_lu", 10.0, 1.0 },
        LoudnessCase { "SteadySineHasNoRange", 2, 48000.0, { { -23.0f, 20.0 } }, "loudness_range_lu", 0.0, 0.1 },
        // Momentary and short-term maxima of a steady sine are its loudness.
        LoudnessCase { "MaxMomentary", 2, 48000.0, { { -30.0f, 5.0 }, { -20.0f, 5.0 } }, "max_momentary_lufs", -20.0, 0.1 },
        LoudnessCase { "MaxShortTerm", 2, 48000.0, { { -30.0f, 5.0 }, { -20.0f, 5.0 } }, "max_short_term_lufs", -20.0, 0.1 }),
    [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
TEST_F (RenderTest, TruePeakFindsWhatTheSamplesMiss)
{
    // A quarter-rate sine whose samples fall 45 degrees off its crests: they read 3 dB low.
    const double rate = 48000.0;
    const int length = 2 * (int) rate;
    juce::AudioBuffer<float> signal (2, length);

    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            signal.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4.0));

    writeAudio (file ("in.wav"), signal, rate, 32);
    const auto entry = renderForJson (file ("in.wav"), file ("s.json"));

    const double samplePeak = number (entry, "input", "peak_dbfs");
    const double truePeak = number (entry, "input", "true_peak_dbtp");
    EXPECT_NEAR (samplePeak, 20.0 * std::log10 (0.5 * std::sqrt (0.5)), 0.01);
    EXPECT_NEAR (truePeak, 20.0 * std::log10 (0.5), 0.3);
    EXPECT_GT (truePeak, samplePeak + 2.5);
}

TEST_F (RenderTest, SilenceHasNoLoudnessAndTheJsonSaysNull)
{
    // A new AudioBuffer holds whatever its memory held before; silence has to be written.
    juce::AudioBuffer<float> silence (2, 48000 * 4);
    silence.clear();
    writeAudio (file ("in.wav"), silence, 48000.0, 24);
    const auto entry = renderForJson (file ("in.wav"), file ("s.json"));

    for (const char* section : { "input", "output" })
        for (const char* key : { "integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "max_momentary_lufs",
                                 "max_short_term_lufs", "peak_dbfs", "rms_dbfs" })
            EXPECT_TRUE (entry[section][key].isVoid()) << section << "." << key << " should be null";

    EXPECT_TRUE (file ("s.json").loadFileAsString().contains ("\"integrated_lufs\": null"));
}

//==============================================================================
TEST_F (RenderTest, TheJsonSummaryHoldsSettingsLoudnessAndGainReduction)
{
    writeAudio (file ("in.wav"), testSignal (2, 5 * 48000, 48000.0, -3.0f), 48000.0, 24);
    const auto r = run ({ "in.wav", "-o", "out.wav", "--ratio", "5.5", "--mode", "B", "--input-gain", "-2.5",
                          "--json", "s.json" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto entry = jsonEntry (file ("s.json"));

    EXPECT_EQ (entry["input_file"].toString(), file ("in.wav").getFullPathName());
    EXPECT_EQ (entry["output_file"].toString(), file ("out.wav").getFullPathName());
    EXPECT_TRUE ((bool) entry["ok"]);
    EXPECT_FALSE (entry.hasProperty ("error"));

    const auto settings = entry["settings"];
    EXPECT_EQ ((double) settings["COMPRESS_RATIO"], 5.5);
    EXPECT_EQ ((double) settings["INPUT_GAIN"], -2.5);
    EXPECT_EQ ((double) settings["OUTPUT_GAIN"], 0.0);
    EXPECT_EQ (settings["MODE"].toString(), "B");
    EXPECT_TRUE (settings["SIDE_CHAIN"].isBool());
    EXPECT_FALSE ((bool) settings["SIDE_CHAIN"]);
    EXPECT_EQ (settings.getDynamicObject()->getProperties().size(), 8);

    for (const char* section : { "input", "output" })
        for (const char* key : { "integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "peak_dbfs", "rms_dbfs" })
            EXPECT_TRUE (entry[section][key].isDouble()) << section << "." << key;

    // The levels agree with the summary printed for people, and the processor did compress.
    EXPECT_NE (r.out.find ("input:          peak " + juce::String (number (entry, "input", "peak_dbfs"), 1).toStdString()),
               std::string::npos) << r.out;
    EXPECT_LT (number (entry, "gain_reduction", "deepest_db"), -6.0);
    EXPECT_LT (number (entry, "gain_reduction", "average_db"), 0.0);
    EXPECT_LT (number (entry, "output", "integrated_lufs"), number (entry, "input", "integrated_lufs") - 2.0);
    EXPECT_EQ ((int) entry["latency_samples"], processorLatency (48000.0));
    EXPECT_GT ((double) entry["realtime_factor"], 0.0);
}

TEST_F (RenderTest, LevelingShrinksTheLoudnessRange)
{
    // Tech 3342's range of 10 LU, raised 12 dB so both sections lie over the threshold, through
    // a high ratio: the loud section loses far more than the quiet one.
    writeAudio (file ("in.wav"), sineSections (2, 48000.0, { { -20.0f, 20.0 }, { -30.0f, 20.0 } }), 48000.0, 24);
    const auto r = run ({ "in.wav", "-o", "out.wav", "--input-gain", "12", "--ratio", "8", "--output-gain", "12",
                          "--json", "s.json" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto entry = jsonEntry (file ("s.json"));

    const double rangeIn = number (entry, "input", "loudness_range_lu");
    const double rangeOut = number (entry, "output", "loudness_range_lu");
    EXPECT_NEAR (rangeIn, 10.0, 1.0);
    EXPECT_LT (rangeOut, 4.0);
    EXPECT_NE (r.out.find ("LU narrower"), std::string::npos) << r.out;

    // The automatic level makes up what the compressor takes away, settling within a second, so
    // over sections this long it gives each one its loudness back, raised by the input gain.
    ASSERT_EQ (run ({ "in.wav", "-o", "auto.wav", "--input-gain", "12", "--ratio", "8", "--auto-level", "on",
                      "--json", "auto.json" })
                   .exitCode,
               0);
    const auto automatic = jsonEntry (file ("auto.json"));
    EXPECT_NEAR (number (automatic, "output", "integrated_lufs"), number (automatic, "input", "integrated_lufs") + 12.0, 0.5);
    EXPECT_LT (number (automatic, "gain_reduction", "deepest_db"), -6.0);
}
} // namespace
} // namespace tq4r::render::test
