// The character sheet as a user asks for it: the built tq4r-render run with --measure.

#include "RenderTestHelpers.h"

#include <CharacterSheet.h>

#include <cmath>

namespace tq4r::render::test
{
namespace
{
// Describes one expected CSV: its file name, its exact header, and the first column that must hold
// numbers.
struct CsvFile
{
    const char* name;
    const char* header;
    int numericColumnsFrom; // the columns before it are names
};

// Lists five CSVs; with the image they are the six files the folder must hold.
const CsvFile csvFiles[] {
    { "static-curve.csv", "ratio,input_dbfs,output_dbfs", 0 },
    { "timing.csv", "mode,ratio,time_s,gain_reduction_db", 1 },
    { "frequency-response.csv", "stage,frequency_hz,gain_db", 1 },
    { "harmonics.csv", "stage,level_dbfs,harmonic,level_dbc", 1 },
    { "aliasing.csv", "stage,tone_hz,tone_dbfs,frequency_hz,level_dbc", 1 },
};

/** The renderer run as a user runs it, in a fresh folder. */
class MeasureCommand : public RenderTest
{
};

bool isNumber (const juce::String& field)
{
    const auto text = field.trim();
    // Only digits, point, signs and e pass the character test, so spellings such as nan or inf are
    // refused before parsing. The parsed value must still be finite.
    return text.isNotEmpty() && text.containsOnly ("0123456789.-+e") && std::isfinite (text.getDoubleValue());
}
} // namespace

TEST_F (MeasureCommand, WritesTheSheetAndEveryCurveAsCsv)
{
    const auto out = file ("character");
    const auto result = run ({ "--measure", path (out), "--rate", "32000" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto image = juce::ImageFileFormat::loadFrom (out.getChildFile ("character.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), analysis::characterSheetWidth);
    EXPECT_EQ (image.getHeight(), analysis::characterSheetHeight);

    for (const auto& csv : csvFiles)
    {
        SCOPED_TRACE (csv.name);
        juce::StringArray lines;
        lines.addLines (out.getChildFile (csv.name).loadFileAsString());
        lines.removeEmptyStrings();
        // More than ten non-empty lines means the header and at least ten rows.
        ASSERT_GT (lines.size(), 10);
        EXPECT_EQ (lines[0], csv.header);
        // Every row must split into as many fields as the header names.
        const int columns = juce::StringArray::fromTokens (csv.header, ",", {}).size();

        for (int i = 1; i < lines.size(); ++i)
        {
            const auto fields = juce::StringArray::fromTokens (lines[i], ",", {});
            ASSERT_EQ (fields.size(), columns) << lines[i];

            for (int c = csv.numericColumnsFrom; c < columns; ++c)
            {
                // The harmonics' total is on a row of its own, named "thd".
                const bool thdRow = juce::String (csv.name) == "harmonics.csv" && c == 2 && fields[c] == "thd";
                EXPECT_TRUE (thdRow || isNumber (fields[c])) << lines[i];
            }
        }
    }

    // The figures reach standard output, and nothing but the six files lands in the folder.
    EXPECT_NE (result.out.find ("aliasing both"), std::string::npos);
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 6);
    // This second count matches dot-names, catching hidden leftovers such as temporary files that
    // the first count skips.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST_F (MeasureCommand, RefusesBadRatesAndMisplacedOptions)
{
    const auto blocker = file ("taken");
    // Puts a file where the measurement folder is asked for; its content must survive the refused
    // run.
    ASSERT_TRUE (blocker.replaceWithText ("keep me"));

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };

    // Usage errors exit 2, and a folder path taken by a file is a run failure exiting 1. Each
    // message fragment must appear in standard error.
    const Case cases[] {
        { { "--measure", path (file ("m")), "--rate", "1000" }, 2, "--rate" },
        { { "--measure", path (file ("m")), "--rate", "fast" }, 2, "--rate" },
        { { "--measure", path (file ("m")), "--rate" }, 2, "needs a value" },
        { { "--rate", "48000" }, 2, "only used with --measure" },
        { { "in.wav", "--measure", path (file ("m")) }, 2, "no input file" },
        { { "--measure", path (blocker) }, 1, "is a file" },
    };

    for (const auto& c : cases)
    {
        const auto result = run (c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        // No case may create the measurement folder.
        EXPECT_FALSE (file ("m").exists());
    }

    EXPECT_EQ (blocker.loadFileAsString(), "keep me");
}
} // namespace tq4r::render::test
