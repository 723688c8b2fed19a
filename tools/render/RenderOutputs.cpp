/*
 * Writes and checks the render tool's outputs, and prints what a render did. checkOutputPaths and
 * checkEncodingOptions run on the options alone, refusing a format, an option or a path that
 * clashes with the input, the loaded state file or another output. Each write function writes into
 * a PendingOutput's hidden temporary file through openStream, and only commit moves it under the
 * target's name, so a write that throws leaves the target as it was. TerminalProgress draws a
 * throttled bar on standard error, and the print functions turn a RenderResult or a batch of
 * FileOutcomes into text lines.
 */
#include "RenderOutputs.h"

#include <EditorSnapshot.h>

#include <cmath>
#include <cstdio>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq4r::render
{
namespace
{
/** The path with every symbolic link resolved; for a file that does not exist yet, its folder's. */
juce::String canonicalPath (const juce::File& file)
{
    // realpath with a null buffer allocates the result, which must be freed here; it fails, giving
    // nullopt, when the path does not exist or cannot be resolved.
    auto resolve = [] (const juce::File& f) -> std::optional<juce::String>
    {
        char* resolved = ::realpath (f.getFullPathName().toRawUTF8(), nullptr);

        if (resolved == nullptr)
            return std::nullopt;

        const auto path = juce::String::fromUTF8 (resolved);
        ::free (resolved);
        return path;
    };

    if (auto path = resolve (file))
        return *path;

    // An output not yet written cannot be resolved itself, so its folder is resolved and the name
    // appended; the path as given is the last resort.
    if (auto parent = resolve (file.getParentDirectory()))
        return *parent + "/" + file.getFileName();

    return file.getFullPathName();
}

juce::String formatDb (double db)
{
    // One decimal, e.g. -3.456 prints as -3.5; infinite or NaN values, such as the level of pure
    // silence, print as "-inf".
    return std::isfinite (db) ? juce::String (db, 1) : juce::String ("-inf");
}

/** The change in loudness range, said plainly. */
juce::String rangeChange (const std::optional<double>& before, const std::optional<double>& after)
{
    // Empty when either range is undefined, so the summary line simply ends after the two figures.
    if (! before.has_value() || ! after.has_value())
        return {};

    const double change = *after - *before;

    // A change under 0.05 LU would print as 0.0 at one decimal. Example: 8.0 before and 5.5 after
    // gives -2.5, printed " (2.5 LU narrower)".
    if (std::abs (change) < 0.05)
        return " (unchanged)";

    return " (" + juce::String (std::abs (change), 1) + " LU " + (change < 0.0 ? "narrower" : "wider") + ")";
}
} // namespace

//==============================================================================
PendingOutput::PendingOutput (const juce::File& target)
    : temp (target, juce::TemporaryFile::useHiddenFile)
{
}

std::unique_ptr<juce::FileOutputStream> PendingOutput::openStream() const
{
    // The stream goes to the hidden temporary file; errors name the target, since that is the path
    // the user gave.
    auto stream = std::make_unique<juce::FileOutputStream> (file());

    if (stream->failedToOpen())
        throw RenderError ("cannot write " + target().getFullPathName() + ": " + stream->getStatus().getErrorMessage());

    return stream;
}

void PendingOutput::commit()
{
    // On the disk before it takes its name, so a file under that name is whole even after the
    // machine goes down: --skip-existing trusts any output it finds.
    if (const int descriptor = ::open (file().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC); descriptor >= 0)
    {
        // A failed fsync throws before the rename, so the target keeps its old contents; if the
        // file cannot be opened at all, the sync is skipped and the move still tried.
        const bool synced = ::fsync (descriptor) == 0;
        ::close (descriptor);

        if (! synced)
            throw RenderError ("writing " + target().getFullPathName() + " failed: it did not reach the disk");
    }

    // The temporary file replaces the target here; until then the target is untouched.
    if (! temp.overwriteTargetFileWithTemporary())
        throw RenderError ("cannot move the finished file into place as " + target().getFullPathName());
}

//==============================================================================
bool isSameFile (const juce::File& a, const juce::File& b)
{
    // stat follows symbolic links, and device plus inode match hard links too.
    struct stat sa {}, sb {};

    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

    // When either file is missing, as an output usually is before the run, the comparison falls
    // back to the resolved paths.
    return canonicalPath (a) == canonicalPath (b);
}

void checkOutputPaths (const RenderOptions& options)
{
    const auto format = outputFormatFor (options.outputFile);

    // The format is chosen by extension alone; anything else is a usage error.
    if (! format.has_value())
        throw RenderError ("the output " + options.outputFile.getFullPathName() + " must be a .wav, .flac, .mp3 or .opus file",
                           RenderError::exitUsageError);

    // The check is only for FLAC; float with a lossy format is refused in checkEncodingOptions.
    if (*format == OutputFormat::flac && options.floatOutput)
        throw RenderError ("--float needs a .wav output; FLAC holds integers (the renderer writes 24-bit FLAC)",
                           RenderError::exitUsageError);

    checkEncodingOptions (*format, options);

    // The order matters: each output is compared only with those before it, so the clash message
    // names the later one first. A default File means the option was not given.
    const std::pair<juce::File, const char*> outputs[] = {
        { options.outputFile, "output" },
        { options.metersFile, "meters file" },
        { options.reportFile, "report" },
        { options.saveStateFile, "state file to save" },
        { options.snapshotFile, "panel snapshot" },
        { options.jsonFile, "JSON summary" },
    };

    for (size_t i = 0; i < std::size (outputs); ++i)
    {
        const auto& [file, what] = outputs[i];

        if (file == juce::File())
            continue;

        const auto name = file.getFullPathName();

        // In demo mode the comparison with the input is skipped.
        if (! options.isDemo() && isSameFile (file, options.inputFile))
            throw RenderError ("the " + juce::String (what) + " " + name + " is the input file; the input is never overwritten");

        // Saving the settings back over the state file they came from is a normal way to edit a preset.
        if (options.loadStateFile != juce::File() && file != options.saveStateFile && isSameFile (file, options.loadStateFile))
            throw RenderError ("the " + juce::String (what) + " " + name + " is the state file being loaded");

        // Each pair is checked once. Example: meters file and report on one path fail when i
        // reaches the report, saying "the report and the meters file are the same file".
        for (size_t j = 0; j < i; ++j)
            if (outputs[j].first != juce::File() && isSameFile (file, outputs[j].first))
                throw RenderError ("the " + juce::String (what) + " and the " + outputs[j].second + " are the same file " + name);

        if (file.isDirectory())
            throw RenderError ("the " + juce::String (what) + " " + name + " is a folder");

        // The folder must already exist; nothing here creates it.
        if (! file.getParentDirectory().isDirectory())
            throw RenderError ("the folder of the " + juce::String (what) + " " + name + " does not exist");
    }
}

void createOutputFolder (const RenderOptions& options)
{
    // No -O given: nothing to create.
    if (options.outputDir == juce::File())
        return;

    if (options.outputDir.existsAsFile())
        throw RenderError ("the output folder " + options.outputDir.getFullPathName() + " is a file");

    // An existing folder passes; creation is tried only when it is missing.
    if (! options.outputDir.isDirectory() && ! options.outputDir.createDirectory())
        throw RenderError ("cannot create the output folder " + options.outputDir.getFullPathName());
}

void checkEncodingOptions (OutputFormat format, const RenderOptions& options)
{
    const auto& e = options.encoding;
    // The extension without its dot, upper-cased: ".mp3" becomes "MP3".
    const auto name = extensionOf (format).substring (1).toUpperCase();

    if (isLossy (format))
    {
        // 24 bits counts as the untouched default, so an explicit --bits 24 is let through for a
        // lossy format.
        if (options.floatOutput || e.bits != 24 || e.dither.has_value())
            throw RenderError ("--float, --bits and --dither are for WAV and FLAC outputs, not " + name, RenderError::exitUsageError);

        const auto range = output::bitrateRange (format == OutputFormat::mp3 ? output::LossyCodec::mp3 : output::LossyCodec::opus);

        // Checked only when a bitrate was given; both bounds are allowed.
        if (e.bitrateKbps.has_value() && (*e.bitrateKbps < range.lowestKbps || *e.bitrateKbps > range.highestKbps))
            throw RenderError ("--bitrate: " + name + " takes " + juce::String (range.lowestKbps) + " to "
                                   + juce::String (range.highestKbps) + " kbit/s, not " + juce::String (*e.bitrateKbps),
                               RenderError::exitUsageError);
    }
    else if (e.bitrateKbps.has_value())
    {
        // WAV and FLAC take no bitrate.
        throw RenderError ("--bitrate is for MP3 and Opus outputs, not " + name, RenderError::exitUsageError);
    }
}

void writeMetersCsv (const PendingOutput& output, const RenderResult& result, double sampleRate, int blockSize)
{
    auto stream = output.openStream();
    *stream << "block,timeSeconds";

    for (const auto* name : BlockMeters::names)
        *stream << "," << name;

    *stream << "\n";

    for (size_t b = 0; b < result.blocks.size(); ++b)
    {
        juce::String line;
        // Time is the block's start: block 10 of 512 samples at 48000 Hz gives 10 * 512 / 48000 =
        // 0.106667 s.
        line << (int) b << "," << juce::String ((double) b * blockSize / sampleRate, 6);

        for (float v : result.blocks[b].values)
            line << "," << juce::String (v, 4);

        *stream << line << "\n";
    }

    // Flushing first makes a write error, such as a full disk, show in the status here rather than
    // be lost when the stream closes.
    stream->flush();

    if (stream->getStatus().failed())
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
}

void writePng (const PendingOutput& output, const juce::Image& image)
{
    auto stream = output.openStream();
    juce::PNGImageFormat png;

    // The PNG goes to the temporary file; commit still has to move it.
    if (! png.writeImageToStream (image, *stream))
        throw RenderError ("writing the report " + output.target().getFullPathName() + " failed");
}

void writePanelSnapshot (const PendingOutput& output, TQ4RAudioProcessor& processor, const RenderResult& result,
                         int scale)
{
    // The last block is usually the quiet end of the file; show the moment the compressor worked hardest.
    if (! result.blocks.empty())
    {
        // The block with the smallest gainReductionDb value; on a tie, the first of them.
        const auto deepest = std::min_element (result.blocks.begin(), result.blocks.end(),
                                               [] (const BlockMeters& a, const BlockMeters& b)
                                               { return a.gainReductionDb() < b.gainReductionDb(); });
        // The order matches readMeters in Renderer.cpp, which fills a block's values from these
        // same seven fields, so each value goes back where it came from.
        std::atomic<float>* published[] = { &processor.inputLevelLeftDb, &processor.inputLevelRightDb,
                                            &processor.outputLevelLeftDb, &processor.outputLevelRightDb,
                                            &processor.gainReductionDb, &processor.inputSaturationLevel,
                                            &processor.outputSaturationLevel };

        for (size_t i = 0; i < deepest->values.size(); ++i)
            published[i]->store (deepest->values[i]);
    }

    // The snapshot is drawn from the processor as it now stands, so the values stored above show
    // on its meters.
    if (! writeEditorSnapshot (processor, output.file(), {}, (float) scale))
        throw RenderError ("writing the panel snapshot " + output.target().getFullPathName() + " failed");
}

void writeBlock (const PendingOutput& output, const juce::MemoryBlock& data)
{
    auto stream = output.openStream();

    // The bytes are written as they are, with no encoding.
    if (! stream->write (data.getData(), data.getSize()))
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
}

//==============================================================================
TerminalProgress::TerminalProgress (ProgressDisplay display)
    : enabled (display != ProgressDisplay::off && ::isatty (STDERR_FILENO) != 0),
      // Short renders end before a bar would tell anyone anything.
      showAfterMs (display == ProgressDisplay::afterAWhile ? 300u : 0u),
      startMs (juce::Time::getMillisecondCounter())
{
}

// Clears the bar with a carriage return and 90 spaces, and only if one was drawn, so later output
// starts on a clean line.
TerminalProgress::~TerminalProgress()
{
    if (shown)
        std::fprintf (stderr, "\r%90s\r", "");
}

void TerminalProgress::update (double fraction, const juce::String& label)
{
    constexpr juce::uint32 redrawEveryMs = 100;
    constexpr int width = 40;

    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounter();

    // Nothing shows until showAfterMs have passed since construction; after that a redraw within
    // 100 ms is skipped unless the work is done or the label changed. Unsigned subtraction keeps
    // the differences right across a wrap of the millisecond counter.
    if (now - startMs < showAfterMs || (now - lastDrawMs < redrawEveryMs && fraction < 1.0 && label == lastLabel))
        return;

    lastDrawMs = now;
    lastLabel = label;
    shown = true;
    // Example: fraction 0.42 gives lround(16.8) = 17 '#' and 23 '.', and 42%. jlimit keeps the bar
    // within 40 columns even for a fraction outside 0..1.
    const int filled = juce::jlimit (0, width, (int) std::lround (fraction * width));
    std::fprintf (stderr, "\r%s [%s%s] %3d%%", label.toRawUTF8(), std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '.').c_str(), (int) std::lround (fraction * 100.0));
    std::fflush (stderr);
}

//==============================================================================
void printSummary (std::ostream& out, const RenderResult& result, const SummaryInfo& info)
{
    // Each line is indented two spaces, with the label padded to 16 columns so the values line up.
    auto line = [&out] (const char* label, const juce::String& text)
    { out << "  " << juce::String (label).paddedRight (' ', 16) << text << "\n"; };

    out << "tq4r-render: " << info.inputName << " -> " << info.outputName << "\n";
    line ("settings:", info.settings);

    // The origin line shows only when the settings came from somewhere named.
    if (info.settingsOrigin.isNotEmpty())
        line ("  from:", info.settingsOrigin);

    if (info.damage != nullptr && info.damage->any())
    {
        const auto lost = info.damage->lostSamples();
        // Example: 24000 lost samples at 48000 Hz adds ", 0.500 s lost"; a negative count or an
        // unknown rate leaves the figure out.
        const auto loss = lost >= 0 && info.sampleRate > 0.0 ? ", " + juce::String ((double) lost / info.sampleRate, 3) + " s lost" : juce::String();
        line ("DAMAGED:", "rendered what decodes" + loss + "; "
                              + juce::StringArray (info.damage->faults.data(), (int) info.damage->faults.size()).joinIntoString ("; "));
    }

    line ("audio:", juce::String (result.audioSeconds, 3) + " s, " + juce::String (info.numChannels) + " ch, "
                        + juce::String (info.sampleRate, 0) + " Hz, " + juce::String (info.blockSize) + "-sample blocks");
    // The count of samples that are not finite is added only when there are some.
    const auto levels = [] (const SignalStats& s)
    {
        return "peak " + formatDb (s.peakDb()) + " dBFS, RMS " + formatDb (s.rmsDb()) + " dBFS"
               + (s.nonFiniteCount > 0 ? ", " + juce::String (s.nonFiniteCount) + " samples not finite" : juce::String());
    };

    line ("input:", levels (result.input));
    line ("output:", levels (result.output));
    const auto& li = result.inputLoudness;
    const auto& lo = result.outputLoudness;
    const auto inOut = [] (const std::optional<double>& a, const std::optional<double>& b, const char* unit)
    { return formatLoudness (a, unit) + " -> " + formatLoudness (b, unit); };

    line ("loudness:", inOut (li.integratedLufs, lo.integratedLufs, "LUFS") + " integrated (EBU R128)");
    // The range line alone also says how the range changed.
    line ("loudness range:", inOut (li.loudnessRangeLu, lo.loudnessRangeLu, "LU") + rangeChange (li.loudnessRangeLu, lo.loudnessRangeLu));
    line ("true peak:", inOut (li.truePeakDbtp, lo.truePeakDbtp, "dBTP"));
    line ("max momentary:", inOut (li.maxMomentaryLufs, lo.maxMomentaryLufs, "LUFS"));
    line ("max short-term:", inOut (li.maxShortTermLufs, lo.maxShortTermLufs, "LUFS"));
    // Target and verdict lines appear only when a delivery target was measured against.
    if (result.delivery.has_value())
    {
        line ("target:", result.delivery->target.describe() + ": " + result.delivery->describe());
        line ("verdict:", result.delivery->verdict.describe());
    }

    if (result.metadata.has_value())
    {
        const auto& m = *result.metadata;
        // The counts of tags left out and dropped appear only when non-zero, and the dropped tags
        // are named.
        line ("tags:", juce::String (m.carried.size()) + " carried"
                           + (m.notCarried.isEmpty() ? juce::String() : ", " + juce::String (m.notCarried.size()) + " stale loudness values left out")
                           + (m.dropped.isEmpty() ? juce::String() : "; DROPPED " + m.dropped.joinIntoString ("; ")));
    }

    line ("gain reduction:", "deepest " + formatDb (result.deepestGainReductionDb()) + " dB, average "
                                 + formatDb (result.averageGainReductionDb()) + " dB");
    line ("latency:", juce::String (result.latencySamples) + " samples"
                          + (result.latencyCompensated ? " (compensated)" : " (kept in the output)"));

    // Audio length over elapsed time: 60 s of audio in 2 s prints "30.0x"; zero elapsed prints
    // "-".
    const auto speed = [&] (double seconds)
    { return seconds > 0.0 ? juce::String (result.audioSeconds / seconds, 1) + "x" : juce::String ("-"); };

    line ("speed:", speed (result.wallSeconds) + " real time (" + speed (result.processSeconds) + " for the processor alone)");
}

void printWarnings (std::ostream& err, const RenderResult& result, bool floatOutput, const juce::String& fileName)
{
    // The file name goes in the prefix only when given, as in a batch.
    const auto prefix = "tq4r-render: warning: " + (fileName.isEmpty() ? juce::String() : fileName + ": ");

    if (result.output.nonFiniteCount > 0)
        err << prefix << result.output.nonFiniteCount
            << " output samples are NaN or infinite" << (result.input.nonFiniteCount > 0 ? " (the input has some too)" : "")
            << "\n";

    // A delivery target without a measured loudness is only a warning here.
    if (result.delivery.has_value() && ! result.delivery->measuredLufs.has_value())
        err << prefix << "loudness target " << result.delivery->target.describe() << ": " << result.delivery->describe() << "\n";

    // A linear peak above 1.0 is over full scale; with float output it is kept, so no warning.
    if (! floatOutput && result.output.peak > 1.0f)
        err << prefix << "the output peaks at +" << juce::String (result.output.peakDb(), 1)
            << " dBFS and is clipped in the 24-bit file; --float keeps it\n";
}

void printDamage (std::ostream& err, const input::Damage& damage, const juce::String& fileName)
{
    err << "tq4r-render: warning: " << fileName << " is damaged; rendered what decodes: "
        << juce::StringArray (damage.faults.data(), (int) damage.faults.size()).joinIntoString ("; ") << "\n";
}

juce::String formatLoudness (const std::optional<double>& value, const char* unit)
{
    // Missing and non-finite figures both print as "-", e.g. the integrated loudness of silence.
    return value.has_value() && std::isfinite (*value) ? juce::String (*value, 1) + " " + unit : juce::String ("-");
}

double FileOutcome::deepestGainReductionDb() const
{
    // The released figures come first, since after releaseBlocks the result has no blocks to draw
    // them from; 0 when there is no result, as for a failed or skipped file.
    return released.has_value() ? released->deepestDb : result.has_value() ? result->deepestGainReductionDb() : 0.0;
}

double FileOutcome::averageGainReductionDb() const
{
    return released.has_value() ? released->averageDb : result.has_value() ? result->averageGainReductionDb() : 0.0;
}

void FileOutcome::releaseBlocks()
{
    // A failed or skipped file has no result and nothing to release.
    if (! result.has_value())
        return;

    // The figures are taken while the blocks still exist.
    released = GainReductionFigures { result->deepestGainReductionDb(), result->averageGainReductionDb() };
    // Swapping with an empty vector frees the storage, which clear() would keep.
    std::vector<BlockMeters>().swap (result->blocks);
}

void printBatchTable (std::ostream& out, const std::vector<FileOutcome>& outcomes)
{
    // The name column is at least as wide as its heading "file" and, after the loop, at most 40.
    int nameWidth = 4;

    for (const auto& o : outcomes)
        nameWidth = juce::jmax (nameWidth, juce::File::createFileWithoutCheckingPath (o.inputName).getFileName().length());

    nameWidth = juce::jmin (nameWidth, 40);
    auto cell = [] (const juce::String& text, int width) { return text.paddedRight (' ', width) + "  "; };

    out << cell ("file", nameWidth) << cell ("loudness in -> out", 27) << cell ("range in -> out", 21)
        << cell ("deepest GR", 10) << "result\n";

    int failed = 0, skipped = 0;

    for (const auto& o : outcomes)
    {
        auto name = juce::File::createFileWithoutCheckingPath (o.inputName).getFileName();

        // Example: a 45-character name at width 40 keeps its first 37 characters and gains "...".
        if (name.length() > nameWidth)
            name = name.substring (0, nameWidth - 3) + "...";

        juce::String loudness, range, reduction;

        // Without a result the three figure cells stay blank but still padded, keeping the result
        // column aligned.
        if (o.result.has_value())
        {
            const auto& r = *o.result;
            loudness = formatLoudness (r.inputLoudness.integratedLufs, "LUFS") + " -> "
                       + formatLoudness (r.outputLoudness.integratedLufs, "LUFS");
            range = formatLoudness (r.inputLoudness.loudnessRangeLu, "LU") + " -> "
                    + formatLoudness (r.outputLoudness.loudnessRangeLu, "LU");
            reduction = formatDb (o.deepestGainReductionDb()) + " dB";
        }

        failed += o.ok ? 0 : 1;
        skipped += o.skipped ? 1 : 0;
        // The first matching case wins: skipped, then error, then damaged with its first fault,
        // then a failed verdict, else ok.
        out << cell (name, nameWidth) << cell (loudness, 27) << cell (range, 21) << cell (reduction, 10)
            << (o.skipped ? juce::String ("skipped: its output exists")
                : ! o.ok  ? "error: " + o.error
                : o.damage.has_value() ? "salvaged, damaged: " + o.damage->faults.front()
                : o.result.has_value() && o.result->delivery.has_value() && ! o.result->delivery->verdict.complies
                    ? "does not comply: " + o.result->delivery->verdict.reason
                    : juce::String ("ok"))
            << "\n";
    }

    // Files rendered are all outcomes minus failed and skipped: 10 outcomes with 1 failed and 2
    // skipped print "7 of 10 files rendered, 2 skipped (their outputs exist), 1 failed".
    out << (int) outcomes.size() - failed - skipped << " of " << (int) outcomes.size() << " files rendered"
        << (skipped > 0 ? ", " + juce::String (skipped) + " skipped (their outputs exist)" : juce::String())
        << (failed > 0 ? ", " + juce::String (failed) + " failed" : juce::String()) << "\n";
}
} // namespace tq4r::render
