#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>
#include <vector>

namespace tq4r::render::test
{
struct RunResult
{
    int exitCode = -1;
    std::string out, err;
};

/** Runs the built tq4r-render with the arguments, in workingDir, capturing both output streams
    (into files beside workingDir). */
RunResult runRenderer (const std::vector<std::string>& args, const juce::File& workingDir);

/** The same in two steps, for tests that act on the running child. */
int startRenderer (const std::vector<std::string>& args, const juce::File& workingDir);
RunResult waitForRenderer (int pid, const juce::File& workingDir);

/** Polls until the condition holds (true) or the child has ended (false), however long that takes:
    how fast the machine is decides only when this returns, never what it returns. The child stays
    waitable. */
bool waitWhileRunning (int pid, const std::function<bool()>& condition);

/** Runs it with standard error on a pseudo-terminal, as in an interactive shell; err gets what
    the terminal received. */
RunResult runRendererOnTerminal (const std::vector<std::string>& args, const juce::File& workingDir);

/** Starts it with standard error on a pseudo-terminal whose controlling side is left to the
    caller (master); finish with waitForTerminalRenderer. */
int startRendererOnTerminal (const std::vector<std::string>& args, const juce::File& workingDir, int& master);
RunResult waitForTerminalRenderer (int pid, int master, const juce::File& workingDir);

struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

/** Writes with the framework's writer for the file's extension (.wav, .aif/.aiff, .flac). */
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bitsPerSample);
AudioFile readAudio (const juce::File& file);

/** A deterministic test signal: a few sines and some noise, scaled so its peak is peakDb. */
juce::AudioBuffer<float> testSignal (int numChannels, int numSamples, double sampleRate, float peakDb);
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double hz, float peakDb);

float rmsDb (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

/** The processor's reported latency at this rate, asked of the processor itself. */
int processorLatency (double sampleRate, int blockSize = 512);

/** Largest absolute difference between out[i + shift] and in[i] over in's length (zeros past out's end). */
float maxDifference (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int shift = 0);

juce::MemoryBlock fileBytes (const juce::File& file);

/** Runs another program (found on PATH) to the end; its exit code, or -1 if it did not start. */
int runProgram (const juce::StringArray& commandLine);

/** The --json summary's entry for one file, or a void var (with a test failure) if it is missing. */
juce::var jsonEntry (const juce::File& jsonFile, int index = 0);

/** Sections of 1 kHz sine, one after another, each at its own peak level (in dBFS) for its
    length (in seconds), with the phase running on across the joins. */
juce::AudioBuffer<float> sineSections (int numChannels, double sampleRate,
                                       std::initializer_list<std::pair<float, double>> levelsAndSeconds);

/** A fresh folder for one test, removed afterwards. */
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
    RunResult run (const std::vector<std::string>& args) const { return runRenderer (args, dir); }

    /** Every name in the folder, hidden files included. */
    juce::StringArray listing() const;

    juce::File root; // holds dir and the captured output streams
    juce::File dir;  // the tests' files
};

std::string path (const juce::File& f);

constexpr float lsb24 = 1.0f / 8388608.0f;
} // namespace tq4r::render::test
