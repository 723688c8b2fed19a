// The built .clap, loaded with dlopen and driven through the CLAP C API as a CLAP host drives it.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <malloc.h>
#include <set>
#include <string>
#include <vector>

using namespace tq4r::clap_test;

namespace
{
// Sample rate for every activation and signal length; at 48000 Hz, 3.0 * sampleRate is 144000
// samples and a 4800-sample tail is the last 0.1 s.
constexpr double sampleRate = 48000.0;
// Passed to activate as the largest block and used as the block length in process; a buffer that
// is not a multiple of 512 ends with one shorter block.
constexpr int blockSize = 512;
constexpr uint32_t numParameters = 8;
constexpr double twoPi = 6.283185307179586;

// Two transformer stages, each behind a 4x oversampler of two half-band FIR stages whose delay
// is 61 samples at the host rate; both always run, so the latency never depends on the switches.
constexpr uint32_t expectedLatencySamples = 122;

// One row per parameter, in the order the plug-in lists them, so tests compare the plug-in's info
// for index i with row i.
struct ExpectedParameter
{
    const char* name;
    // Checked against the plug-in's reported range and default within valueTolerance.
    double minimum, maximum, defaultValue;
    // The wrapper marks on/off parameters as stepped; the two-item "Mode" choice it leaves
    // continuous (its value still snaps to A or B).
    bool stepped;
    // Text the plug-in must produce for defaultValue through value_to_text.
    const char* defaultText;
    double otherValue; // a non-default value on the parameter's grid
};

// Each otherValue lies more than 0.1 away from its default (for example 4.55 against 1.1), which
// lets the state tests tell a restored value from a reset to the default.
const std::array<ExpectedParameter, numParameters> expectedParameters { {
    { "Input Gain", -12.0, 12.0, 0.0, false, "0.0", 6.5 },
    { "Compress", 1.1, 8.0, 1.1, false, "1.10", 4.55 },
    { "Side-Chain", 0.0, 1.0, 0.0, true, "Off", 1.0 },
    { "Mode", 0.0, 1.0, 0.0, false, "A", 1.0 },
    { "Output", 0.0, 18.0, 0.0, false, "0.0", 4.5 },
    { "Auto Level", 0.0, 1.0, 0.0, true, "Off", 1.0 },
    { "Input Xfmr", 0.0, 1.0, 0.0, true, "Off", 1.0 },
    { "Output Xfmr", 0.0, 1.0, 0.0, true, "Off", 1.0 },
} };

// Indices into expectedParameters, and into the plug-in's own parameter order, used to build
// single-parameter changes.
constexpr uint32_t compressIndex = 1;
constexpr uint32_t inputXfmrIndex = 6;
constexpr uint32_t outputXfmrIndex = 7;

// Parameter values are single-precision inside the plug-in.
constexpr double valueTolerance = 1.0e-5;

// Asks the plug-in to format a value for a parameter id; a refusal becomes "<no text>" so that it
// shows up as a plain mismatch in the expectations.
std::string textOf (const ClapInstance& instance, clap_id id, double value)
{
    // Zero-filled, so whatever the plug-in writes up to 255 characters stays terminated.
    char text[256] {};

    if (! instance.params()->value_to_text (instance.get(), id, value, text, sizeof (text)))
        return "<no text>";

    return text;
}

// Builds a change for the parameter at an index, carrying the id and cookie that the plug-in
// reported for it.
ParamChange changeOf (const ClapInstance& instance, uint32_t index, double value)
{
    const auto info = instance.paramInfo (index);
    return { info.id, value, info.cookie };
}

// One change per parameter, moving each to its row's otherValue; the state tests use it to move
// the whole instance away from its defaults.
std::vector<ParamChange> allOtherValues (const ClapInstance& instance)
{
    std::vector<ParamChange> changes;

    for (uint32_t i = 0; i < numParameters; ++i)
        changes.push_back (changeOf (instance, i, expectedParameters[i].otherValue));

    return changes;
}

std::vector<uint8_t> bytesOf (const std::string& text)
{
    // Copies the characters as raw bytes, with no terminating zero added.
    return { text.begin(), text.end() };
}

// The plug-in's own state envelope: "VC2!", the text length, the text and a terminating zero.
std::vector<uint8_t> envelope (const std::string& xml)
{
    // Magic bytes first, then the length as four bytes.
    std::vector<uint8_t> bytes { 'V', 'C', '2', '!' };
    const auto length = (uint32_t) xml.size();

    // Low byte first: shifts 0, 8, 16 and 24 turn a length of 300 (0x12C) into 0x2C, 0x01, 0x00,
    // 0x00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((uint8_t) (length >> shift));

    bytes.insert (bytes.end(), xml.begin(), xml.end());
    // The terminating zero is not counted in the length written above.
    bytes.push_back (0);
    return bytes;
}

// Largest or smallest absolute sample over the last tail samples; tail must not exceed
// audio.size().
float tailMagnitude (const std::vector<float>& audio, int tail, bool largest)
{
    // The minimum search starts at 1e9, so any real sample lowers it.
    float result = largest ? 0.0f : 1.0e9f;

    for (auto i = audio.size() - (size_t) tail; i < audio.size(); ++i)
        result = largest ? std::max (result, std::abs (audio[i])) : std::min (result, std::abs (audio[i]));

    return result;
}

// Fixture for every test below; each test creates its own instances against the one library loaded
// for the process.
class ClapPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fails every test at once when dlopen, clap_entry or the factory failed, printing the
        // path that was tried.
        ASSERT_EQ (ClapLibrary::get().loadError(), "") << ClapLibrary::pluginPath();
    }

    // Checks are EXPECTs because ASSERT cannot return a value; callers ASSERT_NE on the result,
    // which is null when the instance is invalid or has no params extension.
    static std::unique_ptr<ClapInstance> create()
    {
        auto instance = std::make_unique<ClapInstance>();
        EXPECT_TRUE (instance->isValid()) << "the factory did not create and initialise the plug-in";
        EXPECT_NE (instance->params(), nullptr);
        EXPECT_NE (instance->state(), nullptr);
        EXPECT_NE (instance->latency(), nullptr);
        return instance->isValid() && instance->params() != nullptr ? std::move (instance) : nullptr;
    }

    // Activated as a host does before playback, having honoured the restart the plug-in asks for
    // when it learns its latency.
    static std::unique_ptr<ClapInstance> createActive()
    {
        // The plug-in can only report its latency once active, so the sequence is activate, let
        // idle deliver any pending main-thread callback, then deactivate and reactivate if a
        // restart was requested.
        auto instance = create();

        if (instance != nullptr)
        {
            EXPECT_TRUE (instance->activate (sampleRate, blockSize));
            instance->idle();
            instance->serviceRestartRequest();
        }

        return instance;
    }
};

// Checks the single descriptor the factory offers and that create_plugin refuses an unknown id.
TEST_F (ClapPlugin, FactoryDescribesOnePluginWithItsIdentity)
{
    const auto* factory = ClapLibrary::get().factory();
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);

    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (descriptor->clap_version));
    EXPECT_STREQ (descriptor->id, "com.tq4raudio.compressor");
    EXPECT_STREQ (descriptor->name, "TQ4R Compressor");
    EXPECT_STREQ (descriptor->vendor, "TQ4R Audio");
    EXPECT_STREQ (descriptor->version, "1.0.0");
    EXPECT_STREQ (descriptor->url, "https://tq4r.audio");

    std::vector<std::string> features;

    // The feature list is terminated by a null entry; the loop also copes with a null list.
    for (auto* feature = descriptor->features; feature != nullptr && *feature != nullptr; ++feature)
        features.emplace_back (*feature);

    EXPECT_EQ (features, (std::vector<std::string> { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_COMPRESSOR, CLAP_PLUGIN_FEATURE_STEREO }));

    // A host asking for another id gets nothing.
    clap_host host {};
    // The bare host carries only a version: with an unknown id the factory must return null before
    // it needs anything else from the host.
    host.clap_version = CLAP_VERSION;
    EXPECT_EQ (factory->create_plugin (factory, &host, "com.tq4raudio.other"), nullptr);
}

// Expects exactly one main stereo port each way, 32-bit only, with each port paired in place with
// the other.
TEST_F (ClapPlugin, HasStereoMainInputAndOutputAndNoNotePorts)
{
    auto instance = create();
    ASSERT_NE (instance, nullptr);

    const auto* ports = instance->extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);

    // The same checks run for the input side and the output side.
    for (bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (ports->count (instance->get(), isInput), 1u);

        clap_audio_port_info info {};
        ASSERT_TRUE (ports->get (instance->get(), 0, isInput, &info));
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channel_count, 2u);
        ASSERT_NE (info.port_type, nullptr);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        // Without 64-bit support the host hands over float buffers, which is what
        // ClapInstance::process fills in data32.
        EXPECT_EQ (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS, 0u);

        // Each port's in_place_pair must name the opposite port's id, matching process(), which
        // passes the same buffers as input and output.
        clap_audio_port_info other {};
        ASSERT_TRUE (ports->get (instance->get(), 0, ! isInput, &other));
        EXPECT_EQ (info.in_place_pair, other.id);
    }

    // The note-ports extension is optional; when offered, it must report no ports either way.
    if (const auto* notePorts = instance->extension<clap_plugin_note_ports> (CLAP_EXT_NOTE_PORTS))
    {
        EXPECT_EQ (notePorts->count (instance->get(), true), 0u);
        EXPECT_EQ (notePorts->count (instance->get(), false), 0u);
    }
}

// Compares each listed parameter with its table row: id, name, range, default, flags, current
// value and default text.
TEST_F (ClapPlugin, ListsTheEightParametersInOrderWithTheirRangesAndDefaults)
{
    auto instance = create();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->params()->count (instance->get()), numParameters);

    std::set<clap_id> ids;

    for (uint32_t i = 0; i < numParameters; ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.name);
        const auto info = instance->paramInfo (i);
        // paramInfo returns CLAP_INVALID_ID when get_info fails.
        ASSERT_NE (info.id, CLAP_INVALID_ID);
        // insert reports false for an id already seen, so every id must be unique.
        EXPECT_TRUE (ids.insert (info.id).second) << "duplicate id";

        EXPECT_STREQ (info.name, expected.name);
        EXPECT_NEAR (info.min_value, expected.minimum, valueTolerance);
        EXPECT_NEAR (info.max_value, expected.maximum, valueTolerance);
        EXPECT_NEAR (info.default_value, expected.defaultValue, valueTolerance);
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, expected.stepped);
        // None of the eight may be read-only, hidden or a bypass.
        EXPECT_EQ (info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_BYPASS), 0u);

        EXPECT_NEAR (instance->paramValue (info.id), expected.defaultValue, valueTolerance);
        EXPECT_EQ (textOf (*instance, info.id, expected.defaultValue), expected.defaultText);
    }

    // Index 3 at 1.0 must read "B", index 2 "On", and Compress formats with two decimals.
    EXPECT_EQ (textOf (*instance, instance->paramInfo (3).id, 1.0), "B");
    EXPECT_EQ (textOf (*instance, instance->paramInfo (2).id, 1.0), "On");
    EXPECT_EQ (textOf (*instance, instance->paramInfo (compressIndex).id, 4.0), "4.00");
}

// Runs all four combinations of the two transformer switches, each on a fresh instance.
TEST_F (ClapPlugin, ReportsTheLatencyAfterActivationWhateverTheSwitches)
{
    struct Switches { bool input, output; };

    for (const auto& before : { Switches { false, false }, Switches { true, false }, Switches { false, true }, Switches { true, true } })
    {
        SCOPED_TRACE (::testing::Message() << "input " << before.input << ", output " << before.output);
        auto instance = create();
        ASSERT_NE (instance, nullptr);

        // Set through flush before activation, so the first activation already sees the switches.
        instance->flushParams ({ changeOf (*instance, inputXfmrIndex, before.input ? 1.0 : 0.0),
                                 changeOf (*instance, outputXfmrIndex, before.output ? 1.0 : 0.0) });

        ASSERT_TRUE (instance->activate (sampleRate, blockSize));
        EXPECT_EQ (instance->latency()->get (instance->get()), expectedLatencySamples);

        // The host restarts the plug-in when asked; the new activation reports the change.
        instance->idle();
        // serviceRestartRequest is true only if the plug-in asked for a restart after activate;
        // latencyChangedCalls counts the host's latency.changed callbacks.
        EXPECT_TRUE (instance->serviceRestartRequest());
        EXPECT_GE (instance->latencyChangedCalls(), 1);
        EXPECT_EQ (instance->latency()->get (instance->get()), expectedLatencySamples);

        // Flipping both switches while processing changes nothing either.
        std::vector<float> left (4 * blockSize, 0.0f), right = left;
        ASSERT_TRUE (instance->process (left, right, blockSize,
                                        { changeOf (*instance, inputXfmrIndex, before.input ? 0.0 : 1.0),
                                          changeOf (*instance, outputXfmrIndex, before.output ? 0.0 : 1.0) }));
        // Gives the main thread time to run callbacks and any restart the changes caused.
        instance->idleFor (50);
        // Confirms the change took effect, so the latency checks that follow come after a real
        // switch.
        EXPECT_NEAR (instance->paramValue (instance->paramInfo (inputXfmrIndex).id), before.input ? 0.0 : 1.0, valueTolerance);
        EXPECT_EQ (instance->latency()->get (instance->get()), expectedLatencySamples);
        // Honours a restart request if one came; the reactivated instance must still report 122.
        instance->serviceRestartRequest();
        EXPECT_EQ (instance->latency()->get (instance->get()), expectedLatencySamples);
    }
}

// Compress is set to 2.0 by an event on the first block rather than by flush.
TEST_F (ClapPlugin, SquareAtMinusTwelveDbfsSettlesAtRatioTwoSetByParameterEvent)
{
    auto instance = createActive();
    ASSERT_NE (instance, nullptr);

    // 12 dB over the -24 dBFS threshold at 2:1 comes out 6 dB lower: -18 dBFS. The detector sees
    // the same magnitude on every sample of a square, so the output settles to a flat magnitude.
    const float amplitude = std::pow (10.0f, -12.0f / 20.0f);
    std::vector<float> left ((size_t) (3.0 * sampleRate)), right;

    for (size_t i = 0; i < left.size(); ++i)
        left[i] = (i / 100) % 2 == 0 ? amplitude : -amplitude;

    right = left;
    // Both channels are processed in place and hold the output afterwards.
    ASSERT_TRUE (instance->process (left, right, blockSize, { changeOf (*instance, compressIndex, 2.0) }));
    EXPECT_NEAR (instance->paramValue (instance->paramInfo (compressIndex).id), 2.0, valueTolerance);

    // Both the largest and the smallest magnitude of the last 0.1 s must lie within 2e-4 of
    // 0.1259, which checks the level and that it is flat.
    const int tail = 4800;

    for (const auto* channel : { &left, &right })
    {
        EXPECT_NEAR (tailMagnitude (*channel, tail, true), 0.1259f, 2.0e-4f);
        EXPECT_NEAR (tailMagnitude (*channel, tail, false), 0.1259f, 2.0e-4f);
    }
}

// Below the threshold the output must be the input delayed by exactly the reported latency.
TEST_F (ClapPlugin, SignalUnderTheThresholdComesOutUnchangedAfterTheLatency)
{
    auto instance = createActive();
    ASSERT_NE (instance, nullptr);
    const auto latency = (size_t) instance->latency()->get (instance->get());
    ASSERT_EQ (latency, expectedLatencySamples);

    // -30 dBFS is about 0.0316, under the -24 dBFS threshold; the signal is a 1 kHz sine lasting
    // 24000 samples.
    const float amplitude = std::pow (10.0f, -30.0f / 20.0f);
    std::vector<float> input ((size_t) (0.5 * sampleRate));

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = amplitude * (float) std::sin (twoPi * 1000.0 * (double) i / sampleRate);

    auto left = input;
    std::vector<float> right (input.size());

    // The right channel is the left one inverted and halved, so swapped or mixed channels would
    // show.
    for (size_t i = 0; i < input.size(); ++i)
        right[i] = -0.5f * input[i];

    // Copied before processing because process overwrites right with the output.
    const auto rightInput = right;
    ASSERT_TRUE (instance->process (left, right, blockSize));

    float worstLeft = 0.0f, worstRight = 0.0f, worstLead = 0.0f;

    // Output sample i + latency is compared with input sample i; the last latency input samples
    // have no counterpart.
    for (size_t i = 0; i + latency < input.size(); ++i)
    {
        worstLeft = std::max (worstLeft, std::abs (left[i + latency] - input[i]));
        worstRight = std::max (worstRight, std::abs (right[i + latency] - rightInput[i]));
    }

    // The first latency output samples must be near silence.
    for (size_t i = 0; i < latency; ++i)
        worstLead = std::max ({ worstLead, std::abs (left[i]), std::abs (right[i]) });

    // A one-sample misalignment would leave an error of about 0.13 times the amplitude.
    EXPECT_LT (worstLeft, amplitude * 1.0e-4f);
    EXPECT_LT (worstRight, amplitude * 1.0e-4f);
    EXPECT_LT (worstLead, amplitude * 1.0e-4f);
}

// Moves all eight parameters, saves, then restores into a second instance created after the first
// has been destroyed.
TEST_F (ClapPlugin, StateSavedRestoresAllEightIntoANewInstance)
{
    std::vector<uint8_t> saved;

    {
        auto original = createActive();
        ASSERT_NE (original, nullptr);
        std::vector<float> left (blockSize, 0.0f), right = left;
        // The changes travel as first-block events; idleFor lets the main-thread side see the new
        // values before they are read.
        ASSERT_TRUE (original->process (left, right, blockSize, allOtherValues (*original)));
        original->idleFor (50);

        for (uint32_t i = 0; i < numParameters; ++i)
            EXPECT_NEAR (original->paramValue (original->paramInfo (i).id), expectedParameters[i].otherValue, valueTolerance)
                << expectedParameters[i].name;

        // Saved inside the scope, so the original instance is destroyed before the new one exists.
        saved = original->saveState();
    }

    // Magic, length and terminator alone make 9 bytes, so anything longer carries some text.
    ASSERT_GT (saved.size(), 9u);
    EXPECT_EQ (std::string (saved.begin(), saved.begin() + 4), "VC2!");
    EXPECT_EQ (saved.back(), 0);

    // Read back in small pieces, as a host streaming from its project file may deliver it.
    auto restored = create();
    ASSERT_NE (restored, nullptr);
    // A chunk size of 7 makes each read deliver at most 7 bytes, so the plug-in must keep reading
    // until the stream ends.
    ASSERT_TRUE (restored->loadState (saved, 7));
    restored->idleFor (50);

    for (uint32_t i = 0; i < numParameters; ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.name);
        const auto id = restored->paramInfo (i).id;
        EXPECT_NEAR (restored->paramValue (id), expected.otherValue, valueTolerance);
        // The value must also be well away from the default, so a reset to defaults cannot pass as
        // a restore.
        EXPECT_GT (std::abs (restored->paramValue (id) - expected.defaultValue), 0.1);
    }

}

// Each case loads bad bytes into an instance whose parameters were moved away from their defaults;
// nothing may change afterwards.
TEST_F (ClapPlugin, UnusableStateIsRefusedWithNothingChanged)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool readFails;
        bool mayReportSuccess; // the wrapper cannot learn that the plug-in ignored a blob
    };

    // Well-formed XML whose root element is not the plug-in's.
    const std::string foreignXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OTHER_PARAMS><PARAM id=\"MODE\" value=\"0.0\"/></OTHER_PARAMS>";
    // A valid envelope around the plug-in's own root element, with only its first magic byte
    // overwritten.
    auto wrongMagic = envelope ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TQ4R_PARAMS><PARAM id=\"MODE\" value=\"0.0\"/></TQ4R_PARAMS>");
    wrongMagic[0] = 'X';

    const Case cases[] {
        { "empty stream", {}, false, false },
        { "read error", bytesOf ("VC2!"), true, false },
        { "eight bytes", { 'V', 'C', '2', '!', 0, 0, 0, 0 }, false, true },
        { "wrong magic", wrongMagic, false, true },
        { "foreign root", envelope (foreignXml), false, true },
        { "not XML", envelope ("not a state at all"), false, true },
        { "random bytes", bytesOf ("\x13\x37 some bytes a host picked up from elsewhere \xff\xfe"), false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto instance = create();
        ASSERT_NE (instance, nullptr);
        // Away from the defaults, a load that quietly reset everything would change the values
        // compared below.
        instance->flushParams (allOtherValues (*instance));
        const auto valuesBefore = instance->allParamValues();
        const auto stateBefore = instance->saveState();
        // An empty saved state would make the comparison below meaningless.
        ASSERT_FALSE (stateBefore.empty());

        // With 4096-byte chunks every case arrives in one read, and failAtEnd makes the read after
        // the last byte return -1.
        const bool loaded = instance->loadState (c.bytes, 4096, c.readFails);
        instance->idleFor (20);

        // Only cases whose failure the wrapper can see must report false; for the others either
        // result is allowed, but the checks below still apply.
        if (! c.mayReportSuccess)
        {
            EXPECT_FALSE (loaded);
        }

        // Both the values read back and a fresh save must match what they were before the load.
        EXPECT_EQ (instance->allParamValues(), valuesBefore);
        EXPECT_EQ (instance->saveState(), stateBefore);
    }
}

// X errors of the whole process, ours and the plug-in's: Xlib's default handler would end the
// process, so hosts install their own, as this one does.
struct XErrorLog
{
    // Messages of errors that were not tolerated; the editor test turns each one into a failure at
    // its end.
    static inline std::vector<std::string> errors;
    static inline int toleratedErrors = 0;
    // The test's own connection; errors on any other connection are attributed to the plug-in.
    static inline Display* hostDisplay = nullptr;

    // Returning 0 lets Xlib carry on instead of ending the process.
    static int handle (Display* display, XErrorEvent* event)
    {
        // The framework reads and writes window-manager properties through atoms that exist only
        // once a window manager runs; on a bare virtual display they are None.
        if (display != hostDisplay && event->error_code == BadAtom && event->resourceid == None)
        {
            ++toleratedErrors;
            return 0;
        }

        // Errors that are not tolerated are logged with their text, their source connection and
        // the request code.
        char text[256] {};
        XGetErrorText (display, event->error_code, text, sizeof (text));
        errors.push_back (std::string (display == hostDisplay ? "host: " : "plug-in: ") + text
                          + " (request " + std::to_string (event->request_code) + ")");
        return 0;
    }
};

// Creates, sizes, embeds, shows, hides and destroys the editor twice on one instance, inside a
// window this test owns.
TEST_F (ClapPlugin, EditorIsCreatedAttachedAndDestroyedThroughX11)
{
    // Skipped rather than failed where no X server is set.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (CTest runs this under xvfb-run)";

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XErrorLog::hostDisplay = display;
    // Installed before the plug-in is created, so errors from its creation are caught too; the
    // previous handler is put back at the end.
    const auto previousHandler = XSetErrorHandler (&XErrorLog::handle);

    auto instance = create();
    ASSERT_NE (instance, nullptr);
    const auto* gui = instance->gui();
    ASSERT_NE (gui, nullptr);

    EXPECT_TRUE (gui->is_api_supported (instance->get(), CLAP_WINDOW_API_X11, false));
    // Only embedded editors are offered, so the floating variant must be refused.
    EXPECT_FALSE (gui->is_api_supported (instance->get(), CLAP_WINDOW_API_X11, true)) << "floating windows are not offered";

    // A 900 x 500 parent, larger than the 810 x 450 panel; it is mapped and synced so it exists on
    // the server before set_parent.
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 500, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    struct Child { unsigned width, height; bool viewable; };
    // Returns the size and viewable state of each direct child of the parent; XSync first flushes
    // this connection's requests, and a failed XQueryTree yields an empty list.
    auto childrenOfParent = [&]
    {
        XSync (display, False);
        std::vector<Child> result;
        Window root = 0, parentOfParent = 0;
        Window* children = nullptr;
        unsigned count = 0;

        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) != 0)
        {
            for (unsigned i = 0; i < count; ++i)
            {
                XWindowAttributes attributes {};

                if (XGetWindowAttributes (display, children[i], &attributes) != 0)
                    result.push_back ({ (unsigned) attributes.width, (unsigned) attributes.height, attributes.map_state == IsViewable });
            }

            // XQueryTree allocates the children array, which must be released with XFree.
            XFree (children);
        }

        return result;
    };

    // Editors come and go over an instance's life.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (::testing::Message() << "round " << round);
        // Only the X11 embedded API is requested, matching the checks above.
        ASSERT_TRUE (gui->create (instance->get(), CLAP_WINDOW_API_X11, false));

        uint32_t width = 0, height = 0;
        EXPECT_TRUE (gui->get_size (instance->get(), &width, &height));
        EXPECT_EQ (width, 810u);
        EXPECT_EQ (height, 450u);
        // A panel of fixed size must not claim to be resizable.
        EXPECT_FALSE (gui->can_resize (instance->get()));

        clap_window window {};
        window.api = CLAP_WINDOW_API_X11;
        // The X11 window id of the parent goes into the union's x11 member.
        window.x11 = parent;
        ASSERT_TRUE (gui->set_parent (instance->get(), &window));
        EXPECT_TRUE (gui->show (instance->get()));

        // Keeps pumping the plug-in's timers and descriptors until exactly one viewable 810 x 450
        // child appears or the wait times out.
        const bool shown = instance->idleUntil ([&]
        {
            const auto children = childrenOfParent();
            return children.size() == 1 && children[0].width == 810 && children[0].height == 450 && children[0].viewable;
        });
        EXPECT_TRUE (shown) << "the 810 x 450 panel did not appear inside the host's window";

        // Let the panel run its timer and paint for a moment.
        instance->idleFor (200);

        // A host hides the view before destroying it; the wrapper has nothing to do for it.
        gui->hide (instance->get());
        // After destroy the panel's window must leave the parent, which the wait below checks.
        gui->destroy (instance->get());

        EXPECT_TRUE (instance->idleUntil ([&] { return childrenOfParent().empty(); }))
            << "the panel's window stayed in the host's window after destroy";
    }

    // Destroyed before the display closes; mainThreadViolations counts host callbacks made off the
    // main thread.
    instance->destroy();
    EXPECT_EQ (instance->mainThreadViolations(), 0);

    XDestroyWindow (display, parent);
    XSync (display, False);
    // The previous handler is restored before the display is closed.
    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);

    // Reported only after cleanup, so the display is closed whatever was logged.
    for (const auto& error : XErrorLog::errors)
        ADD_FAILURE() << error;
}

// Heap in use, small and mapped blocks together.
size_t heapInUse()
{
    // mallinfo2 is glibc's: uordblks is the bytes in use in ordinary blocks, hblkhd the bytes in
    // blocks mapped on their own.
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Creates, runs and destroys instances repeatedly and requires the heap to stay nearly flat and
// the host to be left with no timers or descriptors.
TEST_F (ClapPlugin, DeactivatedAndDestroyedInstancesLeaveNothingBehind)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer replaces malloc, so mallinfo2 would not reflect its allocations.
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#endif

    // footprint, when given, receives the heap growth while the instance is still alive; a failed
    // ASSERT returns from this lambda only.
    auto cycle = [] (size_t* footprint)
    {
        const auto before = heapInUse();
        auto instance = createActive();
        ASSERT_NE (instance, nullptr);
        std::vector<float> left (4 * blockSize, 0.1f), right = left;
        ASSERT_TRUE (instance->process (left, right, blockSize, { changeOf (*instance, compressIndex, 4.0) }));
        instance->idleFor (30);

        if (footprint != nullptr)
            *footprint = heapInUse() - before;

        instance->destroy();
        // After destroy the plug-in must have unregistered every timer and descriptor it
        // registered with the host.
        EXPECT_EQ (instance->registeredTimerCount(), 0u) << "a timer stayed registered with the host";
        EXPECT_EQ (instance->registeredFdCount(), 0u) << "a file descriptor stayed registered with the host";
        EXPECT_EQ (instance->mainThreadViolations(), 0);
    };

    // The first instances fill the framework's caches for good.
    size_t footprint = 0;
    // The first cycle warms the caches, the second measures one instance's footprint.
    cycle (nullptr);
    cycle (&footprint);

    // Measured after warming, so cache growth from earlier cycles is not counted as a leak.
    const auto baseline = heapInUse();
    constexpr int cycles = 6;

    for (int i = 0; i < cycles; ++i)
        cycle (nullptr);

    const auto after = heapInUse();
    // Clamped at zero, because subtracting a larger baseline would wrap the unsigned value.
    const auto growth = after > baseline ? after - baseline : 0;

    // A leaked processor or wrapper would leave its whole footprint (some 2 MB) behind every
    // cycle; a clean teardown leaves about a kilobyte in all.
    EXPECT_GT (footprint, 100000u);
    EXPECT_LT (growth, cycles * 16384u) << "heap grew by " << growth << " bytes over " << cycles
                                        << " instances of " << footprint << " bytes each";
}

} // namespace
