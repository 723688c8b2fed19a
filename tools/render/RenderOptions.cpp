#include "RenderOptions.h"

#include "MeasureCommand.h"

#include <algorithm>

namespace tq4r::render
{
namespace
{
constexpr int minBlockSize = 1;
constexpr int maxBlockSize = 65536;

[[noreturn]] void usageError (const juce::String& message)
{
    throw RenderError (message, RenderError::exitUsageError);
}

int parseBlockSize (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9)
        usageError ("--block-size: \"" + text + "\" is not a whole number from "
                    + juce::String (minBlockSize) + " to " + juce::String (maxBlockSize));

    const int value = trimmed.getIntValue();

    if (value < minBlockSize || value > maxBlockSize)
        usageError ("--block-size: " + trimmed + " is out of range " + juce::String (minBlockSize) + " to "
                    + juce::String (maxBlockSize));

    return value;
}

/** Walks the arguments, handing out option values given either as "--opt value" or "--opt=value". */
class ArgumentCursor
{
public:
    explicit ArgumentCursor (const juce::StringArray& a) : args (a) {}

    bool done() const { return index >= args.size(); }

    /** The next argument; for "--opt=value" only "--opt", keeping the value for takeValue. */
    juce::String next()
    {
        auto arg = args[index++];
        pendingValue.reset();

        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            pendingValue = arg.fromFirstOccurrenceOf ("=", false, false);
            return arg.upToFirstOccurrenceOf ("=", false, false);
        }

        return arg;
    }

    juce::String takeValue (const juce::String& option)
    {
        if (pendingValue.has_value())
            return *std::exchange (pendingValue, std::nullopt);

        if (done())
            usageError (option + " needs a value");

        return args[index++];
    }

    /** Options that take no value must not be given one with "=". */
    void expectNoValue (const juce::String& option) const
    {
        if (pendingValue.has_value())
            usageError (option + " takes no value");
    }

private:
    const juce::StringArray& args;
    int index = 0;
    std::optional<juce::String> pendingValue;
};

juce::File defaultOutputFor (const RenderOptions& options, const juce::File& workingDir)
{
    if (options.isDemo())
        return workingDir.getChildFile ("tq4r-demo.wav");

    return options.inputFile.getSiblingFile (options.inputFile.getFileNameWithoutExtension() + "-tq4r.wav");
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

RenderOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDir)
{
    RenderOptions options;
    ArgumentCursor cursor (args);
    bool outputGiven = false;
    bool inputGiven = false;

    auto fileValue = [&] (const juce::String& option)
    {
        const auto value = cursor.takeValue (option);

        if (value.isEmpty())
            usageError (option + " needs a file name");

        return workingDir.getChildFile (value);
    };

    while (! cursor.done())
    {
        const auto arg = cursor.next();

        if (arg == "-h" || arg == "--help")
        {
            options.showHelp = true;
            return options;
        }

        if (arg == "-o" || arg == "--output")
        {
            options.outputFile = fileValue (arg);
            outputGiven = true;
        }
        else if (arg == "--set")
        {
            const auto value = cursor.takeValue (arg);

            if (! value.containsChar ('=') || value.startsWithChar ('='))
                usageError ("--set expects ID=VALUE, e.g. --set INPUT_GAIN=6, not \"" + value + "\"");

            options.assignments.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                             value.fromFirstOccurrenceOf ("=", false, false).trim(),
                                             "--set" });
        }
        else if (arg == "--load-state")
            options.loadStateFile = fileValue (arg);
        else if (arg == "--save-state")
            options.saveStateFile = fileValue (arg);
        else if (arg == "--meters")
            options.metersFile = fileValue (arg);
        else if (arg == "--report")
            options.reportFile = fileValue (arg);
        else if (arg == "--snapshot")
            options.snapshotFile = fileValue (arg);
        else if (arg == "--measure")
            options.measureDir = fileValue (arg);
        else if (arg == "--rate")
            options.measureRate = parseMeasureRate (cursor.takeValue (arg));
        else if (arg == "--block-size")
            options.blockSize = parseBlockSize (cursor.takeValue (arg));
        else if (arg == "--float")
        {
            cursor.expectNoValue (arg);
            options.floatOutput = true;
        }
        else if (arg == "--no-latency-compensation")
        {
            cursor.expectNoValue (arg);
            options.compensateLatency = false;
        }
        else if (arg == "-q" || arg == "--quiet")
        {
            cursor.expectNoValue (arg);
            options.quiet = true;
        }
        else if (auto flag = std::find_if (parameterFlags().begin(), parameterFlags().end(),
                                           [&] (const ParameterFlag& f) { return arg == f.flag; });
                 flag != parameterFlags().end())
        {
            options.assignments.push_back ({ flag->parameterId, cursor.takeValue (arg).trim(), arg });
        }
        else if (arg.startsWith ("-") && arg != "-")
            usageError ("unknown option " + arg + " (see --help)");
        else
        {
            if (inputGiven)
                usageError ("only one input file can be given (unexpected \"" + arg + "\"); use -o for the output");

            if (arg.isEmpty())
                usageError ("the input file name is empty");

            options.inputFile = workingDir.getChildFile (arg);
            inputGiven = true;
        }
    }

    if (! outputGiven)
        options.outputFile = defaultOutputFor (options, workingDir);

    return options;
}

juce::String helpText (const juce::String& parameterTable)
{
    juce::String text;
    text << "tq4r-render: runs the TQ4R Compressor over an audio file, as a host would.\n"
            "\n"
            "Usage:\n"
            "  tq4r-render [options] INPUT [-o OUTPUT.wav]\n"
            "  tq4r-render [options] [-o OUTPUT.wav]        render the built-in demo (default tq4r-demo.wav)\n"
            "  tq4r-render --measure DIR [--rate HZ]        measure the plug-in's character into DIR\n"
            "\n"
            "INPUT is a WAV, AIFF or FLAC file, mono or stereo; it is processed at its own sample rate,\n"
            "a mono file with the plug-in set to one channel in and out, as on a mono track.\n"
            "The output is a WAV file (24-bit by default) with the input's length and channel count;\n"
            "its default name is INPUT-tq4r.wav beside the input.\n"
            "\n"
            "Parameters (in the units the plug-in shows; an out-of-range value is an error):\n"
         << parameterTable
         << "  --set ID=VALUE            any parameter by its ID, e.g. --set COMPRESS_RATIO=4\n"
            "  The demo starts from ratio 4, auto level on and both transformers on; any setting overrides.\n"
            "\n"
            "Options:\n"
            "  -o, --output FILE         output WAV file\n"
            "  --float                   write 32-bit float instead of 24-bit integer\n"
            "  --block-size N            samples per processing block, 1 to 65536 (default 512)\n"
            "  --no-latency-compensation keep the plug-in's latency in the output (default: removed)\n"
            "  --load-state FILE         start from a saved plug-in state (applied before any setting)\n"
            "  --save-state FILE         save the plug-in state of the settings used\n"
            "  --meters FILE.csv         write the plug-in's seven meter values for every block\n"
            "  --report FILE.png         draw input level, output level and gain reduction over time,\n"
            "                            from the values the plug-in's meters show\n"
            "  --snapshot FILE.png       draw the plug-in's panel as it looked at the deepest gain reduction\n"
            "  --measure DIR             measure static curve, timing, transformer response, harmonics and\n"
            "                            aliasing; write DIR/character.png and a CSV file for each\n"
            "  --rate HZ                 sample rate of the measurement (default 48000)\n"
            "  -q, --quiet               no progress bar and no summary\n"
            "  -h, --help                this text\n"
            "\n"
            "Options taking a value also accept --option=value. Exit status: 0 on success, 1 when a file\n"
            "or state cannot be used, 2 when the command line is wrong (including a bad parameter value).\n";
    return text;
}
} // namespace tq4r::render
