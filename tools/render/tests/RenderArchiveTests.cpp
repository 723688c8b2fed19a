// Large batches: split into parts for several machines (--shard), resumed (--skip-existing), and
// summarised a line per file (--json-lines).

#include "RenderTestHelpers.h"

#include <sys/stat.h>

#include <map>

namespace tq4r::render::test
{
namespace
{
// All inputs are written at this rate.
constexpr double rate = 48000.0;

// These are non-default settings, so the outputs and the JSON's COMPRESS_RATIO of 6 show the
// settings reached every part.
const std::vector<std::string> settings { "--ratio", "6", "--mode", "B", "--output-xfmr", "on" };

// Takes args by value and returns it with more appended, leaving the caller's list as it was.
std::vector<std::string> with (std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert (args.end(), more.begin(), more.end());
    return args;
}

/** Every line of a JSON Lines file, parsed; a line that is not one JSON object fails the test. */
std::vector<juce::var> readJsonLines (const juce::File& file)
{
    const auto text = file.loadFileAsString();
    // Every line, the last included, must end in a newline; otherwise the writer stopped mid-line.
    EXPECT_TRUE (text.isEmpty() || text.endsWithChar ('\n')) << "a line was left unfinished";

    juce::StringArray lines;
    lines.addLines (text);

    // Where the text ends in a newline, the last entry comes back empty. Only that one is dropped,
    // so an empty line elsewhere still fails the object check.
    if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);

    std::vector<juce::var> entries;

    for (const auto& line : lines)
    {
        const auto entry = juce::JSON::parse (line);
        EXPECT_TRUE (entry.isObject()) << "not a JSON object: " << line;
        entries.push_back (entry);
    }

    return entries;
}

/** The files a folder holds, hidden ones too, by name. */
std::map<juce::String, juce::MemoryBlock> filesIn (const juce::File& folder)
{
    // Keyed by name, so two folders compare equal whatever order their files were found in. Only
    // the folder's own files count, not its subfolders.
    std::map<juce::String, juce::MemoryBlock> result;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        result[f.getFileName()] = fileBytes (f);

    return result;
}

// An unchanged inode shows the file was left in place, since a render renames a new file over the
// name. A failed stat fails the test and yields zero, the value the struct was cleared to.
ino_t inodeOf (const juce::File& f)
{
    struct stat info {};
    EXPECT_EQ (::stat (f.getFullPathName().toRawUTF8(), &info), 0) << f.getFullPathName();
    return info.st_ino;
}

class RenderBatchArchiveTest : public RenderTest
{
protected:
    /** Different files, so a mix-up shows in the outputs' bytes. */
    void writeInputs (const juce::File& folder, const juce::StringArray& names) const
    {
        // ASSERT in a void helper only returns from the helper, so each caller checks
        // HasFatalFailure afterwards.
        ASSERT_TRUE (folder.createDirectory());

        // Channels alternate mono and stereo. Each file is 480 samples (10 ms) longer than the one
        // before, starting from 28800 (0.6 s), and its level argument drops by 1 from -2, all
        // 24-bit.
        for (int i = 0; i < names.size(); ++i)
            writeAudio (folder.getChildFile (names[i]), testSignal (1 + i % 2, 28800 + 480 * i, rate, -2.0f - (float) i), rate, 24);
    }
};
} // namespace

//==============================================================================
TEST_F (RenderBatchArchiveTest, ShardsTogetherWriteTheWholeBatchEachFileOnce)
{
    const auto in = file ("in");
    // Five readable inputs and, added below, one unreadable one, six in all.
    const juce::StringArray names { "a.wav", "b.wav", "c.wav", "d.wav", "e.wav" };
    writeInputs (in, names);
    ASSERT_FALSE (HasFatalFailure());
    in.getChildFile ("broken.wav").replaceWithText ("not audio"); // its part fails, with a line saying why

    // In the reference batch the unreadable input makes the whole run exit 1, while the five
    // others still give five outputs.
    const auto whole = run (with ({ path (in), "-O", path (file ("whole")), "-q" }, settings));
    ASSERT_EQ (whole.exitCode, 1) << whole.err;
    const auto expected = filesIn (file ("whole"));
    ASSERT_EQ (expected.size(), 5u);

    // Each part in a folder of its own, to see what each wrote. One gets the files in another
    // order: the split follows the paths, not the command line.
    std::vector<std::string> reversed;

    // Lists the six inputs by path, in reverse, with broken.wav among them.
    for (const auto& name : { "e.wav", "d.wav", "c.wav", "broken.wav", "b.wav", "a.wav" })
        reversed.push_back (path (in.getChildFile (name)));

    std::map<juce::String, juce::MemoryBlock> together;
    juce::String concatenated;
    int failedParts = 0;

    for (int k = 1; k <= 3; ++k)
    {
        SCOPED_TRACE (k);
        const auto part = file ("part" + juce::String (k));
        const auto lines = file ("part" + juce::String (k) + ".jsonl");
        const auto inputs = k == 2 ? reversed : std::vector<std::string> { path (in) };
        // Each part runs with two jobs and writes its own lines file; six inputs over three parts
        // give each part two.
        const auto r = run (with (with (inputs, { "-O", path (part), "--shard", std::to_string (k) + "/3", "--json-lines",
                                                  path (lines), "--jobs", "2" }),
                                  settings));
        EXPECT_NE (r.out.find ("part " + std::to_string (k) + "/3 of the batch: 2 of its 6 files"), std::string::npos) << r.out;
        // Exit 1 marks a part with a failed file; counting these shows the broken input fell in
        // exactly one part.
        failedParts += r.exitCode == 1 ? 1 : 0;
        EXPECT_TRUE (r.exitCode == 0 || r.exitCode == 1) << r.err;

        for (const auto& [name, bytes] : filesIn (part))
        {
            // A name seen in an earlier part would mean an input was rendered twice.
            EXPECT_EQ (together.count (name), 0u) << name << " was written by two parts";
            together[name] = bytes;
        }

        concatenated += lines.loadFileAsString();
    }

    EXPECT_EQ (failedParts, 1) << "only the part holding the broken file fails";
    // Together the parts must write byte for byte what the single batch wrote, with no extra or
    // missing files.
    EXPECT_TRUE (together == expected) << "the parts' outputs differ from the whole batch's";

    // The parts' lines, concatenated: one object per input, with the same fields as --json's entries.
    file ("all.jsonl").replaceWithText (concatenated);
    std::map<juce::String, juce::var> lineFor;

    for (const auto& entry : readJsonLines (file ("all.jsonl")))
    {
        const auto input = entry["input_file"].toString();
        // Each input appears once; a duplicate line would mean two parts both claimed it.
        EXPECT_TRUE (lineFor.emplace (input, entry).second) << input << " has two lines";
        EXPECT_FALSE ((bool) entry["skipped"]);
        EXPECT_EQ ((double) entry["settings"]["COMPRESS_RATIO"], 6.0);

        if (input.endsWith ("broken.wav"))
        {
            EXPECT_FALSE ((bool) entry["ok"]);
            EXPECT_TRUE (entry["error"].toString().contains ("cannot read")) << entry["error"].toString();
            // A failed input has ok false, the reader's message, and no output measurements.
            EXPECT_TRUE (entry["output"].isVoid());
        }
        else
        {
            const juce::File output (entry["output_file"].toString());
            EXPECT_TRUE ((bool) entry["ok"]) << input;
            // Outputs are named after the input's stem with -tq4r.wav added.
            EXPECT_EQ (output.getFileName(), juce::File (input).getFileNameWithoutExtension() + "-tq4r.wav");
            EXPECT_TRUE (output.existsAsFile()) << output.getFullPathName();
            EXPECT_TRUE (entry["output"]["integrated_lufs"].isDouble()) << input;
            EXPECT_TRUE (entry["gain_reduction"]["deepest_db"].isDouble()) << input;
        }
    }

    EXPECT_EQ (lineFor.size(), 6u);

    // A batch keeps only its files' figures; they are those of a single run, which has every block.
    const auto c = in.getChildFile ("c.wav").getFullPathName();
    // Renders the same input alone with --json; its gain reduction figures must match the batch
    // line exactly, not within a tolerance.
    ASSERT_EQ (run (with ({ path (in.getChildFile ("c.wav")), "-o", "single.wav", "--json", "single.json" }, settings)).exitCode, 0);
    const auto single = jsonEntry (file ("single.json"));
    ASSERT_EQ (lineFor.count (c), 1u);

    for (const char* key : { "deepest_db", "average_db" })
        EXPECT_EQ ((double) lineFor[c]["gain_reduction"][key], (double) single["gain_reduction"][key]) << key;

    // A part that holds none of the files has nothing to do, and says so.
    const auto empty = run (with ({ path (in), "-O", path (file ("part7")), "--shard", "7/7", "--json-lines",
                                    path (file ("part7.jsonl")) },
                                  settings));
    // Seven parts for six files leave the seventh with none: it exits 0, writes no audio, and its
    // lines file holds no entries.
    EXPECT_EQ (empty.exitCode, 0) << empty.err;
    EXPECT_NE (empty.out.find ("part 7/7 of the batch: none of its 6 files; nothing to do"), std::string::npos) << empty.out;
    EXPECT_TRUE (filesIn (file ("part7")).empty());
    EXPECT_TRUE (readJsonLines (file ("part7.jsonl")).empty());
}

TEST_F (RenderBatchArchiveTest, ANameClashIsFoundInTheWholeBatchWhicheverPartHoldsTheFiles)
{
    // Two inputs named song.wav in different folders would share the output name song-tq4r.wav in
    // one -O folder.
    writeInputs (file ("x"), { "other.wav", "song.wav" });
    writeInputs (file ("y"), { "song.wav" });
    ASSERT_FALSE (HasFatalFailure());

    // By path: x/other.wav, x/song.wav, y/song.wav. Part 1 holds x/other.wav and y/song.wav,
    // part 2 x/song.wav alone, which in a batch of its own would have had no rival.
    const std::vector<std::string> inputs { path (file ("x")), path (file ("y")), "-O", path (file ("out")), "-q" };

    // Each part must report the clash for the song.wav it holds, though its rival sits in the
    // other part. So clashes are checked over the whole batch before it is split.
    for (const auto& [shard, clashing] : { std::pair { "1/2", "y/song.wav" }, std::pair { "2/2", "x/song.wav" } })
    {
        SCOPED_TRACE (shard);
        const auto r = run (with (inputs, { "--shard", shard }));
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_NE (r.err.find (std::string (clashing) + ": its output " + path (file ("out").getChildFile ("song-tq4r.wav"))
                               + " would also be written"),
                   std::string::npos)
            << r.err;
    }

    // Neither part writes the clashing name, while other.wav is still rendered even though the run
    // exits 1.
    EXPECT_FALSE (file ("out").getChildFile ("song-tq4r.wav").exists());
    EXPECT_TRUE (file ("out").getChildFile ("other-tq4r.wav").existsAsFile());
}

TEST_F (RenderBatchArchiveTest, AnInterruptedBatchResumedWithSkipExistingRendersOnlyWhatIsMissing)
{
    const auto in = file ("in");
    writeInputs (in, { "a.wav", "b.wav", "c.wav", "d.wav" });
    ASSERT_FALSE (HasFatalFailure());

    // This uninterrupted batch supplies the bytes the resumed outputs must match.
    const auto whole = run (with ({ path (in), "-O", path (file ("whole")), "-q" }, settings));
    ASSERT_EQ (whole.exitCode, 0) << whole.err;

    // The state a batch stopped part-way leaves: two outputs done, c's never started, d's
    // temporary file still there (as after a kill no handler sees), and an empty file under
    // d's name that no render wrote.
    const auto out = file ("out");
    const auto first = run (with ({ path (in), "-O", path (out), "-q" }, settings));
    ASSERT_EQ (first.exitCode, 0) << first.err;
    ASSERT_TRUE (out.getChildFile ("c-tq4r.wav").deleteFile());
    ASSERT_TRUE (out.getChildFile ("d-tq4r.wav").replaceWithText (""));
    ASSERT_TRUE (out.getChildFile (".d-tq4r_temp5eed.wav").replaceWithText ("half a file"));
    // Records the finished outputs' inodes, to tell later whether they were rewritten.
    const auto inodeA = inodeOf (out.getChildFile ("a-tq4r.wav"));
    const auto inodeB = inodeOf (out.getChildFile ("b-tq4r.wav"));

    const auto resumed = run (with ({ path (in), "-O", path (out), "--skip-existing", "--json-lines",
                                      path (file ("resumed.jsonl")) },
                                    settings));
    ASSERT_EQ (resumed.exitCode, 0) << resumed.err;
    // The empty d-tq4r.wav counts as missing, so c and d are rendered and only a and b are
    // skipped.
    EXPECT_NE (resumed.out.find ("2 of 4 files rendered, 2 skipped (their outputs exist)"), std::string::npos) << resumed.out;

    // The finished outputs are the same files as before (a render would have renamed a new one
    // into place); the others are now what an uninterrupted run writes.
    EXPECT_EQ (inodeOf (out.getChildFile ("a-tq4r.wav")), inodeA);
    EXPECT_EQ (inodeOf (out.getChildFile ("b-tq4r.wav")), inodeB);

    // c and d, rendered after the interruption, must equal the uninterrupted batch's outputs byte
    // for byte, as must the untouched a and b.
    for (const char* name : { "a-tq4r.wav", "b-tq4r.wav", "c-tq4r.wav", "d-tq4r.wav" })
        EXPECT_TRUE (fileBytes (out.getChildFile (name)) == fileBytes (file ("whole").getChildFile (name))) << name;

    const std::map<juce::String, bool> expectedSkipped { { "a.wav", true }, { "b.wav", true }, { "c.wav", false }, { "d.wav", false } };
    std::map<juce::String, bool> skipped;

    for (const auto& entry : readJsonLines (file ("resumed.jsonl")))
    {
        const auto name = juce::File (entry["input_file"].toString()).getFileName();
        skipped[name] = (bool) entry["skipped"];
        EXPECT_TRUE ((bool) entry["ok"]) << name;
        // Both kinds of entry are ok, but only a rendered entry carries input measurements.
        EXPECT_EQ (entry["input"].isVoid(), skipped[name]) << name << ": a skipped file is not measured";
    }

    EXPECT_TRUE (skipped == expectedSkipped);

    // Run once more: everything is there, nothing is rendered.
    const auto again = run (with ({ path (in), "-O", path (out), "--skip-existing" }, settings));
    EXPECT_EQ (again.exitCode, 0) << again.err;
    // After the resume all four outputs exist, so none is rendered.
    EXPECT_NE (again.out.find ("0 of 4 files rendered, 4 skipped"), std::string::npos) << again.out;
}

TEST_F (RenderBatchArchiveTest, AFolderRenderedInPlaceResumesWithoutTakingItsOutputsForInputs)
{
    const auto in = file ("in");
    writeInputs (in, { "a.wav", "b.wav", "c.wav" });
    ASSERT_FALSE (HasFatalFailure());

    // Without -O the outputs land in the input folder beside their inputs.
    ASSERT_EQ (run ({ path (in), "-q" }).exitCode, 0);
    ASSERT_TRUE (in.getChildFile ("b-tq4r.wav").deleteFile());

    // Without --skip-existing the outputs are inputs like any other file; with it they are the
    // batch's own finished outputs.
    const auto r = run ({ path (in), "--skip-existing" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Only b is rendered; the three -tq4r files are not taken as further inputs, or the count
    // would be six.
    EXPECT_NE (r.out.find ("1 of 3 files rendered, 2 skipped"), std::string::npos) << r.out;
    // Six files confirm that no output of an output was written.
    EXPECT_EQ (in.getNumberOfChildFiles (juce::File::findFiles, "*"), 6) << "three inputs, their three outputs";
}

TEST_F (RenderBatchArchiveTest, ASingleInputWithSkipExistingIsABatchOfOneWithItsNamedOutput)
{
    writeInputs (dir, { "in.wav" });
    ASSERT_FALSE (HasFatalFailure());
    // Runs the same arguments twice: the first run renders, and the second must skip.
    const std::vector<std::string> args { "in.wav", "-o", "out.wav", "--skip-existing", "--json-lines", "lines.jsonl", "-q" };

    ASSERT_EQ (run (args).exitCode, 0);
    const auto inode = inodeOf (file ("out.wav"));
    ASSERT_EQ (run (args).exitCode, 0);
    // An unchanged inode shows the second run left out.wav in place.
    EXPECT_EQ (inodeOf (file ("out.wav")), inode) << "rendered again";

    const auto entries = readJsonLines (file ("lines.jsonl"));
    // Two entries after two runs: the lines file keeps the first run's line and adds the second.
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_FALSE ((bool) entries[0]["skipped"]);
    EXPECT_TRUE ((bool) entries[1]["skipped"]);
    // A skipped entry still names the output it found.
    EXPECT_EQ (entries[1]["output_file"].toString(), file ("out.wav").getFullPathName());
}

//==============================================================================
struct ArchiveOptionErrorCase
{
    const char* name;
    std::vector<std::string> args; // "{in}" is the input folder
    const char* message;
};

// Lets the test framework print a case by its name in failure messages.
static void PrintTo (const ArchiveOptionErrorCase& c, std::ostream* os) { *os << c.name; }

class RenderBatchArchiveOptionErrorTest : public RenderTest, public ::testing::WithParamInterface<ArchiveOptionErrorCase>
{
};

TEST_P (RenderBatchArchiveOptionErrorTest, IsRefusedInOneLineBeforeAnythingIsWritten)
{
    const auto& c = GetParam();
    ASSERT_TRUE (file ("in").createDirectory());
    writeAudio (file ("in").getChildFile ("a.wav"), testSignal (2, 4800, rate, -6.0f), rate, 24);

    std::vector<std::string> args;

    // Replaces the {in} placeholder with the input folder's path, leaving other arguments as
    // given.
    for (const auto& arg : c.args)
        args.push_back (arg == "{in}" ? path (file ("in")) : arg);

    // Every case also names an output folder and a lines file, so the checks below can confirm
    // neither was created.
    const auto r = run (with (args, { "-O", path (file ("out")), "--json-lines", path (file ("lines.jsonl")) }));
    EXPECT_EQ (r.exitCode, 2);
    // All of standard error must be that one prefixed line, with exit 2 and nothing on standard
    // output.
    EXPECT_EQ (r.err, "tq4r-render: error: " + std::string (c.message) + "\n");
    EXPECT_TRUE (r.out.empty()) << r.out;
    EXPECT_FALSE (file ("out").exists());
    EXPECT_FALSE (file ("lines.jsonl").exists());
}

// Each case's name field names its test. K must lie from 1 to N, and N must be at least 1.
// Anything but two numbers around one slash is refused, as is using the archive options with the
// demo.
INSTANTIATE_TEST_SUITE_P (
    Cases, RenderBatchArchiveOptionErrorTest,
    ::testing::Values (
        ArchiveOptionErrorCase { "PartZero", { "{in}", "--shard", "0/3" }, "--shard 0/3: K must be from 1 to 3" },
        ArchiveOptionErrorCase { "PartPastTheLast", { "{in}", "--shard", "4/3" }, "--shard 4/3: K must be from 1 to 3" },
        ArchiveOptionErrorCase { "NoParts", { "{in}", "--shard", "1/0" }, "--shard 1/0: N, the number of parts, must be 1 or more" },
        ArchiveOptionErrorCase { "Letters", { "{in}", "--shard", "a/b" },
                                 "--shard: \"a/b\" is not K/N, e.g. 2/4 for the second of four parts" },
        ArchiveOptionErrorCase { "NoSlash", { "{in}", "--shard", "3" },
                                 "--shard: \"3\" is not K/N, e.g. 2/4 for the second of four parts" },
        ArchiveOptionErrorCase { "ThreeNumbers", { "{in}", "--shard", "1/2/3" },
                                 "--shard: \"1/2/3\" is not K/N, e.g. 2/4 for the second of four parts" },
        ArchiveOptionErrorCase { "TheDemo", { "--shard", "1/2" },
                                 "--shard, --skip-existing and --json-lines work on input files, not on the built-in demo" }),
    [] (const auto& p) { return std::string (p.param.name); });
} // namespace tq4r::render::test
