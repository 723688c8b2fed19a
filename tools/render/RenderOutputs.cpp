#include "RenderOutputs.h"

#include <EditorSnapshot.h>

#include <cmath>
#include <cstdio>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace tq4r::render
{
namespace
{
/** The path with every symbolic link resolved; for a file that does not exist yet, its folder's. */
juce::String canonicalPath (const juce::File& file)
{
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

    if (auto parent = resolve (file.getParentDirectory()))
        return *parent + "/" + file.getFileName();

    return file.getFullPathName();
}

juce::String formatDb (double db)
{
    return std::isfinite (db) ? juce::String (db, 1) : juce::String ("-inf");
}
} // namespace

//==============================================================================
PendingOutput::PendingOutput (const juce::File& target)
    : temp (target, juce::TemporaryFile::useHiddenFile)
{
}

std::unique_ptr<juce::FileOutputStream> PendingOutput::openStream() const
{
    auto stream = std::make_unique<juce::FileOutputStream> (file());

    if (stream->failedToOpen())
        throw RenderError ("cannot write " + target().getFullPathName() + ": " + stream->getStatus().getErrorMessage());

    return stream;
}

void PendingOutput::commit()
{
    if (! temp.overwriteTargetFileWithTemporary())
        throw RenderError ("cannot move the finished file into place as " + target().getFullPathName());
}

//==============================================================================
bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};

    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

    return canonicalPath (a) == canonicalPath (b);
}

void checkOutputPaths (const RenderOptions& options)
{
    if (! options.outputFile.hasFileExtension ("wav"))
        throw RenderError ("the output " + options.outputFile.getFullPathName() + " must be a .wav file",
                           RenderError::exitUsageError);

    const std::pair<juce::File, const char*> outputs[] = {
        { options.outputFile, "output" },
        { options.metersFile, "meters file" },
        { options.reportFile, "report" },
        { options.saveStateFile, "state file to save" },
        { options.snapshotFile, "panel snapshot" },
    };

    for (size_t i = 0; i < std::size (outputs); ++i)
    {
        const auto& [file, what] = outputs[i];

        if (file == juce::File())
            continue;

        const auto name = file.getFullPathName();

        if (! options.isDemo() && isSameFile (file, options.inputFile))
            throw RenderError ("the " + juce::String (what) + " " + name + " is the input file; the input is never overwritten");

        // Saving the settings back over the state file they came from is a normal way to edit a preset.
        if (options.loadStateFile != juce::File() && file != options.saveStateFile && isSameFile (file, options.loadStateFile))
            throw RenderError ("the " + juce::String (what) + " " + name + " is the state file being loaded");

        for (size_t j = 0; j < i; ++j)
            if (outputs[j].first != juce::File() && isSameFile (file, outputs[j].first))
                throw RenderError ("the " + juce::String (what) + " and the " + outputs[j].second + " are the same file " + name);

        if (file.isDirectory())
            throw RenderError ("the " + juce::String (what) + " " + name + " is a folder");

        if (! file.getParentDirectory().isDirectory())
            throw RenderError ("the folder of the " + juce::String (what) + " " + name + " does not exist");
    }
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const PendingOutput& output, double sampleRate,
                                                          int numChannels, bool floatOutput)
{
    std::unique_ptr<juce::OutputStream> stream (output.openStream());
    juce::WavAudioFormat wav;
    const int bitsPerSample = floatOutput ? 32 : 24;

    // 32-bit WAV is IEEE float, 24-bit is integer. A writer, once made, owns the stream.
#if JUCE_MAJOR_VERSION >= 8
    using SampleFormat = juce::AudioFormatWriterOptions::SampleFormat;
    auto writer = wav.createWriterFor (stream, juce::AudioFormatWriterOptions()
                                                   .withSampleRate (sampleRate)
                                                   .withNumChannels (numChannels)
                                                   .withBitsPerSample (bitsPerSample)
                                                   .withSampleFormat (floatOutput ? SampleFormat::floatingPoint
                                                                                  : SampleFormat::integral));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                          bitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release();
#endif

    if (writer == nullptr)
        throw RenderError ("cannot write a WAV file with " + juce::String (numChannels) + " channels at "
                           + juce::String (sampleRate) + " Hz");

    return writer;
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
        line << (int) b << "," << juce::String ((double) b * blockSize / sampleRate, 6);

        for (float v : result.blocks[b].values)
            line << "," << juce::String (v, 4);

        *stream << line << "\n";
    }

    stream->flush();

    if (stream->getStatus().failed())
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
}

void writePng (const PendingOutput& output, const juce::Image& image)
{
    auto stream = output.openStream();
    juce::PNGImageFormat png;

    if (! png.writeImageToStream (image, *stream))
        throw RenderError ("writing the report " + output.target().getFullPathName() + " failed");
}

void writePanelSnapshot (const PendingOutput& output, TQ4RAudioProcessor& processor, const RenderResult& result)
{
    // The last block is usually the quiet end of the file; show the moment the compressor worked hardest.
    if (! result.blocks.empty())
    {
        const auto deepest = std::min_element (result.blocks.begin(), result.blocks.end(),
                                               [] (const BlockMeters& a, const BlockMeters& b)
                                               { return a.gainReductionDb() < b.gainReductionDb(); });
        std::atomic<float>* published[] = { &processor.inputLevelLeftDb, &processor.inputLevelRightDb,
                                            &processor.outputLevelLeftDb, &processor.outputLevelRightDb,
                                            &processor.gainReductionDb, &processor.inputSaturationLevel,
                                            &processor.outputSaturationLevel };

        for (size_t i = 0; i < deepest->values.size(); ++i)
            published[i]->store (deepest->values[i]);
    }

    if (! writeEditorSnapshot (processor, output.file()))
        throw RenderError ("writing the panel snapshot " + output.target().getFullPathName() + " failed");
}

void writeBlock (const PendingOutput& output, const juce::MemoryBlock& data)
{
    auto stream = output.openStream();

    if (! stream->write (data.getData(), data.getSize()))
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
}

//==============================================================================
TerminalProgress::TerminalProgress (bool shouldShow)
    : enabled (shouldShow && ::isatty (STDERR_FILENO) != 0),
      startMs (juce::Time::getMillisecondCounter())
{
}

TerminalProgress::~TerminalProgress()
{
    if (shown)
        std::fprintf (stderr, "\r%70s\r", "");
}

void TerminalProgress::update (double fraction)
{
    constexpr juce::uint32 showAfterMs = 300, redrawEveryMs = 100;
    constexpr int width = 40;

    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounter();

    if (now - startMs < showAfterMs || (now - lastDrawMs < redrawEveryMs && fraction < 1.0))
        return;

    lastDrawMs = now;
    shown = true;
    const int filled = juce::jlimit (0, width, (int) std::lround (fraction * width));
    std::fprintf (stderr, "\rrendering [%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '.').c_str(), (int) std::lround (fraction * 100.0));
    std::fflush (stderr);
}

//==============================================================================
void printSummary (std::ostream& out, const RenderResult& result, const SummaryInfo& info)
{
    auto line = [&out] (const char* label, const juce::String& text)
    { out << "  " << juce::String (label).paddedRight (' ', 16) << text << "\n"; };

    out << "tq4r-render: " << info.inputName << " -> " << info.outputName << "\n";
    line ("settings:", info.settings);
    line ("audio:", juce::String (result.audioSeconds, 3) + " s, " + juce::String (info.numChannels) + " ch, "
                        + juce::String (info.sampleRate, 0) + " Hz, " + juce::String (info.blockSize) + "-sample blocks");
    const auto levels = [] (const SignalStats& s)
    {
        return "peak " + formatDb (s.peakDb()) + " dBFS, RMS " + formatDb (s.rmsDb()) + " dBFS"
               + (s.nonFiniteCount > 0 ? ", " + juce::String (s.nonFiniteCount) + " samples not finite" : juce::String());
    };

    line ("input:", levels (result.input));
    line ("output:", levels (result.output));
    line ("gain reduction:", "deepest " + formatDb (result.deepestGainReductionDb()) + " dB, average "
                                 + formatDb (result.averageGainReductionDb()) + " dB");
    line ("latency:", juce::String (result.latencySamples) + " samples"
                          + (result.latencyCompensated ? " (compensated)" : " (kept in the output)"));

    const auto speed = [&] (double seconds)
    { return seconds > 0.0 ? juce::String (result.audioSeconds / seconds, 1) + "x" : juce::String ("-"); };

    line ("speed:", speed (result.wallSeconds) + " real time (" + speed (result.processSeconds) + " for the processor alone)");
}

void printWarnings (std::ostream& err, const RenderResult& result, bool floatOutput)
{
    if (result.output.nonFiniteCount > 0)
        err << "tq4r-render: warning: " << result.output.nonFiniteCount
            << " output samples are NaN or infinite" << (result.input.nonFiniteCount > 0 ? " (the input has some too)" : "")
            << "\n";

    if (! floatOutput && result.output.peak > 1.0f)
        err << "tq4r-render: warning: the output peaks at +" << juce::String (result.output.peakDb(), 1)
            << " dBFS and is clipped in the 24-bit file; --float keeps it\n";
}
} // namespace tq4r::render
