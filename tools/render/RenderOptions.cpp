#include "RenderOptions.h"

#include "DemoProgram.h"
#include "MeasureCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tq4r::render
{
namespace
{
constexpr int minBlockSize = 1;
constexpr int maxBlockSize = 65536;
constexpr int maxJobs = 256;

[[noreturn]] void usageError (const juce::String& message)
{
    throw RenderError (message, RenderError::exitUsageError);
}

juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

/** A whole number in a range; "whole number" and "out of range" are told apart, as users mistype both. */
int parseWholeNumber (const juce::String& option, const juce::String& text, int minValue, int maxValue)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9)
        usageError (option + ": \"" + text + "\" is not a whole number from " + juce::String (minValue) + " to "
                    + juce::String (maxValue));

    const int value = trimmed.getIntValue();

    if (value < minValue || value > maxValue)
        usageError (option + ": " + trimmed + " is out of range " + juce::String (minValue) + " to " + juce::String (maxValue));

    return value;
}

/** "K/N" with 1 <= K <= N. */
Shard parseShard (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto k = trimmed.upToFirstOccurrenceOf ("/", false, false);
    const auto n = trimmed.fromFirstOccurrenceOf ("/", false, false);
    const auto isWholeNumber = [] (const juce::String& t)
    { return t.isNotEmpty() && t.containsOnly ("0123456789") && t.length() <= 9; };

    if (! isWholeNumber (k) || ! isWholeNumber (n))
        usageError ("--shard: \"" + text + "\" is not K/N, e.g. 2/4 for the second of four parts");

    const Shard shard { k.getIntValue(), n.getIntValue() };

    if (shard.count < 1)
        usageError ("--shard " + trimmed + ": N, the number of parts, must be 1 or more");

    if (shard.index < 1 || shard.index > shard.count)
        usageError ("--shard " + trimmed + ": K must be from 1 to " + juce::String (shard.count));

    return shard;
}

/** Builds the options on a CLI11 parser, one group at a time, writing straight into RenderOptions.
    Options that take a value run their callback as they are parsed (trigger_on_parse), so the
    parameter settings keep their command-line order and a later option wins over an earlier one,
    as users of such tools expect. */
class CommandLineBuilder
{
public:
    CommandLineBuilder (CLI::App& a, RenderOptions& o, const juce::File& dir, const ParameterHelp& help)
        : app (a), options (o), workingDir (dir), parameterHelp (help)
    {
    }

    void addInputsAndOutputs()
    {
        const char* group = "Input and output";
        app.add_option ("INPUT", inputTexts,
                        "audio files (" + describeInputFormats().toStdString()
                            + ") or folders of them; none renders the built-in demo")
            ->group (group);
        fileOption ("-o,--output", "FILE", group,
                    "the output of a single input: .wav or .flac (default INPUT-tq4r.wav beside the input)",
                    [this] (const juce::File& f)
                    {
                        options.outputFile = f;
                        options.outputGiven = true;
                    });
        fileOption ("-O,--output-dir", "DIR", group,
                    "where outputs go, each named as a single run names it (created if missing; default beside each input)",
                    [this] (const juce::File& f) { options.outputDir = f; });
        valueOption ("--format", "wav|flac", group, "the format of outputs named by default (default wav)",
                     [this] (const juce::String& value)
                     {
                         if (value.trim().equalsIgnoreCase ("wav"))
                             options.defaultFormat = OutputFormat::wav;
                         else if (value.trim().equalsIgnoreCase ("flac"))
                             options.defaultFormat = OutputFormat::flac;
                         else
                             usageError ("--format: \"" + value + "\" is not wav or flac");
                     });
        flag ("--float", group, "write 32-bit float WAV instead of 24-bit integer (FLAC is always 24-bit)",
              [this] { options.floatOutput = true; });
        flag ("--salvage", group,
              "render what decodes of a damaged input (cut short, failing its checksums, losing sync, holding audio "
              "its header leaves out) instead of refusing it; the summary and --json say what was wrong, and the exit status is 3",
              [this] { options.salvage = true; });
    }

    void addParameters()
    {
        const char* group = "Parameters (in the units the plug-in shows; an out-of-range value is an error)";

        for (const auto& flagInfo : parameterFlags())
        {
            const juce::String flagName (flagInfo.flag), id (flagInfo.parameterId);
            const auto description = id + (parameterHelp ? "  " + parameterHelp (id) : juce::String());
            valueOption (flagInfo.flag, flagInfo.valueHint, group, description,
                         [this, flagName, id] (const juce::String& value)
                         { options.assignments.push_back ({ id, value.trim(), flagName }); });
        }

        valueOption ("--set", "ID=VALUE", group,
                     "any parameter by its ID, e.g. --set COMPRESS_RATIO=4 (where settings start from: see below)",
                     [this] (const juce::String& value)
                     {
                         if (! value.containsChar ('=') || value.startsWithChar ('='))
                             usageError ("--set expects ID=VALUE, e.g. --set INPUT_GAIN=6, not \"" + value + "\"");

                         options.assignments.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                                          value.fromFirstOccurrenceOf ("=", false, false).trim(), "--set" });
                     });
        fileOption ("--load-state", "FILE", group, "start from a saved plug-in state (applied before any setting)",
                    [this] (const juce::File& f) { options.loadStateFile = f; });
        fileOption ("--save-state", "FILE", group, "save the plug-in state of the settings used",
                    [this] (const juce::File& f) { options.saveStateFile = f; });
    }

    void addProcessing()
    {
        const char* group = "Processing";
        valueOption ("--block-size", "N", group,
                     "samples per processing block, " + juce::String (minBlockSize) + " to " + juce::String (maxBlockSize)
                         + " (default 512)",
                     [this] (const juce::String& value)
                     { options.blockSize = parseWholeNumber ("--block-size", value, minBlockSize, maxBlockSize); });
        flag ("--no-latency-compensation", group, "keep the plug-in's latency in the output (default: removed)",
              [this] { options.compensateLatency = false; });
        valueOption ("--jobs", "N", group, "files rendered at once in a batch (default: one per core)",
                     [this] (const juce::String& value) { options.jobs = parseWholeNumber ("--jobs", value, 1, maxJobs); });
    }

    void addArchives()
    {
        const char* group = "Large batches: split over machines or scheduler jobs, resumed";
        valueOption ("--shard", "K/N", group,
                     "render only part K of N: the batch's files sorted by full path, every N-th from the K-th on. "
                     "Running 1/N to N/N renders each file once; names that clash are judged in the whole batch",
                     [this] (const juce::String& value) { options.shard = parseShard (value); });
        flag ("--skip-existing", group,
              "leave alone a file whose audio output exists (outputs appear only when complete), to resume a "
              "batch; not checked against the settings. --json and --json-lines mark it skipped",
              [this] { options.skipExisting = true; });
        fileOption ("--json-lines", "FILE", group,
                    "append a line to FILE as each file ends, failed or skipped too: its --json entry. The files "
                    "of several parts can simply be concatenated",
                    [this] (const juce::File& f) { options.jsonLinesFile = f; });
    }

    void addLoudnessTarget()
    {
        const char* group = "Delivery to a loudness target (after the plug-in, one constant gain)";
        juce::StringArray names;

        for (const auto& t : namedTargets())
            names.add (juce::String (t.name) + " (" + juce::String (t.integratedLufs, 0) + " LUFS, "
                       + juce::String (t.ceilingDbtp, 0) + " dBTP)");

        valueOption ("--target", "LUFS|NAME", group,
                     "bring each output's integrated loudness to LUFS (-70 to 0) or to a named target: "
                         + names.joinIntoString (", ")
                         + ". Where the true peak would pass the ceiling, the gain stops there and the run says so",
                     [this] (const juce::String& value)
                     {
                         if (targetText.has_value())
                             usageError ("--target is given twice (\"" + *targetText + "\" and \"" + value + "\"); a file has one target");

                         targetText = value.trim();
                     });
        valueOption ("--ceiling", "DBTP", group,
                     "the true peak a --target may not pass, -70 to 0 (default: the named target's, else -1 dBTP)",
                     [this] (const juce::String& value)
                     {
                         if (ceilingText.has_value())
                             usageError ("--ceiling is given twice (\"" + *ceilingText + "\" and \"" + value + "\")");

                         ceilingText = value.trim();
                     });
    }

    void addReports()
    {
        const char* group = "Reports";
        fileOption ("--json", "FILE.json", group, "a summary of every file: settings, loudness in and out, gain reduction",
                    [this] (const juce::File& f) { options.jsonFile = f; });
        fileOption ("--meters", "FILE.csv", group, "the plug-in's seven meter values for every block (single input)",
                    [this] (const juce::File& f) { options.metersFile = f; });
        fileOption ("--report", "FILE.png", group,
                    "short-term loudness in and out, levels and gain reduction over time (single input)",
                    [this] (const juce::File& f) { options.reportFile = f; });
        fileOption ("--snapshot", "FILE.png", group,
                    "the plug-in's panel as it looked at the deepest gain reduction (single input)",
                    [this] (const juce::File& f) { options.snapshotFile = f; });
        valueOption ("--snapshot-scale", "N", group,
                     "draw the --snapshot at N times its size, from the high-density art at 2 and above: 1 (default, "
                     "810 x 450) to 4",
                     [this] (const juce::String& value)
                     { options.snapshotScale = parseWholeNumber ("--snapshot-scale", value, 1, 4); });
        flag ("-q,--quiet", group, "no progress bar and no summary", [this] { options.quiet = true; });
        flag ("--progress", group, "draw the progress bar from the start (by default it appears after 0.3 s)",
              [this] { options.progressFromStart = true; });
    }

    void addMeasurement()
    {
        const char* group = "Measuring the plug-in (instead of rendering)";
        fileOption ("--measure", "DIR", group,
                    "measure static curve, timing, transformer response, harmonics and aliasing; write "
                    "DIR/character.png and a CSV file for each",
                    [this] (const juce::File& f) { options.measureDir = f; });
        valueOption ("--rate", "HZ", group, "sample rate of the measurement (default 48000)",
                     [this] (const juce::String& value) { options.measureRate = parseMeasureRate (value); });
    }

    /** After parsing: what CLI11 collected without a callback. */
    void finish()
    {
        resolveLoudnessTarget();

        for (const auto& text : inputTexts)
        {
            if (text.empty())
                usageError ("the input file name is empty");

            options.inputs.push_back (workingDir.getChildFile (fromUtf8 (text)));
        }
    }

    /** "--flag=value" for an option that takes none is refused, and "--option=" is an empty
        value (CLI11 would take the next argument instead); both as the renderer always had it. */
    std::vector<std::string> normalise (const juce::StringArray& args) const
    {
        std::vector<std::string> result;

        for (const auto& arg : args)
        {
            if (arg.startsWith ("--") && arg.containsChar ('='))
            {
                const auto name = arg.upToFirstOccurrenceOf ("=", false, false);

                if (const auto* option = app.get_option_no_throw (name.toStdString()))
                {
                    if (option->get_items_expected_max() == 0)
                        usageError (name + " takes no value");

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

private:
    /** --target and --ceiling together, in whichever order they came. */
    void resolveLoudnessTarget()
    {
        if (! targetText.has_value())
        {
            if (ceilingText.has_value())
                usageError ("--ceiling needs a --target");

            return;
        }

        LoudnessTarget target;

        if (const auto named = findNamedTarget (*targetText))
        {
            target = { named->integratedLufs, named->ceilingDbtp, named->name };
        }
        else
        {
            const auto lufs = parseNumber (*targetText);

            if (! lufs.has_value())
                usageError ("--target: \"" + *targetText + "\" is neither a loudness in LUFS nor one of "
                            + namedTargetList());

            if (*lufs < LoudnessTarget::lowestLufs || *lufs > LoudnessTarget::highestLufs)
                usageError ("--target: " + *targetText + " LUFS is out of range " + juce::String (LoudnessTarget::lowestLufs, 0)
                            + " to " + juce::String (LoudnessTarget::highestLufs, 0));

            target = { *lufs, LoudnessTarget::defaultCeilingDbtp, {} };
        }

        if (ceilingText.has_value())
        {
            const auto ceiling = parseNumber (*ceilingText);

            if (! ceiling.has_value())
                usageError ("--ceiling: \"" + *ceilingText + "\" is not a number of dBTP");

            if (*ceiling > LoudnessTarget::highestCeilingDbtp)
                usageError ("--ceiling: " + *ceilingText + " dBTP is above 0 dBTP, where no true peak may go");

            if (*ceiling < LoudnessTarget::lowestLufs)
                usageError ("--ceiling: " + *ceilingText + " dBTP is out of range -70 to 0");

            target.ceilingDbtp = *ceiling;
        }

        options.loudnessTarget = target;
    }

    static juce::String namedTargetList()
    {
        juce::StringArray names;

        for (const auto& t : namedTargets())
            names.add (t.name);

        return names.joinIntoString (", ");
    }

    std::optional<juce::String> targetText, ceilingText;

    CLI::Option* valueOption (const std::string& names, const std::string& hint, const std::string& group,
                              const juce::String& description, std::function<void (const juce::String&)> apply)
    {
        return app.add_option_function<std::string> (names, [apply] (const std::string& v) { apply (fromUtf8 (v)); },
                                                      description.toStdString())
            ->type_name (hint)
            ->group (group)
            ->trigger_on_parse();
    }

    void fileOption (const std::string& names, const std::string& hint, const std::string& group,
                     const juce::String& description, std::function<void (const juce::File&)> apply)
    {
        const auto optionName = juce::String (names).fromLastOccurrenceOf (",", false, false);
        valueOption (names, hint, group, description,
                     [this, apply, optionName] (const juce::String& value)
                     {
                         if (value.isEmpty())
                             usageError (optionName + " needs a file name");

                         apply (workingDir.getChildFile (value));
                     });
    }

    void flag (const std::string& names, const std::string& group, const std::string& description,
               std::function<void()> apply)
    {
        app.add_flag_callback (names, std::move (apply), description)->group (group);
    }

    CLI::App& app;
    RenderOptions& options;
    juce::File workingDir;
    ParameterHelp parameterHelp;
    std::vector<std::string> inputTexts;
};

/** What --version prints: the name and the version the plug-in itself carries. */
juce::String versionLine()
{
    return juce::String ("tq4r-render ") + TQ4R_VERSION;
}

juce::String usageFooter()
{
    const auto demo = asCommandLine (demoSettings());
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
           "Options taking a value also accept --option=value. Exit status: 0 on success (a --target held by its\n"
           "ceiling included), 1 when a file or state cannot be used, a damaged input included (in a batch: when\n"
           "any file failed), 2 when the command line is wrong (including a bad parameter value), 3 when --salvage\n"
           "rendered a damaged input, 130 when interrupted (Ctrl-C or SIGTERM).";
}
} // namespace

const std::vector<ParameterFlag>& parameterFlags()
{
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
    const double value = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::File defaultOutputFor (const juce::File& input, const RenderOptions& options, const juce::File& workingDir)
{
    const auto extension = extensionOf (options.defaultFormat);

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

    CommandLineBuilder builder (app, options, workingDir, parameterHelp);
    builder.addInputsAndOutputs();
    builder.addParameters();
    builder.addProcessing();
    builder.addArchives();
    builder.addLoudnessTarget();
    builder.addReports();
    builder.addMeasurement();

    try
    {
        auto argv = builder.normalise (args);
        std::reverse (argv.begin(), argv.end()); // CLI11 takes them last first
        app.parse (argv);
    }
    catch (const CLI::CallForHelp&)
    {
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
        usageError (fromUtf8 (e.what()) + " (see --help)");
    }

    for (const auto& extra : app.remaining())
    {
        const auto text = fromUtf8 (extra);

        if (text.startsWith ("-"))
            usageError ("unknown option " + text.upToFirstOccurrenceOf ("=", false, false) + " (see --help)");
    }

    builder.finish();

    if (options.quiet && options.progressFromStart)
        usageError ("--quiet and --progress cannot be used together");

    // One named output cannot hold several files.
    if (options.outputGiven && options.hasSeveralInputs())
    {
        const auto& extra = options.inputs.size() > 1 ? options.inputs[1] : options.inputs[0];
        usageError ("only one input file can be given with -o (unexpected \"" + extra.getFullPathName()
                    + "\"); use -O DIR for several");
    }

    if (options.isBatch())
        for (const auto& [file, option] : { std::pair { options.metersFile, "--meters" },
                                            std::pair { options.reportFile, "--report" },
                                            std::pair { options.snapshotFile, "--snapshot" } })
            if (file != juce::File())
                usageError (juce::String (option) + " describes one file; it cannot be used with "
                            + (options.hasSeveralInputs() ? "several inputs or a folder" : "--shard, --skip-existing or --json-lines"));

    if (options.inputs.empty() && options.usesBatchOptions())
        usageError ("--shard, --skip-existing and --json-lines work on input files, not on the built-in demo");

    if (options.floatOutput && ! options.outputGiven && options.defaultFormat == OutputFormat::flac)
        usageError ("--float needs a .wav output; FLAC holds integers (the renderer writes 24-bit FLAC)");

    if (! options.isBatch())
    {
        options.inputFile = options.inputs.empty() ? juce::File() : options.inputs.front();

        if (! options.outputGiven)
            options.outputFile = defaultOutputFor (options.inputFile, options, workingDir);
    }

    return options;
}
} // namespace tq4r::render
