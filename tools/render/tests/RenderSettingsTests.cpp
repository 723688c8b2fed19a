// What a render starts from: the plug-in's defaults for a file, the demo's settings for the demo,
// as the summary and --help state it.

#include "RenderTestHelpers.h"

namespace tq4r::render::test
{
namespace
{
/** The summary's "from:" line, after its label. */
juce::String originLine (const std::string& out)
{
    // Splits the whole output into lines and returns the text after the label on the first line
    // whose trimmed start is "from:", trimmed, so "  from: X, then --mode" gives "X, then --mode".
    // If no line matches it returns an empty string, and the test's comparison then fails and
    // prints the output.
    juce::StringArray lines;
    lines.addLines (juce::String (out));

    for (const auto& line : lines)
        if (line.trimStart().startsWith ("from:"))
            return line.fromFirstOccurrenceOf ("from:", false, false).trim();

    return {};
}

// Settings of the first entry in the --json report's "files" array.
juce::var settingsIn (const juce::File& json) { return juce::JSON::parse (json)["files"][0]["settings"]; }

/** The "tq4r-render FILE ..." recipe --help gives for rendering a file as the demo is rendered. */
std::vector<std::string> demoRecipe (const std::string& help)
{
    // Takes the first --help line that starts with "tq4r-render FILE " once trimmed, and splits
    // the rest on spaces, dropping empty tokens so that double spaces give no "" arguments;
    // "tq4r-render FILE --ratio 4 --auto-level off" gives {"--ratio", "4", "--auto-level", "off"}.
    // It returns an empty vector when no line matches, which the assertion after the --help run
    // reports.
    juce::StringArray lines;
    lines.addLines (juce::String (help));

    for (const auto& line : lines)
        if (line.trim().startsWith ("tq4r-render FILE "))
        {
            juce::StringArray words;
            words.addTokens (line.trim().fromFirstOccurrenceOf ("tq4r-render FILE ", false, false), " ", "");
            words.removeEmptyStrings();
            std::vector<std::string> result;

            for (const auto& w : words)
                result.push_back (w.toStdString());

            return result;
        }

    return {};
}

// Expected summary origins. The cases show that each flag is named once, in order of first use:
// "--ratio 4 --mode B --ratio 5" reads ", then --ratio, --mode". They also show that --load-state,
// with its file, comes before --set even when --set is given first.
const juce::String defaults = "the plug-in's defaults (ratio 1.1, every switch off, gains 0 dB)";
const juce::String demo = "the demo's settings (--ratio 4 --auto-level off --output-gain 3 --input-xfmr on --output-xfmr on)";

// One parameterised case: the name labels the instance, and isDemo leaves out the input file so
// that the tool renders its demo.
struct OriginCase
{
    const char* name;
    std::vector<std::string> args; // after the input file (none: the demo)
    bool isDemo;
    juce::String expected;
};

// Lets gtest print the case's name, rather than its raw bytes, when a case fails.
void PrintTo (const OriginCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class RenderSettingsOriginTest : public RenderTest, public ::testing::WithParamInterface<OriginCase>
{
};

TEST_P (RenderSettingsOriginTest, TheSummarySaysWhereTheSettingsCameFrom)
{
    const auto& c = GetParam();
    writeAudio (file ("in.wav"), testSignal (2, 24000, 48000.0, -6.0f), 48000.0, 24);
    // Saves preset.tq4r before each case's own run, because the load-state case reads it.
    ASSERT_EQ (run ({ "-o", path (file ("state-source.wav")), "--save-state", path (file ("preset.tq4r")), path (file ("in.wav")) })
                   .exitCode,
               0);

    std::vector<std::string> args;

    // The demo cases give no input file, so their arguments begin with the case's flags.
    if (! c.isDemo)
        args.push_back (path (file ("in.wav")));

    args.insert (args.end(), c.args.begin(), c.args.end());
    // The output comes last, so the case's flags sit between the input and "-o".
    args.insert (args.end(), { "-o", path (file ("out.wav")) });
    const auto r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (originLine (r.out), c.expected) << r.out;
}

// Names each instance from its case, e.g. Cases/RenderSettingsOriginTest.TheDemoWithAFlag.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RenderSettingsOriginTest,
    ::testing::Values (OriginCase { "AFileAlone", {}, false, defaults },
                       OriginCase { "AFileWithFlags", { "--ratio", "4", "--mode", "B", "--ratio", "5" }, false,
                                    defaults + ", then --ratio, --mode" },
                       OriginCase { "AFileWithAStateAndASetting", { "--set", "MODE=B", "--load-state", "preset.tq4r" }, false,
                                    defaults + ", then --load-state preset.tq4r, then --set" },
                       OriginCase { "TheDemo", {}, true, demo },
                       OriginCase { "TheDemoWithAFlag", { "--mode", "B" }, true, demo + ", then --mode" }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (RenderTest, AFileStartsFromTheDefaultsAndTheHelpsRecipeGivesItTheDemosSettings)
{
    writeAudio (file ("in.wav"), testSignal (2, 24000, 48000.0, -6.0f), 48000.0, 24);

    // A render with no flags, whose JSON must show exactly the values that the `defaults` text
    // names.
    const auto bare = run ({ path (file ("in.wav")), "-o", path (file ("bare.wav")), "--json", path (file ("bare.json")) });
    ASSERT_EQ (bare.exitCode, 0) << bare.err;
    const auto settings = settingsIn (file ("bare.json"));
    EXPECT_EQ ((double) settings["COMPRESS_RATIO"], 1.1);
    EXPECT_EQ ((double) settings["INPUT_GAIN"], 0.0);
    EXPECT_EQ ((double) settings["OUTPUT_GAIN"], 0.0);
    EXPECT_EQ (settings["MODE"].toString(), "A");

    // The switches must be real booleans, not 0 or 1 numbers, so isBool is asserted before their
    // value.
    for (const auto* id : { "SIDE_CHAIN", "AUTO_GAIN", "INPUT_XFMR", "OUTPUT_XFMR" })
    {
        ASSERT_TRUE (settings[id].isBool()) << id;
        EXPECT_FALSE ((bool) settings[id]) << id;
    }

    const auto recipe = demoRecipe (run ({ "--help" }).out);
    ASSERT_FALSE (recipe.empty()) << "--help gives no recipe for rendering a file as the demo";
    auto args = recipe;
    args.insert (args.begin(), path (file ("in.wav")));
    args.insert (args.end(), { "-o", path (file ("as-demo.wav")), "--json", path (file ("as-demo.json")) });
    const auto asDemo = run (args);
    ASSERT_EQ (asDemo.exitCode, 0) << asDemo.err;

    const auto theDemo = run ({ "-o", path (file ("demo.wav")), "--json", path (file ("demo.json")) });
    ASSERT_EQ (theDemo.exitCode, 0) << theDemo.err;
    // Compared as pretty-printed JSON strings, so every key and value must agree.
    EXPECT_EQ (juce::JSON::toString (settingsIn (file ("as-demo.json")), true),
               juce::JSON::toString (settingsIn (file ("demo.json")), true));
    // If the recipe had no effect, the as-demo settings would equal the defaults. This check stops
    // that from passing whenever the demo's settings also equalled them.
    EXPECT_NE (juce::JSON::toString (settingsIn (file ("as-demo.json")), true), juce::JSON::toString (settings, true));
}
} // namespace tq4r::render::test
