// The command line: a table of every option, registered with CLI11 by one loop, and the checks
// that can only be made once the whole line is read.
#include "RenderOptions.h"

#include "DemoProgram.h"
#include "MeasureCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <variant>

namespace tq4r::render
{
namespace
{
// Bounds for --block-size; the help text is built from the same constants, so it shows what is
// accepted.
constexpr int minBlockSize = 1;
constexpr int maxBlockSize = 65536;
// Upper bound for --jobs; the lower bound is 1.
constexpr int maxJobs = 256;

// Every command-line fault goes through here, so each carries the usage exit status.
[[noreturn]] void usageError (const juce::String& message)
{
    throw RenderError (message, RenderError::exitUsageError);
}

// The byte count is passed, so exactly the std::string's bytes are decoded as UTF-8.
juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

/** A whole number in a range; "whole number" and "out of range" are told apart, as users mistype both. */
int parseWholeNumber (const juce::String& option, const juce::String& text, int minValue, int maxValue)
{
    const auto trimmed = text.trim();

    // Digits only, so a sign, a dot or a blank is "not a whole number"; nine digits at most keep
    // getIntValue within int, as 999999999 fits. "0012" passes as 12.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9)
        usageError (option + ": \"" + text + "\" is not a whole number from " + juce::String (minValue) + " to "
                    + juce::String (maxValue));

    const int value = trimmed.getIntValue();

    // Only now is the size judged: --block-size 100000 is a whole number, reported as out of range
    // 1 to 65536.
    if (value < minValue || value > maxValue)
        usageError (option + ": " + trimmed + " is out of range " + juce::String (minValue) + " to " + juce::String (maxValue));

    return value;
}

/** "K/N" with 1 <= K <= N. */
Shard parseShard (const juce::String& text)
{
    const auto trimmed = text.trim();
    // With no slash, k is the whole text and n is empty, so "3" is refused as not K/N; "2/4" gives
    // k 2 and n 4.
    const auto k = trimmed.upToFirstOccurrenceOf ("/", false, false);
    const auto n = trimmed.fromFirstOccurrenceOf ("/", false, false);
    const auto isWholeNumber = [] (const juce::String& t)
    { return t.isNotEmpty() && t.containsOnly ("0123456789") && t.length() <= 9; };

    if (! isWholeNumber (k) || ! isWholeNumber (n))
        usageError ("--shard: \"" + text + "\" is not K/N, e.g. 2/4 for the second of four parts");

    const Shard shard { k.getIntValue(), n.getIntValue() };

    // N is checked first, so the K message can quote a valid range: "2/0" fails on N, "0/4" and
    // "5/4" on K.
    if (shard.count < 1)
        usageError ("--shard " + trimmed + ": N, the number of parts, must be 1 or more");

    if (shard.index < 1 || shard.index > shard.count)
        usageError ("--shard " + trimmed + ": K must be from 1 to " + juce::String (shard.count));

    return shard;
}

/** What the parse collects: the options themselves, and the texts of the options that are only
    resolved together once the whole command line is read. */
struct ParseState
{
    ParseState (RenderOptions& o, const juce::File& dir) : options (o), workingDir (dir) {}

    // The callbacks write into the caller's options through this reference; workingDir resolves
    // relative file names.
    RenderOptions& options;
    juce::File workingDir;
    // Filled by CLI11 from the positional INPUT option, not by a row's callback.
    std::vector<std::string> inputTexts;
    // Raw texts of the --target group, kept until resolveLoudnessTarget reads them together after
    // the parse, since one's meaning depends on the others.
    std::optional<juce::String> targetText, ceilingText, toleranceText, maxShortTermText, maxRangeText;
    // Set by --gain-only; it becomes the inverse of target.limit, and is an error without
    // --target.
    bool gainOnly = false;
};

// How a row keeps what it is given: a flag is set, a value is checked and stored, a file name is
// taken from the working folder (an empty one refused).
using SetFlag = std::function<void (ParseState&)>;
using SetValue = std::function<void (ParseState&, const juce::String& value)>;
using SetFile = std::function<void (ParseState&, const juce::File& file)>;

/** One option of the command line, as --help shows it and as its value is kept. */
struct OptionRow
{
    std::string names;     // "-o,--output"
    std::string group;     // the heading it appears under in --help
    std::string valueName; // empty for a flag
    juce::String help;
    // Exactly one of the three setters: addRow registers a SetFlag row as a flag and the other two
    // as options taking a value.
    std::variant<SetFlag, SetValue, SetFile> store;
};

/** The row's value or flag stored straight into a member of the options. */
SetFile storeFile (juce::File RenderOptions::*member)
{
    return [member] (ParseState& s, const juce::File& f) { s.options.*member = f; };
}

SetFlag storeFlag (bool RenderOptions::*member, bool value = true)
{
    // value is what the flag's presence stores: --no-latency-compensation stores false.
    return [member, value] (ParseState& s) { s.options.*member = value; };
}

// name is kept as a pointer, so callers pass string literals.
SetValue storeWholeNumber (int RenderOptions::*member, const char* name, int minValue, int maxValue)
{
    return [member, name, minValue, maxValue] (ParseState& s, const juce::String& v)
    { s.options.*member = parseWholeNumber (name, v, minValue, maxValue); };
}

void setFormat (ParseState& s, const juce::String& value)
{
    // The value becomes a file name so the accepted words are exactly the extensions
    // outputFormatFor knows. A dot or slash is refused because it would change which extension is
    // read: "x.wav" would give "/x.x.wav".
    const auto format = outputFormatFor (juce::File ("/x." + value.trim().toLowerCase()));

    if (! format.has_value() || value.trim().containsAnyOf ("./"))
        usageError ("--format: \"" + value + "\" is not wav, flac, mp3 or opus");

    s.options.defaultFormat = *format;
}

void setBits (ParseState& s, const juce::String& value)
{
    // The trimmed text must be exactly 16 or 24: "24.0" and "016" are refused.
    if (value.trim() != "16" && value.trim() != "24")
        usageError ("--bits: \"" + value + "\" is not 16 or 24");

    s.options.encoding.bits = value.trim().getIntValue();
}

void setDither (ParseState& s, const juce::String& value)
{
    const auto v = value.trim().toLowerCase();

    if (v == "tpdf")
        s.options.encoding.dither = output::DitherKind::tpdf;
    else if (v == "shaped")
        s.options.encoding.dither = output::DitherKind::shaped;
    else if (v == "none")
        s.options.encoding.dither = output::DitherKind::none;
    else
        usageError ("--dither: \"" + value + "\" is not tpdf, shaped or none");
}

void setContent (ParseState& s, const juce::String& value)
{
    const auto v = value.trim().toLowerCase();

    if (v != "music" && v != "speech")
        usageError ("--content: \"" + value + "\" is not music or speech");

    s.options.encoding.content = v == "speech" ? output::Content::speech : output::Content::music;
}

/** --set ID=VALUE: an assignment like a readable flag's, checked against the processor later. */
void addSetAssignment (ParseState& s, const juce::String& value)
{
    // An ID must come before the '='. The split is at the first '=', so a value may hold further
    // '=' signs, and an empty value such as "INPUT_GAIN=" is kept for the later check to judge.
    if (! value.containsChar ('=') || value.startsWithChar ('='))
        usageError ("--set expects ID=VALUE, e.g. --set INPUT_GAIN=6, not \"" + value + "\"");

    // "--set" is the origin later error messages name.
    s.options.assignments.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                       value.fromFirstOccurrenceOf ("=", false, false).trim(), "--set" });
}

/** A text kept for later that may be given only once. */
SetValue once (std::optional<juce::String> ParseState::*text, const char* name, const char* why)
{
    return [text, name, why] (ParseState& s, const juce::String& value)
    {
        // A second occurrence is refused with both texts quoted, followed by the row's reason
        // text.
        if ((s.*text).has_value())
            usageError (juce::String (name) + " is given twice (\"" + *(s.*text) + "\" and \"" + value + "\")" + why);

        s.*text = value.trim();
    };
}

/** A text kept for later, the last one given winning. */
SetValue keep (std::optional<juce::String> ParseState::*text)
{
    // Unlike once, a repeat replaces the earlier text without complaint.
    return [text] (ParseState& s, const juce::String& value) { s.*text = value.trim(); };
}

/** The readable parameter flags: each adds an assignment, kept in command-line order. */
std::vector<OptionRow> parameterRows (const std::string& group, const ParameterHelp& parameterHelp)
{
    std::vector<OptionRow> rows;

    for (const auto& flagInfo : parameterFlags())
    {
        const juce::String flagName (flagInfo.flag), id (flagInfo.parameterId);
        // The help shows the ID, then the processor's description when a callback was given; each
        // assignment records the table's flag as its origin, so an error names --ratio rather than
        // COMPRESS_RATIO.
        rows.push_back ({ flagInfo.flag, group, flagInfo.valueHint, id + (parameterHelp ? "  " + parameterHelp (id) : juce::String()),
                          SetValue ([flagName, id] (ParseState& s, const juce::String& value)
                                    { s.options.assignments.push_back ({ id, value.trim(), flagName }); }) });
    }

    return rows;
}

juce::String namedTargetList()
{
    juce::StringArray names;

    for (const auto& t : namedTargets())
        names.add (t.name);

    return names.joinIntoString (", ");
}

juce::String targetHelp()
{
    juce::StringArray names;

    for (const auto& t : namedTargets())
        names.add (juce::String (t.name) + " (" + juce::String (t.integratedLufs, 0) + " LUFS, "
                   + juce::String (t.ceilingDbtp, 0) + " dBTP)");

    // The disk figure is 4 bytes × 2 channels × 48000 × 3600 s = 1382400000 bytes, about 1.4 GB.
    return "bring each output's integrated loudness to LUFS (-70 to 0) or to a named target: " + names.joinIntoString (", ")
           + ". Where the gain would take the true peak over the ceiling, a look-ahead true-peak limiter holds "
             "it there. Needs temporary disk for the plug-in's output as 32-bit float (4 bytes per sample "
             "and channel: 1.4 GB an hour of 48 kHz stereo), in --temp-dir, else in $TMPDIR, else beside the output; it is "
             "removed when the run ends, Ctrl-C included";
}

/** Every option, in the order --help lists them. */
std::vector<OptionRow> optionTable (const ParameterHelp& parameterHelp)
{
    const std::string io = "Input and output";
    const std::string parameters = "Parameters (in the units the plug-in shows; an out-of-range value is an error)";
    const std::string processing = "Processing";
    const std::string archives = "Large batches: split over machines or scheduler jobs, resumed";
    const std::string target = "Delivery to a loudness target (after the plug-in: one constant gain, then true-peak limiting)";
    const std::string reports = "Reports";
    const std::string measuring = "Measuring the plug-in (instead of rendering)";

    std::vector<OptionRow> rows {
        { "-o,--output", io, "FILE",
          "the output of a single input: .wav, .flac, .mp3 or .opus (default INPUT-tq4r.wav beside the input)",
          SetFile ([] (ParseState& s, const juce::File& f)
                   {
                       // outputGiven is kept apart because a single run later fills outputFile
                       // with a default name too, and the -o checks must see only an explicit one.
                       s.options.outputFile = f;
                       s.options.outputGiven = true;
                   }) },
        { "-O,--output-dir", io, "DIR",
          "where outputs go, each named as a single run names it (created if missing; default beside each input)",
          storeFile (&RenderOptions::outputDir) },
        { "--format", io, "wav|flac|mp3|opus", "the format of outputs named by default (default wav)", SetValue (setFormat) },
        { "--float", io, "", "write 32-bit float WAV instead of integers",
          storeFlag (&RenderOptions::floatOutput) },
        { "--bits", io, "16|24", "the bits of a WAV or FLAC output's integer samples (default 24; 16 is dithered)",
          SetValue (setBits) },
        { "--dither", io, "tpdf|shaped|none",
          "how --bits 16 is reached: TPDF dither (default), TPDF noise-shaped above the ear's keenest band, "
          "or none (plain rounding, which turns quiet passages into distortion)",
          SetValue (setDither) },
        { "--bitrate", io, "KBPS",
          "an MP3 (constant, 32 to 320) or Opus (variable, 6 to 510) output's bitrate in kbit/s "
          "(default by --content: MP3 256 music, 128 speech; Opus 128 music, 48 speech; half for mono)",
          SetValue ([] (ParseState& s, const juce::String& v) { s.options.encoding.bitrateKbps = parseWholeNumber ("--bitrate", v, 6, 510); }) },
        { "--content", io, "music|speech",
          "what an MP3 or Opus output holds, for its default bitrate and the encoder's tuning (default music)",
          SetValue (setContent) },
        { "--salvage", io, "",
          "render what decodes of a damaged input (cut short, failing its checksums, losing sync, holding audio "
          "its header leaves out) instead of refusing it; the summary and --json say what was wrong, and the exit status is 3",
          storeFlag (&RenderOptions::salvage) },
    };

    // The readable parameter flags go between the input and output rows and --set.
    const auto flags = parameterRows (parameters, parameterHelp);
    rows.insert (rows.end(), flags.begin(), flags.end());

    const std::vector<OptionRow> rest {
        { "--set", parameters, "ID=VALUE",
          "any parameter by its ID, e.g. --set COMPRESS_RATIO=4 (where settings start from: see below)",
          SetValue (addSetAssignment) },
        { "--load-state", parameters, "FILE", "start from a saved plug-in state (applied before any setting)",
          storeFile (&RenderOptions::loadStateFile) },
        { "--save-state", parameters, "FILE", "save the plug-in state of the settings used",
          storeFile (&RenderOptions::saveStateFile) },

        { "--block-size", processing, "N",
          "samples per processing block, " + juce::String (minBlockSize) + " to " + juce::String (maxBlockSize) + " (default 512)",
          storeWholeNumber (&RenderOptions::blockSize, "--block-size", minBlockSize, maxBlockSize) },
        { "--no-latency-compensation", processing, "", "keep the plug-in's latency in the output (default: removed)",
          storeFlag (&RenderOptions::compensateLatency, false) },
        { "--jobs", processing, "N", "files rendered at once in a batch (default: one per core)",
          storeWholeNumber (&RenderOptions::jobs, "--jobs", 1, maxJobs) },

        { "--shard", archives, "K/N",
          "render only part K of N: the batch's files sorted by full path, every N-th from the K-th on. "
          "Running 1/N to N/N renders each file once; names that clash are judged in the whole batch",
          SetValue ([] (ParseState& s, const juce::String& v) { s.options.shard = parseShard (v); }) },
        { "--skip-existing", archives, "",
          "leave alone a file whose audio output exists (outputs appear only when complete), to resume a "
          "batch; not checked against the settings. --json and --json-lines mark it skipped",
          storeFlag (&RenderOptions::skipExisting) },
        { "--json-lines", archives, "FILE",
          "append a line to FILE as each file ends, failed or skipped too: its --json entry. The files "
          "of several parts can simply be concatenated",
          storeFile (&RenderOptions::jsonLinesFile) },

        { "--target", target, "LUFS|NAME", targetHelp(), once (&ParseState::targetText, "--target", "; a file has one target") },
        { "--ceiling", target, "DBTP", "the true peak a --target may not pass, -70 to 0 (default: the named target's, else -1 dBTP)",
          once (&ParseState::ceilingText, "--ceiling", "") },
        { "--gain-only", target, "",
          "no limiting: the gain alone, stopped where the true peak meets the ceiling (the target may be missed)",
          SetFlag ([] (ParseState& s) { s.gainOnly = true; }) },
        { "--tolerance", target, "LU", "how far the integrated loudness may lie from the --target and comply, 0 to 10 (default 0.5 LU)",
          keep (&ParseState::toleranceText) },
        { "--max-short-term", target, "LUFS",
          "to comply, the short-term loudness must stay at or under LUFS (-70 to 0; ebu-r128-s1: -18)",
          keep (&ParseState::maxShortTermText) },
        { "--max-range", target, "LU", "to comply, the loudness range must be at most LU (0 to 50)", keep (&ParseState::maxRangeText) },
        { "--temp-dir", target, "DIR", "where a --target's temporary float file goes (default: $TMPDIR if set, else beside its output, hidden)",
          storeFile (&RenderOptions::tempDir) },

        { "--json", reports, "FILE.json", "a summary of every file: settings, loudness in and out, gain reduction",
          storeFile (&RenderOptions::jsonFile) },
        { "--meters", reports, "FILE.csv", "the plug-in's seven meter values for every block (single input)",
          storeFile (&RenderOptions::metersFile) },
        { "--report", reports, "FILE.png", "short-term loudness in and out, levels and gain reduction over time (single input)",
          storeFile (&RenderOptions::reportFile) },
        { "--snapshot", reports, "FILE.png", "the plug-in's panel as it looked at the deepest gain reduction (single input)",
          storeFile (&RenderOptions::snapshotFile) },
        { "--snapshot-scale", reports, "N",
          "draw the --snapshot at N times its size, from the high-density art at 2 and above: 1 (default, 810 x 450) to 4",
          storeWholeNumber (&RenderOptions::snapshotScale, "--snapshot-scale", 1, 4) },
        { "-q,--quiet", reports, "", "no progress bar and no summary", storeFlag (&RenderOptions::quiet) },
        { "--progress", reports, "", "draw the progress bar from the start (by default it appears after 0.3 s)",
          storeFlag (&RenderOptions::progressFromStart) },

        { "--measure", measuring, "DIR",
          "measure static curve, timing, transformer response, harmonics and aliasing; write DIR/character.png and a CSV file for each",
          storeFile (&RenderOptions::measureDir) },
        { "--rate", measuring, "HZ", "sample rate of the measurement (default 48000)",
          SetValue ([] (ParseState& s, const juce::String& v) { s.options.measureRate = parseMeasureRate (v); }) },
    };

    rows.insert (rows.end(), rest.begin(), rest.end());
    return rows;
}

/** Registers a row with CLI11. Options that take a value run their callback as they are parsed
    (trigger_on_parse), so the parameter settings keep their command-line order and a later
    option wins over an earlier one, as users of such tools expect. */
void addRow (CLI::App& app, ParseState& state, const OptionRow& row)
{
    if (const auto* setFlag = std::get_if<SetFlag> (&row.store))
    {
        // The callback runs on each occurrence. state is captured by reference and the row's
        // setter by value, because the table is a temporary that ends with the loop in
        // parseCommandLine.
        app.add_flag_callback (row.names, [&state, set = *setFlag] { set (state); }, row.help.toStdString())->group (row.group);
        return;
    }

    SetValue set;

    if (const auto* setValue = std::get_if<SetValue> (&row.store))
    {
        set = *setValue;
    }
    else
    {
        // Messages name the last of the row's names: "-o,--output" gives "--output".
        const auto optionName = juce::String (row.names).fromLastOccurrenceOf (",", false, false);
        set = [optionName, setFile = std::get<SetFile> (row.store)] (ParseState& s, const juce::String& value)
        {
            // An empty value, which normalise makes of "--output=", is refused here.
            if (value.isEmpty())
                usageError (optionName + " needs a file name");

            // Relative names are resolved against the working folder given to parseCommandLine.
            setFile (s, s.workingDir.getChildFile (value));
        };
    }

    app.add_option_function<std::string> (row.names, [&state, set] (const std::string& v) { set (state, fromUtf8 (v)); },
                                          row.help.toStdString())
        ->type_name (row.valueName)
        ->group (row.group)
        ->trigger_on_parse();
}

/** --target and --ceiling together, in whichever order they came. */
void resolveLoudnessTarget (ParseState& s)
{
    if (! s.targetText.has_value())
    {
        // Without a --target, every option of its group is an error, --temp-dir included.
        if (s.ceilingText.has_value())
            usageError ("--ceiling needs a --target");

        for (const auto& [given, name] : { std::pair { s.gainOnly, "--gain-only" }, std::pair { s.toleranceText.has_value(), "--tolerance" },
                                           std::pair { s.maxShortTermText.has_value(), "--max-short-term" },
                                           std::pair { s.maxRangeText.has_value(), "--max-range" },
                                           std::pair { s.options.tempDir != juce::File(), "--temp-dir" } })
            if (given)
                usageError (juce::String (name) + " needs a --target");

        return;
    }

    LoudnessTarget target;

    // A named target supplies loudness, ceiling, name and short-term limit; any other text must be
    // a number of LUFS.
    if (const auto named = findNamedTarget (*s.targetText))
    {
        target.integratedLufs = named->integratedLufs;
        target.ceilingDbtp = named->ceilingDbtp;
        target.name = named->name;
        target.maxShortTermLufs = named->maxShortTermLufs;
    }
    else
    {
        const auto lufs = parseNumber (*s.targetText);

        if (! lufs.has_value())
            usageError ("--target: \"" + *s.targetText + "\" is neither a loudness in LUFS nor one of "
                        + namedTargetList());

        // Inclusive range; outside it the message quotes the text as given.
        if (*lufs < LoudnessTarget::lowestLufs || *lufs > LoudnessTarget::highestLufs)
            usageError ("--target: " + *s.targetText + " LUFS is out of range " + juce::String (LoudnessTarget::lowestLufs, 0)
                        + " to " + juce::String (LoudnessTarget::highestLufs, 0));

        target.integratedLufs = *lufs;
        // A plain number gets the default ceiling unless --ceiling replaces it below.
        target.ceilingDbtp = LoudnessTarget::defaultCeilingDbtp;
    }

    // Applied after either kind of target, so --ceiling overrides a named target's ceiling
    // wherever it stood on the line.
    if (s.ceilingText.has_value())
    {
        const auto ceiling = parseNumber (*s.ceilingText);

        if (! ceiling.has_value())
            usageError ("--ceiling: \"" + *s.ceilingText + "\" is not a number of dBTP");

        // The upper bound is checked first for its own message; the lower bound reuses
        // LoudnessTarget::lowestLufs.
        if (*ceiling > LoudnessTarget::highestCeilingDbtp)
            usageError ("--ceiling: " + *s.ceilingText + " dBTP is above 0 dBTP, where no true peak may go");

        if (*ceiling < LoudnessTarget::lowestLufs)
            usageError ("--ceiling: " + *s.ceilingText + " dBTP is out of range -70 to 0");

        target.ceilingDbtp = *ceiling;
    }

    // Gives nullopt when the option was absent; a text that is no number or lies outside lowest to
    // highest, both included, is a usage error.
    const auto limitValue = [] (const std::optional<juce::String>& text, const char* name, double lowest, double highest,
                                    const char* unit) -> std::optional<double>
    {
        if (! text.has_value())
            return std::nullopt;

        const auto value = parseNumber (*text);

        if (! value.has_value() || *value < lowest || *value > highest)
            usageError (juce::String (name) + ": \"" + *text + "\" is not a number of " + unit + " from "
                        + juce::String (lowest, 0) + " to " + juce::String (highest, 0));

        return value;
    };

    // Tolerance and short-term limit replace the defaults or the named target's values only when
    // given: a named target with --max-short-term -20 ends at -20.
    if (const auto tolerance = limitValue (s.toleranceText, "--tolerance", 0.0, 10.0, "LU"))
        target.toleranceLu = *tolerance;

    if (const auto maxShortTerm = limitValue (s.maxShortTermText, "--max-short-term", LoudnessTarget::lowestLufs,
                                              LoudnessTarget::highestLufs, "LUFS"))
        target.maxShortTermLufs = *maxShortTerm;

    // The optional is stored as it is, so without --max-range there is no range limit.
    target.maxLoudnessRangeLu = limitValue (s.maxRangeText, "--max-range", 0.0, 50.0, "LU");
    target.limit = ! s.gainOnly;

    // --temp-dir must name a folder that already exists; it is not created.
    if (s.options.tempDir != juce::File() && ! s.options.tempDir.isDirectory())
        usageError ("--temp-dir: " + s.options.tempDir.getFullPathName() + " is not a folder");

    s.options.loudnessTarget = target;
}

/** "--flag=value" for an option that takes none is refused, and "--option=" is an empty
    value (CLI11 would take the next argument instead); both as the renderer always had it. */
std::vector<std::string> normalise (const CLI::App& app, const juce::StringArray& args)
{
    std::vector<std::string> result;

    for (const auto& arg : args)
    {
        // Only long options with '=' are examined; an unknown name passes through unchanged, to be
        // reported with the other extras after parsing.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            const auto name = arg.upToFirstOccurrenceOf ("=", false, false);

            if (const auto* option = app.get_option_no_throw (name.toStdString()))
            {
                // An option expecting no value: "--quiet=1" is refused.
                if (option->get_items_expected_max() == 0)
                    usageError (name + " takes no value");

                // "--ratio=" becomes "--ratio" and an empty argument, so the option gets an empty
                // value rather than the next argument; "--ratio=4" stays whole for CLI11 to split.
                if (arg.endsWithChar ('='))
                {
                    result.push_back (name.toStdString());
                    result.emplace_back();
                    continue;
                }
            }
        }

        result.push_back (arg.toStdString());
    }

    return result;
}

/** What --version prints: the name and the version the plug-in itself carries. */
juce::String versionLine()
{
    return juce::String ("tq4r-render ") + TQ4R_VERSION;
}

juce::String usageFooter()
{
    const auto demo = asCommandLine (demoSettings());
    // The demo's settings are spelled out by asCommandLine, so the footer shows whatever
    // demoSettings returns.
    return "Settings: a file is rendered from the plug-in's defaults (ratio 1.1, every switch off, gains 0 dB), so\n"
           "with no parameter options it is changed very little. The built-in demo starts from its own settings:\n"
           "  " + demo + "\n"
           "Then --load-state applies, then the parameter options in the order given (a later one wins). To render\n"
           "a file as the demo is rendered:\n"
           "  tq4r-render FILE " + demo + " --target ebu-r128\n"
           "\n"
           "A mono input is processed with the plug-in set to one channel in and out, as on a mono track; each file\n"
           "at its own sample rate. Several inputs or a folder make a batch: files are rendered in parallel, each\n"
           "exactly as it would be alone, and one that fails is reported and skipped. A single input with --shard,\n"
           "--skip-existing or --json-lines is a batch of one file (-o still names its output).\n"
           "\n"
           "Options taking a value also accept --option=value. Exit status: 0 on success, 1 when a file or state\n"
           "cannot be used, a damaged input included (in a batch: when any file failed), 2 when the command line\n"
           "is wrong (including a bad parameter value), 3 when --salvage rendered a damaged input, 4 when a\n"
           "--target's delivery does not comply (loudness off by more than --tolerance, true peak over the ceiling\n"
           "or a --max-short-term or --max-range limit passed; the file is written, and the summary says what\n"
           "missed), 130 when interrupted (Ctrl-C or SIGTERM).";
}
} // namespace

const std::vector<ParameterFlag>& parameterFlags()
{
    // A function-local static, built on first use and shared. Each row holds the flag, the
    // parameter ID, the value hint for --help and the unit added to values in messages.
    static const std::vector<ParameterFlag> flags {
        { "--input-gain", "INPUT_GAIN", "DB", "dB" },
        { "--ratio", "COMPRESS_RATIO", "RATIO", "" },
        { "--side-chain", "SIDE_CHAIN", "on|off", "" },
        { "--mode", "MODE", "A|B", "" },
        { "--output-gain", "OUTPUT_GAIN", "DB", "dB" },
        { "--auto-level", "AUTO_GAIN", "on|off", "" },
        { "--input-xfmr", "INPUT_XFMR", "on|off", "" },
        { "--output-xfmr", "OUTPUT_XFMR", "on|off", "" },
    };
    return flags;
}

juce::String asCommandLine (const std::vector<ParameterAssignment>& assignments)
{
    juce::StringArray words;

    for (const auto& a : assignments)
    {
        // An ID in the flag table is written as its readable flag, any other as --set:
        // COMPRESS_RATIO with 4 gives "--ratio 4", an ID X with 1 gives "--set X=1".
        const auto& flags = parameterFlags();
        const auto flag = std::find_if (flags.begin(), flags.end(), [&a] (const ParameterFlag& f) { return a.parameterId == f.parameterId; });

        if (flag != flags.end())
            words.add (juce::String (flag->flag) + " " + a.valueText);
        else
            words.add ("--set " + a.parameterId + "=" + a.valueText);
    }

    return words.joinIntoString (" ");
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return std::nullopt;

    char* end = nullptr;
    // strtod must consume the whole trimmed text and give a finite value: "4" and "-6.5" pass,
    // "4dB" and "inf" do not; exponents such as "1e1" pass, as strtod reads them.
    const double value = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::File defaultOutputFor (const juce::File& input, const RenderOptions& options, const juce::File& workingDir)
{
    const auto extension = extensionOf (options.defaultFormat);

    // An empty input stands for the demo, named tq4r-demo in the -O folder or else the working
    // folder; a file is named after itself beside it or in the -O folder, so song.flac gives
    // song-tq4r.wav in the default format.
    if (input == juce::File())
        return (options.outputDir != juce::File() ? options.outputDir : workingDir).getChildFile ("tq4r-demo" + extension);

    const auto folder = options.outputDir != juce::File() ? options.outputDir : input.getParentDirectory();
    return folder.getChildFile (input.getFileNameWithoutExtension() + "-tq4r" + extension);
}

RenderOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDir, const ParameterHelp& parameterHelp)
{
    RenderOptions options;
    CLI::App app ("tq4r-render: runs the TQ4R Compressor over audio files, as a host would, and measures their\n"
                  "loudness (EBU R128) before and after.",
                  "tq4r-render");
    app.set_help_flag ("-h,--help", "this text");
    app.set_version_flag ("--version", versionLine().toStdString(), "the renderer's name and version");
    app.allow_extras(); // unknown options are reported below, in the renderer's words
    app.footer (usageFooter().toStdString());
    app.get_formatter()->column_width (34);

    // state holds a reference to options, so the row callbacks fill the options returned below.
    ParseState state { options, workingDir };
    app.add_option ("INPUT", state.inputTexts,
                    "audio files (" + describeInputFormats().toStdString() + ") or folders of them; none renders the built-in demo")
        ->group ("Input and output");

    for (const auto& row : optionTable (parameterHelp))
        addRow (app, state, row);

    try
    {
        // normalise runs first, so its refusals come before CLI11's and CLI11 never sees a
        // "--name=" form.
        auto argv = normalise (app, args);
        std::reverse (argv.begin(), argv.end()); // CLI11 takes them last first
        app.parse (argv);
    }
    catch (const CLI::CallForHelp&)
    {
        // Help and version return at once, skipping every check below.
        options.showHelp = true;
        options.help = fromUtf8 (app.help());
        return options;
    }
    catch (const CLI::CallForVersion&)
    {
        options.showVersion = true;
        options.help = versionLine() + "\n";
        return options;
    }
    catch (const CLI::ArgumentMismatch& e)
    {
        // Raised when an option's value is missing; its message starts with the option's name.
        usageError (fromUtf8 (e.what()).upToFirstOccurrenceOf (":", false, false) + " needs a value");
    }
    catch (const CLI::ParseError& e)
    {
        // Any other CLI11 error is passed on in its own words as a usage error.
        usageError (fromUtf8 (e.what()) + " (see --help)");
    }

    // allow_extras leaves unknown arguments in remaining(); one starting with '-' is reported by
    // its name, without any value.
    for (const auto& extra : app.remaining())
    {
        const auto text = fromUtf8 (extra);

        if (text.startsWith ("-"))
            usageError ("unknown option " + text.upToFirstOccurrenceOf ("=", false, false) + " (see --help)");
    }

    // What CLI11 collected without a callback, and the options resolved together.
    resolveLoudnessTarget (state);

    // Inputs are resolved against workingDir; an empty one, as from an empty quoted argument, is
    // refused.
    for (const auto& text : state.inputTexts)
    {
        if (text.empty())
            usageError ("the input file name is empty");

        options.inputs.push_back (workingDir.getChildFile (fromUtf8 (text)));
    }

    // --quiet hides the very bar --progress asks to draw early.
    if (options.quiet && options.progressFromStart)
        usageError ("--quiet and --progress cannot be used together");

    // One named output cannot hold several files.
    if (options.outputGiven && options.hasSeveralInputs())
    {
        // The message names the second input, or the only one when there is just one.
        const auto& extra = options.inputs.size() > 1 ? options.inputs[1] : options.inputs[0];
        usageError ("only one input file can be given with -o (unexpected \"" + extra.getFullPathName()
                    + "\"); use -O DIR for several");
    }

    // Per-file reports cannot go with a batch; the message says whether several inputs or a
    // batch-only option made it one.
    if (options.isBatch())
        for (const auto& [file, option] : { std::pair { options.metersFile, "--meters" },
                                            std::pair { options.reportFile, "--report" },
                                            std::pair { options.snapshotFile, "--snapshot" } })
            if (file != juce::File())
                usageError (juce::String (option) + " describes one file; it cannot be used with "
                            + (options.hasSeveralInputs() ? "several inputs or a folder" : "--shard, --skip-existing or --json-lines"));

    if (options.inputs.empty() && options.usesBatchOptions())
        usageError ("--shard, --skip-existing and --json-lines work on input files, not on the built-in demo");

    // Only the default format is checked here; an explicit -o name is not.
    if (options.floatOutput && ! options.outputGiven && options.defaultFormat == OutputFormat::flac)
        usageError ("--float needs a .wav output; FLAC holds integers (the renderer writes 24-bit FLAC)");

    // Only a bits value other than 24 trips this, so --bits 24 alongside --float passes.
    if (options.floatOutput && options.encoding.bits != 24)
        usageError ("--float and --bits cannot be used together: a float output has 32 bits");

    // A single run takes its one input, or none for the demo, and fills in a default output name
    // unless -o gave one.
    if (! options.isBatch())
    {
        options.inputFile = options.inputs.empty() ? juce::File() : options.inputs.front();

        if (! options.outputGiven)
            options.outputFile = defaultOutputFor (options.inputFile, options, workingDir);
    }

    return options;
}
} // namespace tq4r::render
