// Batches (several files, folders, parallel jobs) and the formats beyond WAV, AIFF and FLAC input.

#include "RenderTestHelpers.h"

#include <csignal>
#include <cmath>
#include <map>

namespace tq4r::render::test
{
namespace
{
// Rate for most inputs and outputs here. b.aiff uses 44100 instead, so one batch mixes sample
// rates.
constexpr double rate = 48000.0;

/** Settings under which every part of the chain changes the signal. */
const std::vector<std::string> colourfulSettings { "--ratio", "6", "--mode", "B", "--input-xfmr", "on", "--output-xfmr", "on" };

// Takes args by value and appends more after it, so a braced file list gets the settings added
// behind it. For example, with ({ "in.wav" }, colourfulSettings) gives "in.wav" followed by the
// eight setting tokens.
std::vector<std::string> with (std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert (args.end(), more.begin(), more.end());
    return args;
}

// Checks that two files decode to the same channel count, length, rate and samples. A failed
// ASSERT here returns only from this helper, so a caller's loop goes on to its next pair.
void expectSameSamples (const juce::File& a, const juce::File& b)
{
    // Both names go on the trace because this helper runs inside loops, and a bare failure would
    // not say which pair differed.
    SCOPED_TRACE (a.getFileName().toStdString() + " vs " + b.getFullPathName().toStdString());
    ASSERT_TRUE (a.existsAsFile());
    ASSERT_TRUE (b.existsAsFile());
    const auto x = readAudio (a);
    const auto y = readAudio (b);
    ASSERT_EQ (x.samples.getNumChannels(), y.samples.getNumChannels());
    ASSERT_EQ (x.samples.getNumSamples(), y.samples.getNumSamples());
    EXPECT_EQ (x.sampleRate, y.sampleRate);
    // The difference must be exactly zero, so any change caused by batching or by the job count
    // fails the test.
    EXPECT_EQ (maxDifference (x.samples, y.samples), 0.0f);
}

/** Every file's content, to show that a run changed none of them. */
std::map<juce::String, juce::MemoryBlock> contents (const juce::File& folder)
{
    // Keyed by relative path, so snapshots of one folder taken before and after a run compare with
    // ==. The ordered map makes the comparison independent of directory iteration order.
    std::map<juce::String, juce::MemoryBlock> result;

    // The search is recursive and does not skip hidden files, so a file added, removed or
    // rewritten anywhere under the folder changes the map.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        result[entry.getFile().getRelativePathFrom (folder)] = fileBytes (entry.getFile());

    return result;
}

// Adds only the three-input writer to RenderTest, which supplies the run helpers and the scratch
// folder.
class RenderBatchTest : public RenderTest
{
protected:
    /** Three different files: stereo WAV, mono AIFF at another rate, stereo FLAC. */
    void writeThreeInputs (const juce::File& folder) const
    {
        // A failed ASSERT here ends only this method; each caller checks HasFatalFailure
        // afterwards to stop its test.
        ASSERT_TRUE (folder.createDirectory());
        // The three inputs differ in format, rate, channel count and bit depth, so one batch
        // exercises every reader path at once.
        writeAudio (folder.getChildFile ("a.wav"), testSignal (2, 30000, rate, -3.0f), rate, 24);
        writeAudio (folder.getChildFile ("b.aiff"), testSignal (1, 25000, 44100.0, -6.0f), 44100.0, 16);
        writeAudio (folder.getChildFile ("c.flac"), testSignal (2, 20000, rate, -1.0f), rate, 24);
    }
};
} // namespace

//==============================================================================
TEST_F (RenderBatchTest, EveryOutputIsTheOneASingleRunWritesWithOneJobOrTwo)
{
    const auto in = file ("in");
    writeThreeInputs (in);
    // Needed because a fatal failure inside writeThreeInputs does not abort the calling test by
    // itself.
    ASSERT_FALSE (HasFatalFailure());
    // Snapshot taken before any render; it is compared at the end to show that no run rewrote an
    // input.
    const auto inputsBefore = contents (in);
    const juce::StringArray names { "a.wav", "b.aiff", "c.flac" };

    ASSERT_TRUE (file ("single").createDirectory());

    for (const auto& name : names)
    {
        // Reference renders: each file is rendered alone to the stem-tq4r.wav name a batch uses by
        // default, so the outputs can be paired by name.
        const auto r = run (with ({ path (in.getChildFile (name)), "-o",
                                    path (file ("single").getChildFile (juce::File (name).getFileNameWithoutExtension() + "-tq4r.wav")) },
                                  colourfulSettings));
        ASSERT_EQ (r.exitCode, 0) << r.err;
    }

    // The same batch runs with one job and with two. Both must match the single runs sample for
    // sample, so parallelism may not change any output.
    for (const char* jobs : { "1", "2" })
    {
        SCOPED_TRACE (jobs);
        const auto outDir = file (juce::String ("jobs") + jobs);
        // The files are listed explicitly in this order; the JSON index checks below rely on
        // entries following argument order.
        const auto r = run (with ({ path (in.getChildFile ("a.wav")), path (in.getChildFile ("b.aiff")),
                                    path (in.getChildFile ("c.flac")), "-O", path (outDir), "--jobs", jobs, "--json",
                                    path (file (juce::String ("batch") + jobs + ".json")) },
                                  colourfulSettings));
        ASSERT_EQ (r.exitCode, 0) << r.err;

        for (const auto& name : names)
        {
            const auto outName = juce::File (name).getFileNameWithoutExtension() + "-tq4r.wav";
            expectSameSamples (file ("single").getChildFile (outName), outDir.getChildFile (outName));
        }

        // The table: one line per file, then the count.
        EXPECT_NE (r.out.find ("3 of 3 files rendered"), std::string::npos) << r.out;
        EXPECT_NE (r.out.find ("b.aiff"), std::string::npos) << r.out;

        const auto json = file (juce::String ("batch") + jobs + ".json");

        // Entry i is expected to describe names[i], which holds only if the summary keeps input
        // order whatever the job count.
        for (int i = 0; i < names.size(); ++i)
        {
            const auto entry = jsonEntry (json, i);
            EXPECT_EQ (entry["input_file"].toString(), in.getChildFile (names[i]).getFullPathName());
            EXPECT_TRUE ((bool) entry["ok"]);
            // The ratio passed in colourfulSettings must be recorded as a number, not as the
            // string "6".
            EXPECT_EQ ((double) entry["settings"]["COMPRESS_RATIO"], 6.0);
        }

        // Index 1 is b.aiff, the only mono input.
        EXPECT_EQ ((int) jsonEntry (json, 1)["channels"], 1);
    }

    EXPECT_TRUE (contents (in) == inputsBefore) << "the inputs were changed";
}

TEST_F (RenderBatchTest, AFileThatFailsIsReportedAndSkipped)
{
    const auto in = file ("in");
    writeThreeInputs (in);
    ASSERT_FALSE (HasFatalFailure());
    // A .wav name over text content, so the file is picked up by its extension and fails only when
    // read.
    in.getChildFile ("broken.wav").replaceWithText ("not audio at all");
    // A valid three-channel file, expected to be refused with a message about its channel count
    // rather than a read error.
    writeAudio (in.getChildFile ("three.wav"), testSignal (3, 4800, rate, -20.0f), rate, 24);
    const auto inputsBefore = contents (in);

    // Two jobs over a folder with bad files. The other files must still render, and exit code 1
    // marks the partial failure.
    const auto r = run ({ path (in), "-O", path (file ("out")), "--json", path (file ("s.json")), "--jobs", "2" });
    EXPECT_EQ (r.exitCode, 1) << r.err;

    // The good ones are there; the bad ones are named on standard error and in the table.
    for (const char* name : { "a-tq4r.wav", "b-tq4r.wav", "c-tq4r.wav" })
        EXPECT_TRUE (file ("out").getChildFile (name).existsAsFile()) << name;

    EXPECT_FALSE (file ("out").getChildFile ("broken-tq4r.wav").exists());
    EXPECT_FALSE (file ("out").getChildFile ("three-tq4r.wav").exists());
    // findFilesAndDirectories does not skip hidden names, so exactly three entries means that
    // neither failed render left a partial or temporary file.
    EXPECT_EQ (file ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3) << "no temporary file left";
    EXPECT_NE (r.err.find ("broken.wav: cannot read"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("three.wav: " + path (in.getChildFile ("three.wav")) + " has 3 channels"), std::string::npos) << r.err;
    EXPECT_NE (r.out.find ("3 of 5 files rendered, 2 failed"), std::string::npos) << r.out;

    // Folder entries come in name order: a, b, broken, c, three.
    const auto broken = jsonEntry (file ("s.json"), 2);
    EXPECT_EQ (broken["input_file"].toString(), in.getChildFile ("broken.wav").getFullPathName());
    EXPECT_FALSE ((bool) broken["ok"]);
    EXPECT_TRUE (broken["error"].toString().contains ("cannot read"));
    // A file that could not be read has no input analysis, so that key is absent and reads as
    // void.
    EXPECT_TRUE (broken["input"].isVoid());
    // Index 3 is c.flac, which must still succeed after the failure sorted just before it.
    EXPECT_TRUE ((bool) jsonEntry (file ("s.json"), 3)["ok"]);

    EXPECT_TRUE (contents (in) == inputsBefore) << "the inputs were changed";
}

TEST_F (RenderBatchTest, TwoInputsMeetingOnOneOutputNameAreRefusedNotOverwritten)
{
    for (const char* folder : { "x", "y" })
    {
        // The same file name in two folders, so both inputs map to song-tq4r.wav in one output
        // folder.
        ASSERT_TRUE (file (folder).createDirectory());
        writeAudio (file (folder).getChildFile ("song.wav"), testSignal (2, 4800, rate, -10.0f), rate, 24);
    }

    writeAudio (file ("x").getChildFile ("other.wav"), testSignal (2, 4800, rate, -10.0f), rate, 24);

    // An earlier render under the contested name stays as it was.
    ASSERT_TRUE (file ("out").createDirectory());
    // A placeholder at the contested name; it must survive the run untouched.
    file ("out").getChildFile ("song-tq4r.wav").replaceWithText ("earlier");

    const auto r = run ({ path (file ("x").getChildFile ("song.wav")), path (file ("y").getChildFile ("song.wav")),
                          path (file ("x").getChildFile ("other.wav")), "-O", path (file ("out")) });
    // Exit code 1 even though other.wav renders. The clash is refused for those two files only,
    // not for the whole batch.
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (file ("out").getChildFile ("song-tq4r.wav").loadFileAsString(), "earlier");
    EXPECT_TRUE (file ("out").getChildFile ("other-tq4r.wav").existsAsFile());
    // Both clashing inputs are reported, and each message names the shared output path in full.
    EXPECT_NE (r.err.find ("x/song.wav: its output " + path (file ("out").getChildFile ("song-tq4r.wav")) + " would also be written"),
               std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("y/song.wav: its output"), std::string::npos) << r.err;
}

TEST_F (RenderBatchTest, AFolderIsRenderedFileByFileBesideItsFiles)
{
    const auto in = file ("in");
    writeThreeInputs (in);
    ASSERT_FALSE (HasFatalFailure());
    // Neither a non-audio extension nor a hidden .wav may become a failure, because the run must
    // still exit 0.
    in.getChildFile ("notes.txt").replaceWithText ("not audio");
    in.getChildFile (".hidden.wav").replaceWithText ("not audio either");
    ASSERT_TRUE (in.getChildFile ("sub").createDirectory());
    // Audio inside a subfolder, used to show that a folder input is expanded only one level deep.
    writeAudio (in.getChildFile ("sub").getChildFile ("deeper.wav"), testSignal (2, 4800, rate, -10.0f), rate, 24);

    // Without -O, each output is written beside its input.
    const auto r = run (with ({ path (in), "--jobs", "2" }, colourfulSettings));
    ASSERT_EQ (r.exitCode, 0) << r.err;

    for (const char* name : { "a-tq4r.wav", "b-tq4r.wav", "c-tq4r.wav" })
        EXPECT_TRUE (in.getChildFile (name).existsAsFile()) << name;

    EXPECT_FALSE (in.getChildFile ("sub").getChildFile ("deeper-tq4r.wav").exists()) << "folders are not searched recursively";
    // Eight top-level files: the three inputs, three outputs, notes.txt and .hidden.wav. Hidden
    // files count because findFiles alone does not ignore them.
    EXPECT_EQ (in.getNumberOfChildFiles (juce::File::findFiles, "*"), 8) << "three inputs, three outputs, notes, hidden";

    // Rendering the folder again would overwrite its own outputs' inputs: those files are refused.
    const auto again = run ({ path (in), "-q" });
    // In the second run, a.wav, b.aiff and c.flac would write onto a-tq4r.wav and the other
    // outputs, which are now inputs, so those three are refused and the exit code is 1.
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_NE (again.err.find ("is an input of this batch"), std::string::npos) << again.err;
    // The previous outputs, taken as inputs this time, still render, each gaining a second suffix.
    EXPECT_TRUE (in.getChildFile ("a-tq4r-tq4r.wav").existsAsFile());
}

TEST_F (RenderBatchTest, ProgressCoversTheWholeBatchOnATerminal)
{
    const auto in = file ("in");
    ASSERT_TRUE (in.createDirectory());

    // One second per file at 16 bits: short, but long enough to give the bar several updates.
    for (const char* name : { "one.wav", "two.wav", "three.wav" })
        writeAudio (in.getChildFile (name), testSignal (2, (int) rate, rate, -10.0f), rate, 16);

    // --progress draws the bar from the first update, so what shows does not hang on how long
    // the batch takes; the bar's last state covers every file.
    const auto r = runRendererOnTerminal ({ path (in), "-O", path (file ("out")), "--jobs", "2", "--progress" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // A full bar is 40 '#' characters, preceded by files done over total files.
    EXPECT_NE (r.err.find ("rendering 3/3 files [" + std::string (40, '#') + "] 100%"), std::string::npos) << r.err;
    EXPECT_NE (r.out.find ("3 of 3 files rendered"), std::string::npos) << r.out;

    // Off a terminal nothing is drawn, even when asked for.
    const auto piped = runRenderer ({ path (in), "-O", path (file ("out2")), "--jobs", "2", "--progress" }, dir);
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    // No '[' anywhere on standard error means that not even a partial bar was drawn.
    EXPECT_EQ (piped.err.find ("["), std::string::npos) << piped.err;
}

TEST_F (RenderTest, ProgressFromTheStartEndsFullOnASingleFile)
{
    writeAudio (file ("in.wav"), testSignal (2, (int) rate, rate, -10.0f), rate, 16);
    // Relative paths resolve against dir, which is passed as the working folder.
    const auto r = runRendererOnTerminal ({ "in.wav", "-o", "out.wav", "--progress" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // A single-file run draws its bar without a file count.
    EXPECT_NE (r.err.find ("rendering [" + std::string (40, '#') + "] 100%"), std::string::npos) << r.err;

    const auto quiet = runRendererOnTerminal ({ "in.wav", "-o", "out2.wav", "--quiet", "--progress" }, dir);
    // Only a nonzero exit is required; the exact code and message are not checked.
    EXPECT_NE (quiet.exitCode, 0) << "--quiet and --progress contradict each other";
}

TEST_F (RenderBatchTest, AnInterruptedBatchLeavesNoTemporaryFileBehind)
{
    const auto in = file ("in");
    ASSERT_TRUE (in.createDirectory());

    for (const char* name : { "one.wav", "two.wav" })
        writeAudio (in.getChildFile (name), testSignal (2, 20 * (int) rate, rate, -3.0f), rate, 16);

    const auto inputsBefore = contents (in);
    const auto out = file ("out");

    // One-sample blocks make these renders take many seconds; signal once both have started.
    const auto lines = file ("lines.jsonl");
    // startRenderer returns a process id without waiting, so the test can watch the output folder
    // while the renderer runs.
    const int pid = startRenderer ({ path (in), "-O", path (out), "--block-size", "1", "--jobs", "2", "--json-lines", path (lines) }, dir);
    ASSERT_GT (pid, 0);
    const bool started = waitWhileRunning (pid, [&]
                                           { return out.isDirectory() && out.getNumberOfChildFiles (juce::File::findFiles, "*") >= 2; });

    ::kill (pid, SIGTERM);
    // The process is collected before started is asserted, so a run that never started still has
    // its standard error reported.
    const auto r = waitForRenderer (pid, dir);
    ASSERT_TRUE (started) << "the batch never started: " << r.err;

    // The test expects exit code 130 for a render stopped by SIGTERM.
    EXPECT_EQ (r.exitCode, 130) << r.err;
    EXPECT_NE (r.err.find ("interrupted"), std::string::npos) << r.err;
    // The first count skips hidden files and the second does not, so two zeros rule out both
    // finished outputs and hidden temporaries.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0) << "a temporary file was left";
    EXPECT_TRUE (contents (in) == inputsBefore);

    // Files cut short are neither done nor failed: the run that resumes them writes their lines.
    EXPECT_TRUE (lines.existsAsFile());
    // The lines file exists but is empty: neither interrupted file wrote a line.
    EXPECT_EQ (lines.getSize(), 0) << lines.loadFileAsString();
}

//==============================================================================
TEST_F (RenderTest, FlacIsWrittenAsTwentyFourBitAndReadsBackLosslessly)
{
    // The extra 77 frames make the length a non-round number, so any padding or trimming shows up
    // in the length check.
    const auto input = testSignal (2, 48000 + 77, rate, -30.0f);
    writeAudio (file ("in.flac"), input, rate, 24);

    const auto r = run ({ "in.flac", "-o", "out.flac" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto out = readAudio (file ("out.flac"));
    EXPECT_EQ (out.bitsPerSample, 24u);
    EXPECT_EQ (out.sampleRate, rate);
    EXPECT_EQ (out.samples.getNumSamples(), input.getNumSamples());

    // Neutral settings below the threshold give the input back; FLAC keeps every bit of it.
    EXPECT_LE (maxDifference (readAudio (file ("in.flac")).samples, out.samples), 1.5f * lsb24);
    // The same input rendered to WAV must equal the FLAC output exactly, which shows that FLAC
    // encoding lost nothing.
    ASSERT_EQ (run ({ "in.flac", "-o", "out.wav" }).exitCode, 0);
    EXPECT_EQ (maxDifference (readAudio (file ("out.wav")).samples, out.samples), 0.0f);

    // --format flac names outputs .flac by default.
    ASSERT_EQ (run ({ "in.flac", "--format", "flac", "-O", "flacs" }).exitCode, 0);
    // With --format flac, the default output name is the input stem plus -tq4r with a .flac
    // extension.
    EXPECT_EQ (readAudio (file ("flacs").getChildFile ("in-tq4r.flac")).bitsPerSample, 24u);
}

// One external encoder: the program it runs, the extension it writes, and how many extra samples
// its decoded output may carry.
struct EncodedCase
{
    const char* name;
    const char* extension;
    std::vector<const char*> encoder; // "{in}" and "{out}" are replaced
    int lengthSlack;                  // samples an encoder may add
};

// Lets GoogleTest print a parameter by its name in failure messages instead of as raw bytes.
static void PrintTo (const EncodedCase& c, std::ostream* os) { *os << c.name; }

class RenderEncodedInputTest : public RenderTest, public ::testing::WithParamInterface<EncodedCase>
{
};

TEST_P (RenderEncodedInputTest, IsReadWithItsRateChannelsAndLevel)
{
    const auto& c = GetParam();
    const int length = 2 * 44100;
    const auto input = testSignal (2, length, 44100.0, -30.0f);
    writeAudio (file ("in.wav"), input, 44100.0, 16);

    const auto encoded = file (juce::String ("in.") + c.extension);
    juce::StringArray command;

    // Placeholders become full paths. The arguments go to runProgram as a list, so paths with
    // spaces need no quoting.
    for (juce::String arg : c.encoder)
        command.add (arg.replace ("{in}", file ("in.wav").getFullPathName()).replace ("{out}", encoded.getFullPathName()));

    // A nonzero exit usually means the encoder is not installed; the message points to the install
    // script.
    ASSERT_EQ (runProgram (command), 0) << command.joinIntoString (" ") << " failed; scripts/install-deps.sh installs it";
    ASSERT_TRUE (encoded.existsAsFile());

    const auto r = run ({ path (encoded), "-o", "out.wav", "--json", "s.json" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto out = readAudio (file ("out.wav"));
    EXPECT_EQ (out.sampleRate, 44100.0);
    EXPECT_EQ (out.samples.getNumChannels(), 2);
    EXPECT_GE (out.samples.getNumSamples(), length);
    // The decoded length must fall between the original and the original plus the slack; Ogg
    // Vorbis has zero slack, so its length must be exact.
    EXPECT_LE (out.samples.getNumSamples(), length + c.lengthSlack);

    // A lossy codec keeps the level (the decoder's extra samples are near silence, so the level
    // over the decoded length is lower by their share); neutral settings below the threshold
    // change nothing.
    const double decodedInDb = (double) jsonEntry (file ("s.json"))["input"]["rms_dbfs"];
    // With 88200 source frames and 2048 extra near-silent ones, the ratio is 1.0232 and this gives
    // about +0.10 dB. That is the drop in RMS caused by spreading the same energy over the longer
    // length, so adding it back compares like with like.
    const double lengthShareDb = 10.0 * std::log10 ((double) out.samples.getNumSamples() / length);
    EXPECT_NEAR (decodedInDb + lengthShareDb, rmsDb (input, 0, length), 0.5);
    // Neutral settings below the threshold must leave the decoded level within 0.01 dB.
    EXPECT_NEAR (rmsDb (out.samples, 0, out.samples.getNumSamples()), decodedInDb, 0.01);
}

// The third argument names each instance after its name field, so test names read like
// RenderEncodedInputTest.IsReadWithItsRateChannelsAndLevel/Mp3.
INSTANTIATE_TEST_SUITE_P (Encoders, RenderEncodedInputTest,
                          ::testing::Values (EncodedCase { "OggVorbis", "ogg", { "oggenc", "-Q", "-q", "6", "-o", "{out}", "{in}" }, 0 },
                                             // An MP3 decoder gives the encoder's delay and padding back as extra samples.
                                             EncodedCase { "Mp3", "mp3", { "lame", "--quiet", "-b", "192", "{in}", "{out}" }, 4096 }),
                          [] (const auto& p) { return std::string (p.param.name); });
} // namespace tq4r::render::test
