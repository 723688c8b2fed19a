// Helper of the JACK tests: a JACK client of our own that feeds the Standalone a tone through a real
// JACK server and checks what comes back against the plug-in's processor run in this process, and
// the Standalone's settings file written and read as the Standalone does.
//
//   tq4r_jack_probe settings FILE [ID=VALUE ...]
//       writes the plug-in state with these plain parameter values into the Standalone's settings
//       file, keeping what else it holds
//   tq4r_jack_probe saved FILE
//       prints "device TYPE" (the saved audio device type, or "none") and "muted 0|1" (the input
//       guard kept for devices other than JACK)
//   tq4r_jack_probe wait-server
//       returns once the server named by JACK_DEFAULT_SERVER accepts clients
//   tq4r_jack_probe wait-ports
//       returns once the Standalone's outputs play to the server's playback ports: its device is open
//   tq4r_jack_probe run FILE
//       waits for the Standalone's ports, checks how it is connected, feeds a tone into its inputs,
//       records its outputs and compares their level with the processor's, restored from the state
//       in FILE, on the same tone at the server's rate and period
//
// Waits poll the server and are bounded only by a generous limit that keeps a broken run from
// hanging (the test runner's timeout is shorter still); how long anything takes is measured in the
// server's frames, never on a clock.
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
constexpr auto standaloneClient = "TQ4R Compressor";
constexpr double toneHz = 997.0;
constexpr double tonePeakDb = -6.0;
constexpr double recordedSeconds = 4.0;
constexpr double measuredSeconds = 1.0; // the last second: the compressor has long settled
constexpr auto pollInterval = std::chrono::milliseconds (50);
constexpr auto giveUpAfter = std::chrono::minutes (5);

int fail (const juce::String& message)
{
    std::cerr << "FAILED: " << message << std::endl;
    return 1;
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1; // saved only when asked
    return options;
}

/** Sleeps one poll interval; false once the generous limit has passed. */
bool keepWaiting (std::chrono::steady_clock::time_point began)
{
    std::this_thread::sleep_for (pollInterval);
    return std::chrono::steady_clock::now() - began < giveUpAfter;
}

int writeSettings (const juce::File& file, const juce::StringArray& assignments)
{
    TQ4RAudioProcessor processor;

    for (const auto& assignment : assignments)
    {
        auto* param = processor.apvts.getParameter (assignment.upToFirstOccurrenceOf ("=", false, false));
        if (param == nullptr)
            return fail ("no parameter in " + assignment);

        param->setValueNotifyingHost (param->convertTo0to1 (assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    file.getParentDirectory().createDirectory();
    juce::PropertiesFile settings (file, settingsOptions());
    settings.setValue ("filterState", state.toBase64Encoding());
    return settings.save() ? 0 : fail ("cannot write " + file.getFullPathName());
}

int printSaved (const juce::File& file)
{
    if (! file.existsAsFile())
        return fail ("no settings file " + file.getFullPathName());

    juce::PropertiesFile settings (file, settingsOptions());
    const auto setup = settings.getXmlValue ("audioSetup");
    std::cout << "device " << (setup != nullptr ? setup->getStringAttribute ("deviceType", "none") : juce::String ("none"))
              << "\nmuted " << (settings.getBoolValue ("shouldMuteInput", true) ? 1 : 0) << std::endl;
    return 0;
}

jack_client_t* openClient (const char* name)
{
    jack_status_t status {};
    return jack_client_open (name, JackNoStartServer, &status);
}

int waitForServer()
{
    const auto began = std::chrono::steady_clock::now();

    for (;;)
    {
        if (auto* client = openClient ("tq4r_probe_wait"))
        {
            jack_client_close (client);
            return 0;
        }

        if (! keepWaiting (began))
            return fail ("the JACK server never accepted a client");
    }
}

bool connected (jack_client_t* client, const juce::String& from, const juce::String& to)
{
    auto* port = jack_port_by_name (client, from.toRawUTF8());
    return port != nullptr && jack_port_connected_to (port, to.toRawUTF8()) != 0;
}

juce::String standalonePort (const char* port)
{
    return juce::String (standaloneClient) + ":" + port;
}

int waitForPorts()
{
    auto* client = openClient ("tq4r_probe_ports");
    if (client == nullptr)
        return fail ("cannot open a JACK client");

    const auto began = std::chrono::steady_clock::now();
    while (! (connected (client, standalonePort ("out_1"), "system:playback_1")
              && connected (client, standalonePort ("out_2"), "system:playback_2")))
    {
        if (! keepWaiting (began))
        {
            jack_client_close (client);
            return fail ("the Standalone's outputs never played to system:playback");
        }
    }

    jack_client_close (client);
    return 0;
}

/** The tone and the recording, shared with the server's process thread. */
struct Session
{
    jack_client_t* client = nullptr;
    std::array<jack_port_t*, 2> out {}, in {};
    double sampleRate = 0;
    double phaseStep = 0;
    float amplitude = 0;

    std::atomic<bool> feeding { false };
    std::atomic<bool> done { false };
    long long toneFrame = 0;
    bool heard = false;
    std::array<std::vector<float>, 2> recorded;
    size_t recordedFrames = 0;
};

int process (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    std::array<float*, 2> out {};
    std::array<const float*, 2> in {};

    for (size_t c = 0; c < 2; ++c)
    {
        out[c] = static_cast<float*> (jack_port_get_buffer (s.out[c], frames));
        in[c] = static_cast<const float*> (jack_port_get_buffer (s.in[c], frames));
    }

    const bool feeding = s.feeding.load();

    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        const auto sample = feeding ? s.amplitude * (float) std::sin (s.phaseStep * (double) s.toneFrame++) : 0.0f;
        out[0][i] = sample;
        out[1][i] = sample;
    }

    if (! feeding || s.done.load())
        return 0;

    // The recording begins once the tone comes back on both channels: both inputs are then live in
    // the Standalone, whose device restarts (and re-prepares the plug-in) as each is connected.
    if (! s.heard)
    {
        const auto hasSignal = [frames] (const float* x)
        {
            for (jack_nframes_t i = 0; i < frames; ++i)
                if (std::abs (x[i]) > 0.0f) // not a float equality (-Wfloat-equal)
                    return true;
            return false;
        };
        s.heard = hasSignal (in[0]) && hasSignal (in[1]);
    }

    if (s.heard)
    {
        const auto n = std::min ((size_t) frames, s.recorded[0].size() - s.recordedFrames);
        for (size_t c = 0; c < 2; ++c)
            std::copy (in[c], in[c] + n, s.recorded[c].begin() + (std::ptrdiff_t) s.recordedFrames);
        s.recordedFrames += n;
        if (s.recordedFrames == s.recorded[0].size())
            s.done = true;
    }

    return 0;
}

double rmsDb (const float* x, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) n);
}

/** The processor's output level per channel in the measured window, run here on the same tone from
    the restored state at the server's rate and period. */
std::array<double, 2> referenceLevels (const juce::MemoryBlock& state, double sampleRate, int period,
                                       const Session& s)
{
    TQ4RAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.setRateAndBufferSizeDetails (sampleRate, period);
    processor.prepareToPlay (sampleRate, period);

    const auto total = s.recorded[0].size() + (size_t) processor.getLatencySamples();
    std::array<std::vector<float>, 2> output { std::vector<float> (total), std::vector<float> (total) };
    juce::AudioBuffer<float> block (2, period);
    juce::MidiBuffer midi;
    long long frame = 0;

    for (size_t start = 0; start < total; start += (size_t) period)
    {
        for (int i = 0; i < period; ++i, ++frame)
        {
            const auto sample = s.amplitude * (float) std::sin (s.phaseStep * (double) frame);
            block.setSample (0, i, sample);
            block.setSample (1, i, sample);
        }

        processor.processBlock (block, midi);
        const auto n = std::min ((size_t) period, total - start);
        for (size_t c = 0; c < 2; ++c)
            std::copy (block.getReadPointer ((int) c), block.getReadPointer ((int) c) + n, output[c].begin() + (std::ptrdiff_t) start);
    }

    const auto measured = (size_t) (measuredSeconds * sampleRate);
    return { rmsDb (output[0].data() + total - measured, measured), rmsDb (output[1].data() + total - measured, measured) };
}

int run (const juce::File& settingsFile)
{
    juce::PropertiesFile settings (settingsFile, settingsOptions());
    juce::MemoryBlock state;
    if (! state.fromBase64Encoding (settings.getValue ("filterState")) || state.getSize() == 0)
        return fail ("no plug-in state in " + settingsFile.getFullPathName());

    Session s;
    s.client = openClient ("tq4r_probe");
    if (s.client == nullptr)
        return fail ("cannot open a JACK client");

    s.sampleRate = jack_get_sample_rate (s.client);
    const auto period = (int) jack_get_buffer_size (s.client);
    s.phaseStep = juce::MathConstants<double>::twoPi * toneHz / s.sampleRate;
    s.amplitude = (float) juce::Decibels::decibelsToGain (tonePeakDb);
    for (auto& channel : s.recorded)
        channel.resize ((size_t) (recordedSeconds * s.sampleRate));

    const std::array<juce::String, 2> outName { "tone_1", "tone_2" }, inName { "back_1", "back_2" };
    for (size_t c = 0; c < 2; ++c)
    {
        s.out[c] = jack_port_register (s.client, outName[c].toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        s.in[c] = jack_port_register (s.client, inName[c].toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    jack_set_process_callback (s.client, process, &s);
    if (jack_activate (s.client) != 0)
        return fail ("cannot activate the JACK client");

    const juce::String self = jack_get_client_name (s.client);
    const std::array<juce::String, 2> theirIn { standalonePort ("in_1"), standalonePort ("in_2") },
        theirOut { standalonePort ("out_1"), standalonePort ("out_2") };

    // The Standalone's ports come and go while the framework tries its device before opening it for
    // good, so the connections are made again whenever they are gone, until the tone comes back.
    const auto began = std::chrono::steady_clock::now();
    std::cout << "waiting for the ports of \"" << standaloneClient << "\"" << std::endl;

    for (;;)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            if (! connected (s.client, self + ":" + outName[c], theirIn[c]))
                jack_connect (s.client, (self + ":" + outName[c]).toRawUTF8(), theirIn[c].toRawUTF8());
            if (! connected (s.client, theirOut[c], self + ":" + inName[c]))
                jack_connect (s.client, theirOut[c].toRawUTF8(), (self + ":" + inName[c]).toRawUTF8());
        }

        const auto allConnected = connected (s.client, self + ":tone_1", theirIn[0]) && connected (s.client, self + ":tone_2", theirIn[1])
                               && connected (s.client, theirOut[0], self + ":back_1") && connected (s.client, theirOut[1], self + ":back_2");
        if (allConnected)
            s.feeding = true;

        if (s.done)
            break;

        if (! keepWaiting (began))
            return fail (s.feeding ? "the tone never came back from the Standalone on both channels"
                                   : "the Standalone's ports never appeared");
    }

    // What a patchbay shows: the outputs also go to the server's playback ports; the inputs take
    // only what the user (here, this client) connects, so no microphone reaches the speakers unasked.
    int failures = 0;
    const auto expect = [&failures] (bool ok, const juce::String& what)
    {
        std::cout << (ok ? "ok: " : "FAILED: ") << what << std::endl;
        failures += ok ? 0 : 1;
    };

    for (size_t c = 0; c < 2; ++c)
    {
        const auto n = juce::String (c + 1);
        expect (connected (s.client, theirOut[c], "system:playback_" + n), theirOut[c] + " plays to system:playback_" + n);
        expect (! connected (s.client, "system:capture_" + n, theirIn[c]), theirIn[c] + " is not connected to system:capture_" + n);
    }

    jack_deactivate (s.client);
    jack_client_close (s.client);

    const auto reference = referenceLevels (state, s.sampleRate, period, s);
    const auto measured = (size_t) (measuredSeconds * s.sampleRate);
    const auto inputDb = tonePeakDb - 10.0 * std::log10 (2.0);

    for (size_t c = 0; c < 2; ++c)
    {
        const auto heard = rmsDb (s.recorded[c].data() + s.recorded[c].size() - measured, measured);
        std::cout << "channel " << c + 1 << ": tone " << inputDb << " dB RMS in, " << heard << " dB back through JACK, "
                  << reference[c] << " dB from the processor here" << std::endl;

        // The settings compress this tone hard, so a path that bypassed the plug-in (or muted it)
        // cannot pass; the JACK path must change nothing else.
        expect (inputDb - reference[c] > 6.0, "the processor takes more than 6 dB from the tone");
        expect (std::abs (heard - reference[c]) < 0.05, "the Standalone's output level matches the processor's within 0.05 dB");
    }

    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char* argv[])
{
    // libjack reports every refused connection while the server starts; the waits say what matters.
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});

    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto mode = args[0];
    const juce::File file (args[1]);

    if (mode == "settings" && args.size() >= 2)
        return writeSettings (file, juce::StringArray (args.begin() + 2, args.size() - 2));
    if (mode == "saved" && args.size() == 2)
        return printSaved (file);
    if (mode == "wait-server" && args.size() == 1)
        return waitForServer();
    if (mode == "wait-ports" && args.size() == 1)
        return waitForPorts();
    if (mode == "run" && args.size() == 2)
        return run (file);

    std::cerr << "usage: tq4r_jack_probe settings FILE [ID=VALUE ...] | saved FILE | wait-server | wait-ports | run FILE" << std::endl;
    return 2;
}
