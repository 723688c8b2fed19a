// Every way the renderer can be misused: each must fail with one clear line on standard error,
// a non-zero exit, the input untouched and no file created.

#include "RenderTestHelpers.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

namespace tq4r::render::test
{
namespace
{
// Exit status expected when the command line is well formed but running fails: missing or
// unreadable inputs, clashing paths, damaged state files.
constexpr int runtimeError = 1;
// Exit status expected when the command line itself is wrong: unknown options, bad values, option
// combinations that cannot go together.
constexpr int usageError = 2;

// Writes a state file as a four-byte magic, a four-byte length, the text and, unless terminate is
// false, one zero byte. The length is written as given rather than measured, so a case can claim
// zero, a negative length or a length that fits the text.
void writeStateBlob (const juce::File& f, juce::uint32 magic, juce::int32 length, const std::string& text, bool terminate = true)
{
    juce::MemoryOutputStream blob;
    // The cast keeps the bit pattern, so a magic above the int range is still written as its four
    // bytes.
    blob.writeInt ((int) magic);
    blob.writeInt (length);
    blob.write (text.data(), text.size());

    if (terminate)
        blob.writeByte (0);

    // Overwrites any file already there, so a setUp can run even when the name exists.
    f.replaceWithData (blob.getData(), blob.getDataSize());
}

// A well-formed parameter document whose root tag is TQ4R_PARAMS, so a state built from it can
// fail only on its header.
const std::string goodXml = R"(<?xml version="1.0" encoding="UTF-8"?> <TQ4R_PARAMS><PARAM id="COMPRESS_RATIO" value="4.0"/></TQ4R_PARAMS>)";
// Same content under another root tag; the renderer's error must name that tag.
const std::string foreignXml = R"(<?xml version="1.0" encoding="UTF-8"?> <OTHER_PLUGIN><PARAM id="COMPRESS_RATIO" value="4.0"/></OTHER_PLUGIN>)";
// Stops inside the PARAM element and never closes the root, so the XML cannot be parsed.
const std::string brokenXml = R"(<?xml version="1.0" encoding="UTF-8"?> <TQ4R_PARAMS><PARAM id="COMPRESS_RATIO" value="4.0")";

// One misuse: the arguments, the exit status expected, a piece of text the error line must
// contain, and an optional step that prepares the test folder first.
struct ErrorCase
{
    const char* name;
    std::vector<std::string> args; // "{in}" is the input file and "{dir}" the test folder
    int exitCode;
    // Matched as a substring anywhere in standard error, not as the whole message.
    const char* messagePart;
    // Runs after in.wav is written and before the listing is taken, so whatever it creates counts
    // as existing and must stay unchanged.
    std::function<void (const juce::File& dir)> setUp = nullptr;
};

std::vector<ErrorCase> errorCases()
{
    // Returns a setUp that writes s.state with the given header and text; it captures by value, so
    // the strings are still valid when gtest calls it later.
    const auto state = [] (juce::uint32 magic, juce::int32 length, const std::string& text)
    {
        return [=] (const juce::File& dir) { writeStateBlob (dir.getChildFile ("s.state"), magic, length, text); };
    };
    // Header value the valid-looking cases use; StateBadMagic flips its lowest bit so only the
    // magic is wrong.
    const juce::uint32 magic = 0x21324356;
    // Counts the zero byte writeStateBlob appends, so the stored length covers the whole XML plus
    // its terminator.
    const auto fullLength = (juce::int32) brokenXml.size() + 1;

    return {
        { "MissingInput", { "{dir}/missing.wav" }, runtimeError, "does not exist" },
        { "InputIsAFolder", { "{dir}/folder" }, runtimeError, "folder",
          [] (const juce::File& dir) { dir.getChildFile ("folder").createDirectory(); } },
        { "InputIsNotAudio", { "{dir}/notes.wav" }, runtimeError, "cannot read",
          [] (const juce::File& dir) { dir.getChildFile ("notes.wav").replaceWithText ("not audio at all"); } },
        { "InputIsEmpty", { "{dir}/empty.flac" }, runtimeError, "cannot read",
          [] (const juce::File& dir) { dir.getChildFile ("empty.flac").create(); } },
        { "InputHasThreeChannels", { "{dir}/three.wav" }, runtimeError, "3 channels",
          [] (const juce::File& dir) { writeAudio (dir.getChildFile ("three.wav"), testSignal (3, 480, 48000.0, -20.0f), 48000.0, 24); } },
        // Several inputs make a batch; one named output cannot hold them.
        { "TwoInputs", { "{in}", "{dir}/other.wav", "-o", "{dir}/out.wav" }, usageError, "only one input" },
        { "UnknownOption", { "{in}", "--bogus" }, usageError, "unknown option --bogus" },
        { "FlagTakesNoValue", { "{in}", "--float=1" }, usageError, "takes no value" },
        { "MissingValue", { "{in}", "--ratio" }, usageError, "needs a value" },
        { "UnknownParameterId", { "{in}", "--set", "THRESHOLD=3" }, usageError, "unknown parameter" },
        { "SetWithoutEquals", { "{in}", "--set", "INPUT_GAIN" }, usageError, "ID=VALUE" },
        { "RatioTooHigh", { "{in}", "--ratio", "8.01" }, usageError, "out of range" },
        { "RatioTooLow", { "{in}", "--ratio", "1" }, usageError, "out of range" },
        { "InputGainTooHigh", { "{in}", "--input-gain", "12.5" }, usageError, "out of range" },
        { "OutputGainNegative", { "{in}", "--output-gain", "-1" }, usageError, "out of range" },
        { "OutputGainByIdTooHigh", { "{in}", "--set", "OUTPUT_GAIN=18.5" }, usageError, "out of range" },
        { "RatioNotANumber", { "{in}", "--ratio", "four" }, usageError, "not a number" },
        { "RatioWithTrailingText", { "{in}", "--ratio", "4x" }, usageError, "not a number" },
        { "GainIsNaN", { "{in}", "--input-gain", "nan" }, usageError, "not a number" },
        { "GainIsEmpty", { "{in}", "--input-gain=" }, usageError, "not a number" },
        { "SwitchNotOnOrOff", { "{in}", "--side-chain", "maybe" }, usageError, "not on or off" },
        { "ModeNotAOrB", { "{in}", "--mode", "C" }, usageError, "not one of A, B" },
        { "BlockSizeZero", { "{in}", "--block-size", "0" }, usageError, "out of range" },
        { "BlockSizeTooLarge", { "{in}", "--block-size", "65537" }, usageError, "out of range" },
        { "BlockSizeNegative", { "{in}", "--block-size", "-5" }, usageError, "whole number" },
        { "BlockSizeNotANumber", { "{in}", "--block-size", "big" }, usageError, "whole number" },
        { "OutputIsTheInput", { "{in}", "-o", "{in}" }, runtimeError, "is the input file" },
        { "OutputIsTheInputSpelledDifferently", { "{in}", "-o", "{dir}/./sub/../in.wav" }, runtimeError, "is the input file",
          [] (const juce::File& dir) { dir.getChildFile ("sub").createDirectory(); } },
        { "OutputIsASymlinkToTheInput", { "{in}", "-o", "{dir}/link.wav" }, runtimeError, "is the input file",
          [] (const juce::File& dir) { ASSERT_EQ (::symlink ("in.wav", dir.getChildFile ("link.wav").getFullPathName().toRawUTF8()), 0); } },
        { "InputIsASymlinkToTheOutput", { "{dir}/link.wav", "-o", "{in}" }, runtimeError, "is the input file",
          [] (const juce::File& dir) { ASSERT_EQ (::symlink ("in.wav", dir.getChildFile ("link.wav").getFullPathName().toRawUTF8()), 0); } },
        { "OutputIsAHardLinkToTheInput", { "{in}", "-o", "{dir}/hard.wav" }, runtimeError, "is the input file",
          [] (const juce::File& dir)
          {
              // A hard link shares the input's file under another name, so the path alone does not
              // show that the output is the input.
              ASSERT_EQ (::link (dir.getChildFile ("in.wav").getFullPathName().toRawUTF8(),
                                 dir.getChildFile ("hard.wav").getFullPathName().toRawUTF8()),
                         0);
          } },
        { "MetersFileIsTheInput", { "{in}", "-o", "{dir}/out.wav", "--meters", "{in}" }, runtimeError, "is the input file" },
        { "ReportIsTheInput", { "{in}", "-o", "{dir}/out.wav", "--report", "{in}" }, runtimeError, "is the input file" },
        { "SaveStateIsTheInput", { "{in}", "-o", "{dir}/out.wav", "--save-state", "{in}" }, runtimeError, "is the input file" },
        { "SnapshotIsTheInput", { "{in}", "-o", "{dir}/out.wav", "--snapshot", "{dir}/./in.wav" }, runtimeError, "is the input file" },
        { "TwoOutputsTheSame", { "{in}", "-o", "{dir}/out.wav", "--report", "{dir}/out.wav" }, runtimeError, "same file" },
        { "OutputNotWav", { "{in}", "-o", "{dir}/out.ogg" }, usageError, ".wav, .flac, .mp3 or .opus" },
        { "OutputFolderMissing", { "{in}", "-o", "{dir}/nowhere/out.wav" }, runtimeError, "does not exist" },
        { "StateFileMissing", { "{in}", "--load-state", "{dir}/missing.state" }, runtimeError, "does not exist" },
        { "StateTooShort", { "{in}", "--load-state", "{dir}/s.state" }, runtimeError, "not a TQ4R Compressor state",
          [] (const juce::File& dir) { dir.getChildFile ("s.state").replaceWithText ("VC2!"); } },
        { "StateBadMagic", { "{in}", "--load-state", "{dir}/s.state" }, runtimeError, "not a TQ4R Compressor state",
          state (magic ^ 1u, fullLength, goodXml) },
        { "StateZeroLength", { "{in}", "--load-state", "{dir}/s.state" }, runtimeError, "damaged", state (magic, 0, goodXml) },
        { "StateNegativeLength", { "{in}", "--load-state", "{dir}/s.state" }, runtimeError, "damaged", state (magic, -5, goodXml) },
        { "StateUnparsableXml", { "{in}", "--load-state", "{dir}/s.state" }, runtimeError, "damaged", state (magic, fullLength, brokenXml) },
        { "StateForeignRootTag", { "{in}", "--load-state", "{dir}/s.state" }, runtimeError, "OTHER_PLUGIN",
          state (magic, (juce::int32) foreignXml.size() + 1, foreignXml) },
        { "StateIsAnAudioFile", { "{in}", "--load-state", "{in}" }, runtimeError, "not a TQ4R Compressor state" },
    };
}

/** The options that batches, formats and the JSON summary brought. */
std::vector<ErrorCase> batchAndFormatErrorCases()
{
    // A second real input, 480 stereo samples at 48 kHz, so the batch cases fail on their options
    // rather than on a missing file.
    const auto secondInput = [] (const juce::File& dir)
    { writeAudio (dir.getChildFile ("b.wav"), testSignal (2, 480, 48000.0, -20.0f), 48000.0, 24); };
    // A folder holding one audio file, so it counts as several inputs and conflicts with options
    // that describe one file.
    const auto folderWithAudio = [] (const juce::File& dir)
    {
        dir.getChildFile ("folder").createDirectory();
        writeAudio (dir.getChildFile ("folder").getChildFile ("x.wav"), testSignal (2, 480, 48000.0, -20.0f), 48000.0, 24);
    };

    // Cases for batches, output formats and the JSON summary, run by the same test as
    // errorCases().
    return {
        { "FloatFlac", { "{in}", "-o", "{dir}/out.flac", "--float" }, usageError, "--float needs a .wav output" },
        { "FloatFlacByFormat", { "{in}", "{dir}/b.wav", "--format", "flac", "--float" }, usageError, "--float needs a .wav output",
          secondInput },
        { "JobsZero", { "{in}", "--jobs", "0" }, usageError, "out of range" },
        { "SnapshotScaleZero", { "{in}", "--snapshot", "{dir}/p.png", "--snapshot-scale", "0" }, usageError, "out of range" },
        { "SnapshotScaleNotANumber", { "{in}", "--snapshot", "{dir}/p.png", "--snapshot-scale", "2x" }, usageError, "not a whole number" },
        { "JobsNotANumber", { "{in}", "--jobs", "many" }, usageError, "whole number" },
        { "FormatUnknown", { "{in}", "--format", "ogg" }, usageError, "not wav, flac, mp3 or opus" },
        { "FlagGivenAnEmptyValue", { "{in}", "--quiet=" }, usageError, "takes no value" },
        { "OutputWithAFolder", { "{dir}/folder", "-o", "{dir}/out.wav" }, usageError, "only one input", folderWithAudio },
        { "ReportWithAFolder", { "{dir}/folder", "--report", "{dir}/r.png" }, usageError, "--report describes one file", folderWithAudio },
        { "MetersWithTwoInputs", { "{in}", "{dir}/b.wav", "--meters", "{dir}/m.csv" }, usageError, "--meters describes one file", secondInput },
        { "JsonIsTheInput", { "{in}", "-o", "{dir}/out.wav", "--json", "{in}" }, runtimeError, "is the input file" },
        { "BatchJsonIsAnInput", { "{in}", "{dir}/b.wav", "--json", "{dir}/b.wav" }, runtimeError, "also a file of the batch", secondInput },
        { "OutputFolderIsAFile", { "{in}", "{dir}/b.wav", "-O", "{in}" }, runtimeError, "is a file", secondInput },
        { "FolderWithoutAudio", { "{dir}/folder" }, runtimeError, "holds no",
          [] (const juce::File& dir)
          {
              // The folder exists and is not empty, but its only file is text, so the renderer
              // finds no audio in it.
              dir.getChildFile ("folder").createDirectory();
              dir.getChildFile ("folder").getChildFile ("notes.txt").replaceWithText ("text");
          } },
    };
}

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo (const ErrorCase& c, std::ostream* os) { *os << c.name; }

// RenderTest supplies the test folder and the run helpers; the parameter is one ErrorCase.
class RenderErrorTest : public RenderTest, public ::testing::WithParamInterface<ErrorCase>
{
};

// Every case must fail with a single prefixed error line on standard error, an empty standard
// output, the expected status, and the test folder exactly as it was before the run.
TEST_P (RenderErrorTest, FailsCleanlyWithoutTouchingAnything)
{
    const auto& c = GetParam();
    // Written for every case, including those that never name {in}, so it is part of the snapshot
    // and must survive untouched.
    writeAudio (file ("in.wav"), testSignal (2, 4800, 48000.0, -3.0f), 48000.0, 24);

    if (c.setUp)
        c.setUp (dir);

    // An ASSERT inside a setUp lambda returns only from the lambda; this stops the test before the
    // renderer runs on a half-prepared folder.
    ASSERT_FALSE (HasFatalFailure());

    // Byte content of every entry in the test folder before the run, keyed by name.
    std::map<juce::String, juce::MemoryBlock> before;

    for (const auto& name : listing())
        before[name] = fileBytes (file (name));

    std::vector<std::string> args;

    // Taken by value so the token replacement never alters the shared case table.
    for (auto arg : c.args)
    {
        // Each token is replaced at its first occurrence only; every argument in the tables holds
        // at most one of each.
        for (const auto& [token, value] : { std::pair<std::string, std::string> { "{in}", path (file ("in.wav")) },
                                            std::pair<std::string, std::string> { "{dir}", path (dir) } })
            if (const auto at = arg.find (token); at != std::string::npos)
                arg.replace (at, token.size(), value);

        args.push_back (arg);
    }

    const auto r = run (args);

    EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
    // rfind from position 0 matches only at the start, so this checks the prefix rather than
    // merely finding it somewhere.
    EXPECT_EQ (r.err.rfind ("tq4r-render: error: ", 0), 0u) << r.err;
    EXPECT_NE (r.err.find (c.messagePart), std::string::npos) << r.err;
    // Exactly one newline: a single line that also ends with a newline, so neither a bare message
    // nor a second line passes.
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    // Errors must not leak progress, a verdict or a partial summary onto standard output.
    EXPECT_TRUE (r.out.empty()) << r.out;

    // Nothing new (no output, no temporary file left behind), nothing changed.
    juce::StringArray expectedNames;

    // std::map keeps its keys sorted, so listing() must return names in the same order for the
    // comparison below to hold.
    for (const auto& entry : before)
        expectedNames.add (entry.first);

    // Any extra name means an output, a summary or a temporary file was left behind; a missing one
    // means something was deleted.
    EXPECT_EQ (listing(), expectedNames);

    // Catches inputs and prepared files that were overwritten in place even though their names
    // stayed the same.
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE (fileBytes (file (name)) == bytes) << name.toStdString() << " was changed";
}

// Test names come from the case names, so each must be unique and made only of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P (Cases, RenderErrorTest, ::testing::ValuesIn (errorCases()),
                          [] (const ::testing::TestParamInfo<ErrorCase>& caseInfo) { return std::string (caseInfo.param.name); });
// A second instantiation of the same test with its own prefix, so names here may repeat those of
// the first table without clashing.
INSTANTIATE_TEST_SUITE_P (BatchesAndFormats, RenderErrorTest, ::testing::ValuesIn (batchAndFormatErrorCases()),
                          [] (const ::testing::TestParamInfo<ErrorCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
} // namespace tq4r::render::test
