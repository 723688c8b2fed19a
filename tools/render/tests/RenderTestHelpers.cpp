/*
 * Runs the renderer as a child process for the tests and provides audio helpers to check what it
 * leaves behind. startRenderer and startRendererOnTerminal fork and exec the binary inside a
 * test's working folder. They send its standard output, and its standard error when it is off the
 * terminal, to files in the folder's parent, so those files never appear in the folder's listing.
 * The matching wait functions reap the child and read those files back into a RunResult. The audio
 * helpers write, read, build and measure signals through the framework's formats. RenderTest gives
 * each test a fresh root holding dir and removes it afterwards.
 */
#include "RenderTestHelpers.h"

#include <PluginProcessor.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

namespace tq4r::render::test
{
namespace
{
// Reads a captured stream back as text, so a file the child never wrote comes back as an empty
// string.
std::string readAll (const juce::File& f) { return f.loadFileAsString().toStdString(); }

// Chooses the format from the extension alone; any other extension gives null, which writeAudio
// turns into a test failure.
std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
{
    if (file.hasFileExtension ("wav"))
        return std::make_unique<juce::WavAudioFormat>();

    // One call matches either spelling, because the extension list is separated by semicolons.
    if (file.hasFileExtension ("aif;aiff"))
        return std::make_unique<juce::AiffAudioFormat>();

    if (file.hasFileExtension ("flac"))
        return std::make_unique<juce::FlacAudioFormat>();

    return nullptr;
}
} // namespace

std::string path (const juce::File& f) { return f.getFullPathName().toStdString(); }

namespace
{
// Builds the full argument vector with the binary first and the test's arguments after it in
// order; execv does not search PATH, so TQ4R_RENDER_BINARY has to be a path.
std::vector<std::string> commandLine (const std::vector<std::string>& args)
{
    std::vector<std::string> argv { TQ4R_RENDER_BINARY };
    argv.insert (argv.end(), args.begin(), args.end());
    return argv;
}

/** In a forked child: only async-signal-safe calls until exec. */
[[noreturn]] void execRenderer (std::vector<std::string>& argv, const char* workingDir, const char* outPath,
                                const char* errPath)
{
    // The pointers point into argv's own strings, so argv has to outlive the exec; the list ends
    // with nullptr as execv requires.
    std::vector<char*> argp;

    for (auto& a : argv)
        argp.push_back (a.data());

    argp.push_back (nullptr);

    // Truncating the file keeps the output of an earlier run in the same folder from mixing in.
    // The paths are absolute, so opening the file before chdir reaches the same file.
    const int out = ::open (outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // Any failure while setting up the child ends it with 127 before the renderer runs, so the
    // parent then reads exit code 127 rather than the renderer's own.
    if (out < 0 || ::dup2 (out, 1) < 0 || ::chdir (workingDir) != 0)
        ::_exit (127);

    // With no errPath, standard error stays as inherited, which in the terminal variant is the
    // pseudo-terminal.
    if (errPath != nullptr)
    {
        const int err = ::open (errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);

        if (err < 0 || ::dup2 (err, 2) < 0)
            ::_exit (127);
    }

    ::execv (argp[0], argp.data());
    ::_exit (127);
}

// Blocks until the child ends. A normal exit gives its status, a death by signal gives 128 plus
// the signal (SIGTERM, 15, gives 143), and a failed waitpid gives -1.
int waitForExit (int pid)
{
    int status = 0;

    if (::waitpid (pid, &status, 0) != pid)
        return -1;

    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

// The captured streams live in workingDir's parent, the test's root, so listing() of the working
// folder never shows them.
juce::File streamFile (const juce::File& workingDir, const char* name)
{
    return workingDir.getParentDirectory().getChildFile (name);
}
} // namespace

// Returns the child's pid, or -1 if fork failed; the child never comes back from this call. Every
// string is built before the fork, so the child only uses data that is already prepared.
int startRenderer (const std::vector<std::string>& args, const juce::File& workingDir)
{
    auto argv = commandLine (args);
    const auto dirPath = workingDir.getFullPathName().toStdString();
    const auto outPath = streamFile (workingDir, "child.stdout").getFullPathName().toStdString();
    const auto errPath = streamFile (workingDir, "child.stderr").getFullPathName().toStdString();

    const auto pid = ::fork();

    if (pid == 0)
        execRenderer (argv, dirPath.c_str(), outPath.c_str(), errPath.c_str());

    return (int) pid;
}

// A non-positive pid, meaning the start failed, gives the default result: exitCode -1 and empty
// streams.
RunResult waitForRenderer (int pid, const juce::File& workingDir)
{
    RunResult result;

    if (pid <= 0)
        return result;

    // Waiting comes first, because the stream files are complete only once the child has ended.
    result.exitCode = waitForExit (pid);
    result.out = readAll (streamFile (workingDir, "child.stdout"));
    result.err = readAll (streamFile (workingDir, "child.stderr"));
    return result;
}

// The condition is checked before each look at the child, and every 5 ms there is no overall
// timeout. Once the child has ended or waitid fails, one last check of the condition decides the
// result, so a condition met just before the exit still counts as true.
bool waitWhileRunning (int pid, const std::function<bool()>& condition)
{
    for (;;)
    {
        if (condition())
            return true;

        siginfo_t info {};

        // WNOWAIT leaves the child to waitForRenderer; si_pid stays 0 while it runs.
        if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return condition();

        juce::Thread::sleep (5);
    }
}

RunResult runRenderer (const std::vector<std::string>& args, const juce::File& workingDir)
{
    return waitForRenderer (startRenderer (args, workingDir), workingDir);
}

// forkpty puts the child on a new pseudo-terminal and hands its controlling side to the caller
// through master. Standard output is then sent to the file as in startRenderer, while standard
// error stays on the terminal. A failed forkpty returns -1 and leaves master as it was.
int startRendererOnTerminal (const std::vector<std::string>& args, const juce::File& workingDir, int& master)
{
    auto argv = commandLine (args);
    const auto dirPath = workingDir.getFullPathName().toStdString();
    const auto outPath = streamFile (workingDir, "child.stdout").getFullPathName().toStdString();
    const auto pid = ::forkpty (&master, nullptr, nullptr, nullptr);

    if (pid == 0)
        execRenderer (argv, dirPath.c_str(), outPath.c_str(), nullptr); // stderr stays on the terminal

    return pid;
}

// The terminal is drained before the child is reaped, so a child that writes more than the
// terminal buffers is not left blocked on its writes.
RunResult waitForTerminalRenderer (int pid, int master, const juce::File& workingDir)
{
    RunResult result;

    // Read until the child closes the terminal (read then fails with EIO).
    char chunk[4096];

    for (;;)
    {
        const auto n = ::read (master, chunk, sizeof (chunk));

        // End of data and an error both end the loop; the error that follows the child closing its
        // side is the normal end.
        if (n <= 0)
            break;

        result.err.append (chunk, (size_t) n);
    }

    ::close (master);
    // Reaped only after the terminal is drained and its controlling side closed.
    result.exitCode = waitForExit (pid);
    result.out = readAll (streamFile (workingDir, "child.stdout"));
    return result;
}

// When forkpty fails, master stays -1 and nothing is read or closed; the caller gets exitCode -1.
RunResult runRendererOnTerminal (const std::vector<std::string>& args, const juce::File& workingDir)
{
    int master = -1;
    const auto pid = startRendererOnTerminal (args, workingDir, master);

    if (pid < 0)
        return {};

    return waitForTerminalRenderer (pid, master, workingDir);
}

// The ASSERT macros return from this void function at the first failure, which leaves the test
// failed and may leave the file partly written.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bitsPerSample)
{
    auto format = formatFor (file);
    ASSERT_NE (format, nullptr) << file.getFullPathName();
    // Deleted first, because a FileOutputStream opened on an existing file writes after the old
    // contents instead of replacing them.
    file.deleteFile();

#if JUCE_VERSION >= 0x080009 // writer options, as the renderer uses them
    // The writer takes the stream out of this pointer when it is created, so the pointer is
    // declared with the base type the call expects.
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (static_cast<juce::FileOutputStream&> (*stream).openedOk());

    auto writer = format->createWriterFor (stream, juce::AudioFormatWriterOptions()
                                                       .withSampleRate (sampleRate)
                                                       .withNumChannels (samples.getNumChannels())
                                                       .withBitsPerSample (bitsPerSample));
    ASSERT_NE (writer, nullptr) << "no writer for " << file.getFileName() << " at " << bitsPerSample << " bits";
#else
    // With this call the writer owns the stream only once the writer exists, so the stream is
    // released after the null check; if no writer is made, the unique_ptr still deletes the
    // stream.
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                              (unsigned int) samples.getNumChannels(),
                                                                              bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr) << "no writer for " << file.getFileName() << " at " << bitsPerSample << " bits";
    stream.release();
#endif
    // The writer is destroyed at the end of the function, and that is when the file is finished on
    // disk.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

// Reads any format the basic set knows, whatever the extension. On failure the test fails without
// stopping and an empty AudioFile comes back (rate 0, no channels), so later checks fail on sizes
// instead of crashing.
AudioFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    AudioFile result;

    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return result;
    }

    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = reader->bitsPerSample;
    result.isFloat = reader->usesFloatingPointData;
    // The buffer is sized to the file's channels and full length, so one read fills all of it.
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

// Channel c gets a sine at 220 + 110 * c Hz (220 Hz, then 330 Hz), a 3170 Hz sine at half level
// and uniform noise of plus or minus 0.3. The fixed seed and the channel-by-channel order make
// every call with the same arguments give the same samples.
juce::AudioBuffer<float> testSignal (int numChannels, int numSamples, double sampleRate, float peakDb)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random random (1234);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double v = std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * t)
                             + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3170.0 * t)
                             + 0.3 * (random.nextDouble() * 2.0 - 1.0);
            buffer.setSample (c, i, (float) v);
        }

    // Scales so the largest absolute sample over all channels lands exactly at peakDb; at -30 dB
    // that peak is about 0.0316.
    buffer.applyGain (juce::Decibels::decibelsToGain (peakDb) / buffer.getMagnitude (0, numSamples));
    return buffer;
}

// Every channel carries the same sine, starting at phase zero; -6 dB gives an amplitude of about
// 0.501.
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double hz, float peakDb)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    const float amplitude = juce::Decibels::decibelsToGain (peakDb);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate));

    return buffer;
}

// Pools every channel over the range into one RMS value. A full-scale sine gives about -3.0 dB, so
// a -6 dBFS sine gives -9.0 dB. The 1e-12 floor makes silence read -240 dB instead of minus
// infinity.
float rmsDb (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    double sum = 0.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = startSample; i < startSample + numSamples; ++i)
            sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);

    // The max with 1 keeps an empty range from dividing by zero.
    const double rms = std::sqrt (sum / std::max (1, numSamples * buffer.getNumChannels()));
    return (float) (20.0 * std::log10 (std::max (rms, 1e-12)));
}

// Builds and prepares a processor in this process, so the result is exactly what it reports at
// this rate and block size after prepareToPlay.
int processorLatency (double sampleRate, int blockSize)
{
    TQ4RAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    return processor.getLatencySamples();
}

// Only in's channels and samples are visited. With shift set to a latency L, in[i] is compared
// with out[i + L], and any index outside out compares against zero, so an output that is too short
// shows up as a difference.
float maxDifference (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int shift)
{
    float worst = 0.0f;

    for (int c = 0; c < in.getNumChannels(); ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            const int j = i + shift;
            const float o = j >= 0 && j < out.getNumSamples() ? out.getSample (c, j) : 0.0f;
            worst = std::max (worst, std::abs (o - in.getSample (c, i)));
        }

    return worst;
}

// Raw bytes, used to compare renders or state files byte for byte.
juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

int runProgram (const juce::StringArray& commandLine)
{
    juce::ChildProcess child;

    if (! child.start (commandLine, 0)) // its output is not needed
        return -1;

    // The program gets two minutes; one still running after that is killed and reported as -1, the
    // same as a failed start.
    if (! child.waitForProcessToFinish (120000))
    {
        child.kill();
        return -1;
    }

    return (int) child.getExitCode();
}

// Parses the whole file on each call. A missing files array or an index past its end fails the
// test, prints the file's text and returns a void var.
juce::var jsonEntry (const juce::File& jsonFile, int index)
{
    const auto document = juce::JSON::parse (jsonFile.loadFileAsString());
    const auto* files = document["files"].getArray();

    if (files == nullptr || index >= files->size())
    {
        ADD_FAILURE() << "no entry " << index << " in " << jsonFile.getFullPathName() << ":\n" << jsonFile.loadFileAsString();
        return {};
    }

    return files->getReference (index);
}

// Each section's length is rounded on its own and the total is their sum; at 48000 Hz, sections of
// 0.5 s and 1.5 s give 24000 + 72000 = 96000 samples.
juce::AudioBuffer<float> sineSections (int numChannels, double sampleRate,
                                       std::initializer_list<std::pair<float, double>> levelsAndSeconds)
{
    int total = 0;

    for (const auto& section : levelsAndSeconds)
        total += (int) std::lround (section.second * sampleRate);

    juce::AudioBuffer<float> buffer (numChannels, total);
    int position = 0;

    for (const auto& [levelDb, seconds] : levelsAndSeconds)
    {
        const float amplitude = juce::Decibels::decibelsToGain (levelDb);
        const int length = (int) std::lround (seconds * sampleRate);

        for (int i = position; i < position + length; ++i)
        {
            // The phase comes from the absolute index i, so only the amplitude steps at each join,
            // and all channels get the same sample.
            const auto v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / sampleRate);

            for (int c = 0; c < numChannels; ++c)
                buffer.setSample (c, i, v);
        }

        position += length;
    }

    return buffer;
}

// Runs before each test; the process id and a counter that rises within each process together name
// the root.
void RenderTest::SetUp()
{
    // CTest runs tests in parallel processes: the process id keeps their folders apart, and
    // createDirectory on an existing name is refused, so two tests never share one.
    static int counter = 0;
    root = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("tq4r-render-test-" + juce::String (::getpid()) + "-" + juce::String (++counter));
    // An existing root would mean files from somewhere else, so the test stops instead of reusing
    // it.
    ASSERT_FALSE (root.exists()) << root.getFullPathName();
    // dir sits inside root, so the stream files kept in root stay out of listing().
    dir = root.getChildFile ("work");
    ASSERT_TRUE (dir.createDirectory());
}

// Removes root together with the work folder and the captured streams.
void RenderTest::TearDown() { root.deleteRecursively(); }

juce::StringArray RenderTest::listing() const
{
    juce::StringArray names;

    // Without ignoreHiddenFiles, so a leftover hidden temporary file shows up too.
    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // A case-sensitive sort gives a fixed order, so the result can be compared directly with an
    // expected list.
    names.sort (false);
    return names;
}
} // namespace tq4r::render::test
