// Runs the built tq4r-render on real files and checks what it writes.

#include "RenderTestHelpers.h"

#include <PluginProcessor.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <limits>
#include <set>

namespace tq4r::render::test
{
namespace
{
// Every test that uses this constant writes and renders at this rate.
constexpr double rate = 48000.0;
// That is 48123 samples: at 512 per block, 93 whole blocks and a last one of 507 samples.
constexpr int oddLength = 48000 + 123; // not a whole number of blocks

/** A test name from any text: letters and digits kept, everything else dropped. */
std::string testName (const std::string& text)
{
    // Parameterized test names may hold only letters, digits and underscores; keeping letters and
    // digits turns INPUT_GAIN=6 into INPUTGAIN6.
    std::string name;

    for (char ch : text)
        if (std::isalnum ((unsigned char) ch))
            name += ch;

    return name;
}

// Rounds up, so a partial last block counts as a block: 48123 samples at 512 give 94.
int expectedBlocks (juce::int64 samples, int blockSize) { return (int) ((samples + blockSize - 1) / blockSize); }

// Empty lines are dropped, so a trailing newline is not counted as a row; element 0 is the header.
juce::StringArray csvLines (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}
} // namespace

//==============================================================================
TEST_F (RenderTest, NeutralSettingsBelowThresholdGiveTheInputBackSampleForSample)
{
    // A peak of -30 dBFS keeps the whole signal well below the threshold, where the default
    // settings are expected to change nothing.
    const auto input = testSignal (2, oddLength, rate, -30.0f);
    writeAudio (file ("in.wav"), input, rate, 24);

    const auto r = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")) });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto out = readAudio (file ("out.wav"));
    EXPECT_EQ (out.samples.getNumChannels(), 2);
    // The output has the input's exact length, so no latency tail is added.
    EXPECT_EQ (out.samples.getNumSamples(), oddLength);
    EXPECT_EQ (out.sampleRate, rate);
    EXPECT_EQ (out.bitsPerSample, 24u);
    EXPECT_FALSE (out.isFloat);
    // One and a half 24-bit steps (each 2^-23, about 1.8e-7 in all) allow for rounding once when
    // the input was written and again in the output.
    EXPECT_LE (maxDifference (input, out.samples), 1.5f * lsb24);
}

TEST_F (RenderTest, WithoutLatencyCompensationTheOutputIsDelayedByTheReportedLatency)
{
    // The latency comes from a processor built here, so the expected shift follows the plug-in
    // instead of a fixed number.
    const int latency = processorLatency (rate);
    ASSERT_GT (latency, 0);

    const auto input = testSignal (2, oddLength, rate, -30.0f);
    writeAudio (file ("in.wav"), input, rate, 24);

    const auto r = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")), "--no-latency-compensation" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto out = readAudio (file ("out.wav"));
    // The output still has the input's length, so the delayed signal is cut off at the end.
    ASSERT_EQ (out.samples.getNumSamples(), oddLength);

    // The first latency samples are silence; the rest is the input, shifted; its last latency
    // samples fall off the end.
    juce::AudioBuffer<float> kept (2, oddLength - latency);

    // Only the first oddLength - latency input samples can appear in the output.
    for (int c = 0; c < 2; ++c)
        kept.copyFrom (c, 0, input, c, 0, oddLength - latency);

    EXPECT_LE (maxDifference (kept, out.samples, latency), 1.5f * lsb24);
    // The start must be exactly zero, not just quiet: nothing reaches the output before the
    // delayed start.
    EXPECT_EQ (out.samples.getMagnitude (0, latency), 0.0f);
    // Shows the shift matters: without it, the output differs from the input by more than 100
    // steps.
    EXPECT_GT (maxDifference (kept, out.samples, 0), 100.0f * lsb24) << "the output is not shifted at all";
    // The summary's latency line must match exactly, padding spaces included.
    EXPECT_NE (r.out.find ("latency:        " + std::to_string (latency) + " samples"), std::string::npos) << r.out;
}

//==============================================================================
struct FormatCase
{
    // The extension selects the format writeAudio writes.
    const char* fileName;
    int bits;
    int channels;
    double sampleRate;
};

// Gives gtest a readable description of each case for its messages.
static void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.fileName << ", " << c.bits << " bit"; }

class RenderFormatTest : public RenderTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P (RenderFormatTest, ReadsTheFormatAndKeepsRateChannelsAndLength)
{
    const auto& c = GetParam();
    // Half a second plus 77 samples, so no case fills a whole number of blocks; at 44100 Hz that
    // is 22127 samples.
    const int length = (int) c.sampleRate / 2 + 77;
    const auto input = testSignal (c.channels, length, c.sampleRate, -30.0f);
    writeAudio (file (c.fileName), input, c.sampleRate, c.bits);

    // Every input format is rendered to a WAV file.
    const auto r = run ({ path (file (c.fileName)), "-o", path (file ("out.wav")) });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // The input was quantised when written; compare with what a reader gets back from it.
    const auto written = readAudio (file (c.fileName));
    const auto out = readAudio (file ("out.wav"));
    EXPECT_EQ (out.sampleRate, c.sampleRate);
    EXPECT_EQ (out.samples.getNumChannels(), c.channels);
    EXPECT_EQ (out.samples.getNumSamples(), length);
    EXPECT_LE (maxDifference (written.samples, out.samples), 1.5f * lsb24);
}

// Case names come from the file names, so in16.wav becomes in16wav.
INSTANTIATE_TEST_SUITE_P (Formats, RenderFormatTest,
                          ::testing::Values (FormatCase { "in16.wav", 16, 2, 44100.0 },
                                             FormatCase { "in32f.wav", 32, 2, 96000.0 },
                                             FormatCase { "in.aiff", 24, 2, 48000.0 },
                                             FormatCase { "in16.aif", 16, 1, 44100.0 },
                                             FormatCase { "in.flac", 24, 2, 44100.0 },
                                             FormatCase { "in16.flac", 16, 1, 48000.0 },
                                             FormatCase { "mono.wav", 24, 1, 48000.0 }),
                          [] (const auto& p) { return testName (p.param.fileName); });

//==============================================================================
TEST_F (RenderTest, MonoInputIsProcessedAsEitherSideOfADualMonoStereoSignal)
{
    // Loud, compressed and coloured: every part of the chain is working.
    const auto mono = testSignal (1, oddLength, rate, -3.0f);
    // The same mono signal is placed on both sides.
    juce::AudioBuffer<float> dual (2, oddLength);
    dual.copyFrom (0, 0, mono, 0, 0, oddLength);
    dual.copyFrom (1, 0, mono, 0, 0, oddLength);
    writeAudio (file ("mono.wav"), mono, rate, 24);
    writeAudio (file ("dual.wav"), dual, rate, 24);

    // Ratio 6, auto level and both transformers on, so a path that treated mono differently from
    // stereo would show up.
    const std::vector<std::string> settings { "--ratio", "6", "--auto-level", "on", "--input-xfmr", "on", "--output-xfmr", "on" };
    auto args = [&] (const char* in, const char* out)
    {
        std::vector<std::string> a { path (file (in)), "-o", path (file (out)) };
        a.insert (a.end(), settings.begin(), settings.end());
        return a;
    };

    ASSERT_EQ (run (args ("mono.wav", "mono-out.wav")).exitCode, 0);
    ASSERT_EQ (run (args ("dual.wav", "dual-out.wav")).exitCode, 0);

    const auto monoOut = readAudio (file ("mono-out.wav"));
    const auto dualOut = readAudio (file ("dual-out.wav"));
    ASSERT_EQ (monoOut.samples.getNumChannels(), 1);
    ASSERT_EQ (dualOut.samples.getNumChannels(), 2);

    juce::AudioBuffer<float> left (1, oddLength);
    left.copyFrom (0, 0, dualOut.samples, 0, 0, oddLength);
    // The mono render must match the left side of the dual-mono render to within rounding.
    EXPECT_LE (maxDifference (left, monoOut.samples), 1.5f * lsb24);
    // It must also differ from its input by more than 0.01, so the match is not just two passes
    // that changed nothing.
    EXPECT_GT (maxDifference (mono, monoOut.samples), 0.01f) << "the settings should have changed the signal";
}

TEST_F (RenderTest, FloatOutputIsThirtyTwoBitFloatAndLossless)
{
    const auto input = testSignal (2, oddLength, rate, -30.0f);
    // Written at 32 bits, and the exact comparison below relies on the file holding the input
    // unchanged.
    writeAudio (file ("in.wav"), input, rate, 32);

    const auto r = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")), "--float" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto out = readAudio (file ("out.wav"));
    EXPECT_EQ (out.bitsPerSample, 32u);
    EXPECT_TRUE (out.isFloat);
    // Exactly zero: a neutral render with float output changes no sample value at all.
    EXPECT_EQ (maxDifference (input, out.samples), 0.0f);
}

TEST_F (RenderTest, TheBlockSizeDoesNotChangeANeutralRender)
{
    // 4807 samples, which is not a multiple of any block size tried.
    const int length = 4800 + 7;
    const auto input = testSignal (2, length, rate, -30.0f);
    writeAudio (file ("in.wav"), input, rate, 32);

    // Ranges from one-sample blocks to one block larger than the whole file.
    for (const char* blockSize : { "1", "17", "4096", "65536" })
    {
        SCOPED_TRACE (blockSize);
        // Each run replaces the same out.wav.
        const auto r = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")), "--float", "--block-size", blockSize });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto out = readAudio (file ("out.wav"));
        EXPECT_EQ (out.samples.getNumSamples(), length);
        EXPECT_EQ (maxDifference (input, out.samples), 0.0f);
    }
}

TEST_F (RenderTest, AnExistingOutputIsReplaced)
{
    writeAudio (file ("in.wav"), testSignal (2, 4800, rate, -30.0f), rate, 24);
    // The old file differs in channels, rate, length and bit depth, so anything left of it would
    // show up.
    writeAudio (file ("out.wav"), testSignal (1, 100, 44100.0, -6.0f), 44100.0, 16);

    ASSERT_EQ (run ({ path (file ("in.wav")), "-o", path (file ("out.wav")) }).exitCode, 0);
    const auto out = readAudio (file ("out.wav"));
    EXPECT_EQ (out.samples.getNumChannels(), 2);
    EXPECT_EQ (out.samples.getNumSamples(), 4800);
    // Exactly these two names, so no temporary file remains beside the output.
    EXPECT_EQ (listing(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST_F (RenderTest, TheDefaultOutputIsNamedAfterTheInput)
{
    writeAudio (file ("song.flac"), testSignal (2, 4800, rate, -30.0f), rate, 24);
    // The relative input name resolves because the child runs in the working folder; the output is
    // expected to take the input's base name with -tq4r and a .wav extension.
    ASSERT_EQ (run ({ "song.flac" }).exitCode, 0);
    EXPECT_TRUE (file ("song-tq4r.wav").existsAsFile());
}

//==============================================================================
// Each readable flag sets the same parameter as --set with its ID, and changes the result.
struct FlagCase
{
    // The readable spelling, given as one or more arguments (--auto-level=on is a single one).
    std::vector<std::string> flag;
    // The same setting written as ID=value for --set.
    std::string set;
};

static void PrintTo (const FlagCase& c, std::ostream* os) { *os << c.set; }

class RenderFlagTest : public RenderTest, public ::testing::WithParamInterface<FlagCase>
{
};

TEST_P (RenderFlagTest, FlagAndIdGiveTheSameChangedResult)
{
    const auto& c = GetParam();
    // A -3 dBFS peak is loud enough to be compressed.
    writeAudio (file ("in.wav"), testSignal (2, oddLength, rate, -3.0f), rate, 24);

    // A moderate ratio underneath, so settings that act only while compressing show.
    auto render = [&] (const char* out, std::vector<std::string> extra)
    {
        std::vector<std::string> a { path (file ("in.wav")), "-o", path (file (out)), "--ratio", "3" };
        a.insert (a.end(), extra.begin(), extra.end());
        const auto r = run (a);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        // Returns the output's bytes; a failed run has already recorded a non-fatal failure.
        return fileBytes (file (out));
    };

    const auto base = render ("base.wav", {});
    const auto byFlag = render ("flag.wav", c.flag);
    const auto byId = render ("id.wav", { "--set", c.set });

    // The two files must be identical byte for byte.
    EXPECT_TRUE (byFlag == byId) << c.set;
    // The flag render must differ from the render without the setting, which shows the flag took
    // effect.
    EXPECT_FALSE (byFlag == base) << c.set << " changed nothing";
}

// The cases mix spellings (on, ON, yes, true, 1 and a lower-case ID), and each pair must still
// render alike.
INSTANTIATE_TEST_SUITE_P (Parameters, RenderFlagTest,
                          ::testing::Values (FlagCase { { "--input-gain", "6" }, "INPUT_GAIN=6" },
                                             FlagCase { { "--ratio", "8" }, "COMPRESS_RATIO=8" },
                                             FlagCase { { "--side-chain", "on" }, "SIDE_CHAIN=On" },
                                             FlagCase { { "--mode", "B" }, "MODE=B" },
                                             FlagCase { { "--output-gain", "3" }, "OUTPUT_GAIN=3" },
                                             FlagCase { { "--auto-level=on" }, "AUTO_GAIN=on" },
                                             FlagCase { { "--input-xfmr", "ON" }, "INPUT_XFMR=1" },
                                             FlagCase { { "--output-xfmr", "yes" }, "output_xfmr=true" }),
                          [] (const auto& p) { return testName (p.param.set); });

//==============================================================================
// Below the threshold the chain is a pair of plain gains, so these settings have exact results.
struct GainCase
{
    // Extra arguments, added after the input, the output and --float.
    std::vector<std::string> args;
    // Total gain the signal should receive, in dB.
    float gainDb;
};

static void PrintTo (const GainCase& c, std::ostream* os) { *os << c.gainDb << " dB"; }

class RenderGainTest : public RenderTest, public ::testing::WithParamInterface<GainCase>
{
};

TEST_P (RenderGainTest, GainsBelowTheThresholdScaleTheSignal)
{
    const auto& c = GetParam();
    // A -42 dBFS peak means that even the largest gain here, 18 dB, lifts the peak only to -24
    // dBFS.
    const auto input = testSignal (2, oddLength, rate, -42.0f);
    writeAudio (file ("in.wav"), input, rate, 32);

    std::vector<std::string> args { path (file ("in.wav")), "-o", path (file ("out.wav")), "--float" };
    args.insert (args.end(), c.args.begin(), c.args.end());
    const auto r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // The expected output is the input times the gain; 7.5 dB is a factor of about 2.37.
    auto expected = input;
    expected.applyGain (juce::Decibels::decibelsToGain (c.gainDb));
    // Float in and float out, so the only allowance is 1e-6 for arithmetic rounding.
    EXPECT_LE (maxDifference (expected, readAudio (file ("out.wav")).samples), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Parameters, RenderGainTest,
                          ::testing::Values (GainCase { { "--input-gain", "6" }, 6.0f },
                                             GainCase { { "--input-gain", "-12" }, -12.0f },
                                             GainCase { { "--output-gain", "3" }, 3.0f },
                                             GainCase { { "--set", "OUTPUT_GAIN=18" }, 18.0f },
                                             GainCase { { "--input-gain", "6", "--output-gain", "1.5" }, 7.5f },
                                             // Later settings win.
                                             GainCase { { "--input-gain", "6", "--set", "INPUT_GAIN=-6" }, -6.0f }),
                          [] (const auto& p)
                          {
                              std::string joined;
                              for (const auto& a : p.param.args)
                                  joined += a + "_";
                              // Appending the index keeps two cases from ever sharing a name.
                              return testName (joined) + "_" + std::to_string (p.index);
                          });

//==============================================================================
TEST_F (RenderTest, CompressionReducesALoudSignalMoreAtHigherRatiosAndAutoLevelMakesItUp)
{
    // Three seconds; the drop is measured over the second half, after the gain has settled.
    const int length = 3 * (int) rate;
    writeAudio (file ("in.wav"), sine (2, length, rate, 1000.0, -3.0f), rate, 24);
    // Measured on the file as written, so it is quantised in the same way as the renderer's input.
    const float inDb = rmsDb (readAudio (file ("in.wav")).samples, length / 2, length / 2);

    // Returns input RMS minus output RMS in dB, where a positive value means the output is
    // quieter.
    auto settledDropDb = [&] (std::vector<std::string> settings)
    {
        std::vector<std::string> a { path (file ("in.wav")), "-o", path (file ("out.wav")) };
        a.insert (a.end(), settings.begin(), settings.end());
        const auto r = run (a);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return inDb - rmsDb (readAudio (file ("out.wav")).samples, length / 2, length / 2);
    };

    const float ratio2 = settledDropDb ({ "--ratio", "2" });
    const float ratio8 = settledDropDb ({ "--ratio", "8" });
    const float ratio8Auto = settledDropDb ({ "--ratio", "8", "--auto-level", "on" });
    const float ratio8AutoKnob = settledDropDb ({ "--ratio", "8", "--auto-level", "on", "--output-gain", "18" });

    // -3 dBFS peaks are 21 dB over the -24 dBFS threshold: at most 21 - 21 / ratio of reduction.
    EXPECT_GT (ratio2, 3.0f);
    // 10.5 = 21 - 21 / 2, the most reduction ratio 2 can give.
    EXPECT_LT (ratio2, 10.5f);
    EXPECT_GT (ratio8, ratio2 + 3.0f);
    // 18.375 = 21 - 21 / 8, the limit for ratio 8.
    EXPECT_LT (ratio8, 21.0f - 21.0f / 8.0f);
    // With auto level on, the loss must be made up to within 3 dB.
    EXPECT_LT (std::abs (ratio8Auto), 3.0f);
    // Equal to float rounding, not merely close in dB.
    EXPECT_FLOAT_EQ (ratio8AutoKnob, ratio8Auto) << "the output knob has no effect with the automatic level on";
}

TEST_F (RenderTest, TheSideChainFilterSparesLowFrequencies)
{
    const int length = 2 * (int) rate;
    // A 40 Hz sine at -3 dBFS, a low frequency.
    writeAudio (file ("in.wav"), sine (2, length, rate, 40.0, -3.0f), rate, 24);

    auto outDb = [&] (const char* sideChain)
    {
        const auto r = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")), "--ratio", "8", "--side-chain", sideChain });
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return rmsDb (readAudio (file ("out.wav")).samples, length / 2, length / 2);
    };

    // With the filter on, the output must be more than 3 dB louder, meaning the 40 Hz tone is
    // compressed less.
    EXPECT_GT (outDb ("on"), outDb ("off") + 3.0f);
}

//==============================================================================
TEST_F (RenderTest, SavedStateRestoresTheSameSettings)
{
    writeAudio (file ("in.wav"), testSignal (2, oddLength, rate, -3.0f), rate, 24);
    const auto in = path (file ("in.wav"));

    // Renders a.wav with many settings changed and saves them to s.state.
    ASSERT_EQ (run ({ in, "-o", path (file ("a.wav")), "--ratio", "5.5", "--mode", "B", "--side-chain", "on",
                      "--input-gain", "-2.5", "--output-gain", "4", "--output-xfmr", "on", "--save-state", path (file ("s.state")) })
                   .exitCode,
               0);
    // Renders b.wav from the loaded state alone and saves that state again to s2.state.
    ASSERT_EQ (run ({ in, "-o", path (file ("b.wav")), "--load-state", path (file ("s.state")), "--save-state", path (file ("s2.state")) })
                   .exitCode,
               0);
    // Renders c.wav from the loaded state with ratio 2 set on top.
    ASSERT_EQ (run ({ in, "-o", path (file ("c.wav")), "--load-state", path (file ("s.state")), "--ratio", "2" }).exitCode, 0);

    EXPECT_TRUE (fileBytes (file ("a.wav")) == fileBytes (file ("b.wav"))) << "loading the state renders the same";
    EXPECT_TRUE (fileBytes (file ("s.state")) == fileBytes (file ("s2.state"))) << "and saves the same state again";
    EXPECT_FALSE (fileBytes (file ("a.wav")) == fileBytes (file ("c.wav"))) << "settings after --load-state apply on top";

    // The blob is the plug-in's own: a fresh processor restores the values from it.
    const auto blob = fileBytes (file ("s.state"));
    TQ4RAudioProcessor processor;
    // A processor built in this test reads the saved file directly.
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    auto value = [&] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };
    EXPECT_FLOAT_EQ (value ("COMPRESS_RATIO"), 5.5f);
    // MODE B reads back as the raw value 1.
    EXPECT_FLOAT_EQ (value ("MODE"), 1.0f);
    EXPECT_FLOAT_EQ (value ("SIDE_CHAIN"), 1.0f);
    EXPECT_FLOAT_EQ (value ("INPUT_GAIN"), -2.5f);
    EXPECT_FLOAT_EQ (value ("OUTPUT_GAIN"), 4.0f);
    EXPECT_FLOAT_EQ (value ("OUTPUT_XFMR"), 1.0f);
    // Settings that were never given read back as 0.
    EXPECT_FLOAT_EQ (value ("INPUT_XFMR"), 0.0f);
    EXPECT_FLOAT_EQ (value ("AUTO_GAIN"), 0.0f);
}

//==============================================================================
TEST_F (RenderTest, MetersCsvHasOneRowPerBlockWithTheSevenPublishedValues)
{
    const int latency = processorLatency (rate);
    writeAudio (file ("in.wav"), testSignal (2, oddLength, rate, -3.0f), rate, 24);

    struct Case
    {
        std::vector<std::string> extra;
        int blockSize;
        int rows;
    };

    // With compensation, rows must cover oddLength + latency samples; without it, only oddLength,
    // so 48123 samples at 512 give 94 rows.
    for (const auto& c : { Case { {}, 512, expectedBlocks (oddLength + latency, 512) },
                           Case { { "--block-size", "100" }, 100, expectedBlocks (oddLength + latency, 100) },
                           Case { { "--no-latency-compensation" }, 512, expectedBlocks (oddLength, 512) } })
    {
        // The row count tells the cases apart in a failure message.
        SCOPED_TRACE (c.rows);
        std::vector<std::string> a { path (file ("in.wav")), "-o", path (file ("out.wav")), "--ratio", "8",
                                     "--input-xfmr", "on", "--meters", path (file ("m.csv")) };
        a.insert (a.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ (run (a).exitCode, 0);

        const auto lines = csvLines (file ("m.csv"));
        // One more line than rows, for the header.
        ASSERT_EQ (lines.size(), c.rows + 1);
        EXPECT_EQ (lines[0], "block,timeSeconds,inputLevelLeftDb,inputLevelRightDb,outputLevelLeftDb,outputLevelRightDb,"
                             "gainReductionDb,inputSaturationLevel,outputSaturationLevel");

        float deepest = 0.0f;

        for (int row = 1; row < lines.size(); ++row)
        {
            juce::StringArray fields;
            fields.addTokens (lines[row], ",", "");
            // Nine comma-separated fields, matching the header.
            ASSERT_EQ (fields.size(), 9) << lines[row];
            // Blocks are numbered from zero.
            EXPECT_EQ (fields[0].getIntValue(), row - 1);
            // The time is the block's start: row 11 at block size 100 is 10 * 100 / 48000, about
            // 0.0208 s.
            EXPECT_NEAR (fields[1].getDoubleValue(), (row - 1) * c.blockSize / rate, 1.0e-5);

            // The four level columns must not fall below -60 dB.
            for (int f = 2; f <= 5; ++f)
                EXPECT_GE (fields[f].getFloatValue(), -60.0f) << lines[row];

            const float gr = fields[6].getFloatValue();
            // Gain reduction is never positive and never deeper than -18 dB.
            EXPECT_TRUE (gr <= 0.0f && gr >= -18.0f) << lines[row];
            deepest = std::min (deepest, gr);

            // Both saturation columns stay within 0 to 1.
            for (int f = 7; f <= 8; ++f)
                EXPECT_TRUE (fields[f].getFloatValue() >= 0.0f && fields[f].getFloatValue() <= 1.0f) << lines[row];
        }

        // Somewhere the reduction must go deeper than 6 dB.
        EXPECT_LT (deepest, -6.0f) << "a loud signal at ratio 8 is compressed";
    }
}

TEST_F (RenderTest, PanelSnapshotAtScaleTwoIsTwiceTheSizeAndTheSamePanel)
{
    writeAudio (file ("in.wav"), testSignal (2, oddLength, rate, -3.0f), rate, 24);
    const auto r = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")), "--ratio", "8",
                          "--snapshot", path (file ("panel.png")) });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto r2 = run ({ path (file ("in.wav")), "-o", path (file ("out2.wav")), "--ratio", "8",
                           "--snapshot", path (file ("panel2.png")), "--snapshot-scale", "2" });
    ASSERT_EQ (r2.exitCode, 0) << r2.err;

    const auto one = juce::ImageFileFormat::loadFrom (file ("panel.png"));
    const auto two = juce::ImageFileFormat::loadFrom (file ("panel2.png"));
    ASSERT_TRUE (one.isValid() && two.isValid());
    // Twice the 810 by 450 size checked for the scale-one snapshot in the next test.
    EXPECT_EQ (two.getWidth(), 1620);
    EXPECT_EQ (two.getHeight(), 900);

    // The same panel: each 2 x 2 block of the large picture averages to about its pixel in the
    // small one (the art differs in detail, not in what it shows).
    double total = 0.0;
    int count = 0;

    // Every fifth pixel of the small picture is sampled, and its 2 by 2 block in the large picture
    // starts at (2x, 2y).
    for (int y = 0; y < one.getHeight(); y += 5)
    {
        for (int x = 0; x < one.getWidth(); x += 5)
        {
            float mean = 0.0f;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    mean += two.getPixelAt (2 * x + dx, 2 * y + dy).getBrightness() / 4.0f;

            total += std::abs (mean - one.getPixelAt (x, y).getBrightness());
            ++count;
        }
    }

    // The mean brightness difference must stay below 0.05 on a 0 to 1 scale.
    EXPECT_LT (total / count, 0.05);
}

TEST_F (RenderTest, ReportAndPanelSnapshotArePngsOfTheirDocumentedSizes)
{
    writeAudio (file ("in.wav"), testSignal (2, oddLength, rate, -3.0f), rate, 24);
    // One render writes both pictures.
    const auto r = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")), "--ratio", "8", "--report",
                          path (file ("r.png")), "--snapshot", path (file ("panel.png")) });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    struct Case
    {
        const char* name;
        int width, height;
    };

    for (const auto& c : { Case { "r.png", 1200, 720 }, Case { "panel.png", 810, 450 } })
    {
        SCOPED_TRACE (c.name);
        const auto image = juce::ImageFileFormat::loadFrom (file (c.name));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);

        // Something is drawn: the picture has many colours, not one fill.
        std::set<juce::uint32> colours;

        // Samples every third pixel in each direction; a plain fill would give a single colour.
        for (int y = 0; y < image.getHeight(); y += 3)
            for (int x = 0; x < image.getWidth(); x += 3)
                colours.insert (image.getPixelAt (x, y).getARGB());

        EXPECT_GT (colours.size(), 20u);
    }
}

//==============================================================================
TEST_F (RenderTest, DemoModeWritesANonSilentStereoFileTheSameEveryTime)
{
    // With no input file the demo runs, and the relative CSV path lands in the working folder.
    const auto r = run ({ "--meters", "demo.csv" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    ASSERT_TRUE (file ("tq4r-demo.wav").existsAsFile()) << "the default demo output is in the working folder";
    EXPECT_NE (r.out.find ("built-in demo"), std::string::npos) << r.out;

    const auto demo = readAudio (file ("tq4r-demo.wav"));
    EXPECT_EQ (demo.samples.getNumChannels(), 2);
    // Between 20 and 30 seconds long at its own rate.
    EXPECT_GE (demo.samples.getNumSamples(), 20 * (int) demo.sampleRate);
    EXPECT_LE (demo.samples.getNumSamples(), 30 * (int) demo.sampleRate);
    EXPECT_GT (rmsDb (demo.samples, 0, demo.samples.getNumSamples()), -30.0f);
    // The peak must not go above full scale.
    EXPECT_LE (demo.samples.getMagnitude (0, demo.samples.getNumSamples()), 1.0f);

    // Its default settings compress audibly somewhere, and it has quiet passages too.
    float deepest = 0.0f;
    int quietBlocks = 0;
    const auto lines = csvLines (file ("demo.csv"));

    for (int row = 1; row < lines.size(); ++row)
    {
        juce::StringArray fields;
        fields.addTokens (lines[row], ",", "");
        // Column 6 is gain reduction; column 2 is the left input level.
        deepest = std::min (deepest, fields[6].getFloatValue());
        quietBlocks += fields[2].getFloatValue() < -30.0f ? 1 : 0;
    }

    EXPECT_LT (deepest, -6.0f);
    // More quiet blocks than a fifth of the CSV lines, header included.
    EXPECT_GT (quietBlocks, lines.size() / 5);

    // A second demo run written to another name must give the same bytes.
    ASSERT_EQ (run ({ "-o", "again.wav" }).exitCode, 0);
    EXPECT_TRUE (fileBytes (file ("tq4r-demo.wav")) == fileBytes (file ("again.wav")));
}

TEST_F (RenderTest, TheDemoAsTheFirstCommandRunsItIsLeveledThenDeliveredAtItsTarget)
{
    // What scripts/run.sh shows a newcomer: the programme's loud and quiet sections pulled together
    // (a narrower loudness range, with both sections counted in both), then the whole file brought
    // to a broadcast target.
    const auto r = run ({ "--target", "ebu-r128", "--json", "demo.json" });
    // Both the JSON and the output are written into the working folder.
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("LU narrower)"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("reached -23.0 LUFS"), std::string::npos) << r.out;

    const auto entry = jsonEntry (file ("demo.json"));
    const double rangeIn = entry["input"]["loudness_range_lu"], rangeOut = entry["output"]["loudness_range_lu"];
    EXPECT_GT (rangeIn, 10.0) << "quiet and loud sections about 11 dB apart, both above the gate";
    // The output range must be at least 4 LU narrower than the input's.
    EXPECT_LT (rangeOut, rangeIn - 4.0);
    // Integrated loudness must land within 0.1 of -23 LUFS.
    EXPECT_NEAR ((double) entry["output"]["integrated_lufs"], -23.0, 0.1);
    EXPECT_TRUE ((bool) entry["loudness_target"]["reached"]);
}

TEST_F (RenderTest, SummaryReportsLevelsGainReductionLatencyAndSpeed)
{
    // A -6 dBFS sine has an RMS 3.0 dB lower, so the summary must read -9.0.
    writeAudio (file ("in.wav"), sine (2, oddLength, rate, 1000.0, -6.0f), rate, 24);
    const auto r = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")), "--ratio", "8" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    for (const char* expected : { "input:          peak -6.0 dBFS, RMS -9.0 dBFS", "output:", "gain reduction: deepest -",
                                  "average -", "latency:", "real time" })
        EXPECT_NE (r.out.find (expected), std::string::npos) << expected << "\n" << r.out;

    // Here err is the captured file, not a terminal.
    EXPECT_TRUE (r.err.empty()) << "no progress bar when standard error is not a terminal: " << r.err;

    // With --quiet, standard output must be empty.
    const auto quiet = run ({ path (file ("in.wav")), "-o", path (file ("out.wav")), "--quiet" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_TRUE (quiet.out.empty()) << quiet.out;
}

TEST_F (RenderTest, AProgressBarIsDrawnOnATerminal)
{
    // --progress draws the bar from the first update, so what is checked does not hang on how long
    // the render takes on this machine.
    const auto r = runRendererOnTerminal ({ "-o", "demo.wav", "--progress" }, dir);
    // Runs the demo, so no input file is needed.
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // err holds what the terminal received.
    EXPECT_NE (r.err.find ("rendering ["), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("100%"), std::string::npos) << r.err;
    // out is the file standard output went to, which never passes through the terminal.
    EXPECT_EQ (r.out.find ("rendering ["), std::string::npos) << "the bar stays off standard output";
    EXPECT_NE (r.out.find ("speed:"), std::string::npos) << r.out;
}

TEST_F (RenderTest, AnInterruptedRenderStopsAndLeavesNoFileBehind)
{
    // 20 seconds of input at 16 bits.
    writeAudio (file ("in.wav"), testSignal (2, 20 * (int) rate, rate, -3.0f), rate, 16);
    const auto before = listing();

    // One-sample blocks make this render take many seconds.
    const int pid = startRenderer ({ "in.wav", "-o", "out.wav", "--block-size", "1", "--input-xfmr", "on" }, dir);
    // The relative names work because the child runs in dir.
    ASSERT_GT (pid, 0);

    // Signal only once the output's temporary file exists, so the render is under way.
    const bool started = waitWhileRunning (pid, [&] { return listing().size() > before.size(); });

    ::kill (pid, SIGTERM);
    // waitWhileRunning leaves the child unreaped, so its pid still belongs to it for the signal
    // even if it has ended. Sending the signal and reaping both come before any assertion, so a
    // failure never leaves the child running.
    const auto r = waitForRenderer (pid, dir);
    // started is false when the child ended before a new name appeared in the folder.
    ASSERT_TRUE (started) << "the render never started: " << r.err;

    // 130 is a normal exit with that code; a death by SIGTERM itself would read as 143 from
    // waitForExit.
    EXPECT_EQ (r.exitCode, 130);
    EXPECT_NE (r.err.find ("interrupted"), std::string::npos) << r.err;
    // The folder is back as it was, with both the temporary file and the output gone.
    EXPECT_EQ (listing(), before);
}

TEST_F (RenderTest, NonFiniteSamplesAreCountedAndReported)
{
    auto input = testSignal (2, oddLength, rate, -30.0f);
    // One NaN and one infinity, placed in different channels.
    input.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 2000, std::numeric_limits<float>::infinity());
    writeAudio (file ("in.wav"), input, rate, 32);

    const auto r = run ({ "in.wav", "-o", "out.wav", "--float" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // The summary's RMS must still be a number despite them.
    EXPECT_NE (r.out.find ("RMS -"), std::string::npos) << "levels stay finite: " << r.out;
    EXPECT_NE (r.out.find ("2 samples not finite"), std::string::npos) << r.out;

    // Whatever the processor makes of them, the count of bad output samples is reported exactly.
    const auto out = readAudio (file ("out.wav")).samples;
    int badOutput = 0;

    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            badOutput += std::isfinite (out.getSample (c, i)) ? 0 : 1;

    // Any warning must give the exact count of bad output samples; with none, standard error must
    // be empty.
    if (badOutput > 0)
        EXPECT_NE (r.err.find ("warning: " + std::to_string (badOutput) + " output samples are NaN or infinite"),
                   std::string::npos) << r.err;
    else
        EXPECT_TRUE (r.err.empty()) << r.err;
}

TEST_F (RenderTest, OversAreKeptInFloatAndReportedWhenClippedToTwentyFourBits)
{
    // A +6 dBFS peak written at 32 bits, so the input holds samples above full scale.
    writeAudio (file ("in.wav"), testSignal (2, oddLength, rate, 6.0f), rate, 32);

    // The default output is 24-bit, where the overs are clipped and reported on standard error.
    const auto clipped = run ({ "in.wav", "-o", "a.wav" });
    ASSERT_EQ (clipped.exitCode, 0) << clipped.err;
    EXPECT_NE (clipped.err.find ("clipped in the 24-bit file"), std::string::npos) << clipped.err;
    const auto a = readAudio (file ("a.wav")).samples;
    EXPECT_LE (a.getMagnitude (0, a.getNumSamples()), 1.0f);

    // With --float the overs are kept and no warning is given.
    const auto kept = run ({ "in.wav", "-o", "b.wav", "--float" });
    ASSERT_EQ (kept.exitCode, 0) << kept.err;
    EXPECT_TRUE (kept.err.empty()) << kept.err;
    const auto b = readAudio (file ("b.wav")).samples;
    EXPECT_GT (b.getMagnitude (0, b.getNumSamples()), 1.0f);
}

TEST_F (RenderTest, HelpListsEveryParameter)
{
    // Every parameter ID must appear in the help text.
    const auto r = run ({ "--help" });
    EXPECT_EQ (r.exitCode, 0);

    for (const char* id : { "INPUT_GAIN", "COMPRESS_RATIO", "SIDE_CHAIN", "MODE", "OUTPUT_GAIN", "AUTO_GAIN", "INPUT_XFMR", "OUTPUT_XFMR" })
        EXPECT_NE (r.out.find (id), std::string::npos) << id;

    // The working folder stays empty.
    EXPECT_EQ (listing().size(), 0) << "help writes nothing";
    EXPECT_NE (r.out.find ("--version"), std::string::npos);
}

TEST_F (RenderTest, VersionIsOneLineWithTheProjectsVersion)
{
    // Wherever it appears among other arguments, --version answers and does nothing else.
    for (const std::vector<std::string>& args : { std::vector<std::string> { "--version" },
                                                  std::vector<std::string> { "missing.wav", "--ratio", "4", "--version" } })
    {
        // Covers --version alone and --version placed last after an input that does not exist and
        // a setting.
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        // Exactly one line, carrying the version compiled into the test.
        EXPECT_EQ (r.out, "tq4r-render " TQ4R_VERSION "\n");
        EXPECT_TRUE (r.err.empty()) << r.err;
        EXPECT_EQ (listing().size(), 0) << "--version writes nothing";
    }
}
} // namespace tq4r::render::test
