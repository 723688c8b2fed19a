// The built LV2 bundle in a lilv host, as session hosts load it: each control port drives its
// parameter, a session saved with the framework's LV2 opens with its settings, and the audio, the
// latency and the bypass behave as the ports say.
#include "LilvTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int32_t maxBlock = 512;
const std::string uri = TQ4R_LV2_URI;

const std::map<std::string, double> defaults {
    { "INPUT_GAIN", 0.0 }, { "COMPRESS_RATIO", 1.1 }, { "SIDE_CHAIN", 0.0 }, { "MODE", 0.0 },
    { "OUTPUT_GAIN", 0.0 }, { "AUTO_GAIN", 0.0 }, { "INPUT_XFMR", 0.0 }, { "OUTPUT_XFMR", 0.0 },
};

struct Lv2Host : ::testing::Test
{
    LilvTestWorld world { TQ4R_LV2_PORTS_BUNDLE };

    std::unique_ptr<LilvTestInstance> makeInstance (int32_t blockLimit = maxBlock)
    {
        auto instance = std::make_unique<LilvTestInstance> (world, world.plugin (uri), sampleRate, blockLimit);

        if (instance->isValid())
            instance->activate();

        return instance;
    }

    std::map<std::string, double> parameters (LilvTestInstance& instance)
    {
        return parametersInState (instance.saveProperties(), uri);
    }
};

void fillSine (std::vector<float>& buffer, uint32_t numSamples, float amplitude, uint64_t& phase)
{
    for (uint32_t i = 0; i < numSamples; ++i, ++phase)
        buffer[i] = amplitude * (float) std::sin (2.0 * M_PI * 1000.0 * (double) phase / sampleRate);
}

double rmsDb (const std::vector<float>& buffer, size_t from, size_t to)
{
    double sum = 0.0;

    for (size_t i = from; i < to; ++i)
        sum += (double) buffer[i] * buffer[i];

    return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
}

} // namespace

TEST_F (Lv2Host, FindsThePluginWithItsUri)
{
    ASSERT_NE (world.plugin (uri), nullptr);
    auto instance = makeInstance();
    EXPECT_TRUE (instance->isValid());
}

// Each row sets one port; the processor then holds that value (clamped to the range, snapped to
// the parameter's steps), and every other parameter keeps its default.
TEST_F (Lv2Host, EachControlPortDrivesItsParameter)
{
    struct Row
    {
        const char* symbol;
        float portValue;
        double expected;
    };

    const Row rows[] {
        { "INPUT_GAIN", 6.5f, 6.5 },      { "INPUT_GAIN", -40.0f, -12.0 },   { "INPUT_GAIN", 3.14f, 3.1 },
        { "COMPRESS_RATIO", 4.0f, 4.0 },  { "COMPRESS_RATIO", 0.0f, 1.1 },   { "COMPRESS_RATIO", 99.0f, 8.0 },
        { "SIDE_CHAIN", 1.0f, 1.0 },      { "MODE", 1.0f, 1.0 },             { "OUTPUT_GAIN", 9.3f, 9.3 },
        { "OUTPUT_GAIN", 18.0f, 18.0 },   { "AUTO_GAIN", 1.0f, 1.0 },        { "INPUT_XFMR", 1.0f, 1.0 },
        { "OUTPUT_XFMR", 1.0f, 1.0 },     { "OUTPUT_XFMR", 0.7f, 1.0 },      { "INPUT_GAIN", NAN, 0.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.symbol) + " = " + std::to_string (row.portValue));
        auto instance = makeInstance();
        ASSERT_TRUE (instance->isValid());
        instance->run (maxBlock);
        instance->control (row.symbol) = row.portValue;
        instance->run (maxBlock);

        const auto values = parameters (*instance);
        ASSERT_EQ (values.size(), defaults.size());

        for (const auto& [id, value] : defaults)
            EXPECT_NEAR (values.at (id), id == row.symbol ? row.expected : value, 1e-4) << id;
    }
}

TEST_F (Lv2Host, AudioFollowsTheOutputPort)
{
    // Below the threshold the compressor leaves the level alone: the output port adds its gain.
    const auto outputLevel = [this] (float outputGainDb)
    {
        auto instance = makeInstance();
        instance->control ("OUTPUT_GAIN") = outputGainDb;
        uint64_t phase = 0;
        std::vector<float> out;

        for (int block = 0; block < 20; ++block)
        {
            fillSine (instance->audio ("audio_in_1"), maxBlock, 0.01f, phase);
            phase -= maxBlock;
            fillSine (instance->audio ("audio_in_2"), maxBlock, 0.01f, phase);
            instance->run (maxBlock);
            const auto& o = instance->audio ("audio_out_1");
            out.insert (out.end(), o.begin(), o.begin() + maxBlock);
        }

        return rmsDb (out, out.size() / 2, out.size());
    };

    EXPECT_NEAR (outputLevel (12.0f) - outputLevel (0.0f), 12.0, 0.05);
}

TEST_F (Lv2Host, ReportsItsLatencyAndPassesAudioWhenBypassed)
{
    auto instance = makeInstance();
    instance->run (0);
    const float latency = instance->control ("latency");
    EXPECT_GT (latency, 0.0f);
    EXPECT_EQ (latency, std::floor (latency));

    // The host's bypass (lv2:enabled) hands the input through as the framework's wrapper did.
    instance->control ("enabled") = 0.0f;
    instance->control ("INPUT_GAIN") = 12.0f;
    uint64_t phase = 0;
    fillSine (instance->audio ("audio_in_1"), maxBlock, 0.5f, phase);
    instance->audio ("audio_in_2") = instance->audio ("audio_in_1");
    instance->run (maxBlock);

    for (int i = 0; i < maxBlock; ++i)
        ASSERT_EQ (instance->audio ("audio_out_1")[(size_t) i], instance->audio ("audio_in_1")[(size_t) i]) << i;
}

// A host may process in place, and hand a block longer than it announced; the result is the same.
TEST_F (Lv2Host, InPlaceAndLongBlocksGiveTheSameOutput)
{
    constexpr uint32_t length = 3 * maxBlock + 17;
    std::vector<float> input (length);
    uint64_t phase = 0;
    fillSine (input, length, 0.8f, phase);

    auto reference = makeInstance();
    auto inPlace = makeInstance();
    std::vector<float> expected;

    for (uint32_t start = 0; start < length; start += 100)
    {
        const uint32_t n = std::min<uint32_t> (100, length - start);
        for (const auto* symbol : { "audio_in_1", "audio_in_2" })
            std::copy (input.begin() + start, input.begin() + start + n, reference->audio (symbol).begin());
        reference->control ("COMPRESS_RATIO") = 8.0f;
        reference->run (n);
        expected.insert (expected.end(), reference->audio ("audio_out_1").begin(), reference->audio ("audio_out_1").begin() + n);
    }

    // One long block, each channel's input and output the same memory.
    std::vector<float> left (input), right (input);
    inPlace->connectAudio ("audio_in_1", left.data());
    inPlace->connectAudio ("audio_out_1", left.data());
    inPlace->connectAudio ("audio_in_2", right.data());
    inPlace->connectAudio ("audio_out_2", right.data());
    inPlace->control ("COMPRESS_RATIO") = 8.0f;
    inPlace->run (length);

    for (uint32_t i = 0; i < length; ++i)
        ASSERT_NEAR (left[i], expected[i], 1e-6f) << i;

    EXPECT_EQ (left, right);
}

// A session saved with the framework's LV2 (kept as a file) holds the settings in the plug-in's
// state and no values for these ports; it opens with its settings, which the ports' defaults do
// not undo, and the ports work from then on.
TEST_F (Lv2Host, SessionSavedWithTheFrameworksLv2OpensWithItsSettings)
{
    const std::map<std::string, double> saved {
        { "INPUT_GAIN", 3.5 }, { "COMPRESS_RATIO", 5.25 }, { "SIDE_CHAIN", 1.0 }, { "MODE", 1.0 },
        { "OUTPUT_GAIN", 4.2 }, { "AUTO_GAIN", 1.0 }, { "INPUT_XFMR", 1.0 }, { "OUTPUT_XFMR", 1.0 },
    };

    auto instance = makeInstance();
    ASSERT_TRUE (instance->restoreStateFile (TQ4R_LV2_FIXTURES_DIR "/framework-lv2-state.ttl"));
    instance->run (maxBlock);
    instance->run (maxBlock);

    auto values = parameters (*instance);
    ASSERT_EQ (values.size(), saved.size());

    for (const auto& [id, value] : saved)
        EXPECT_NEAR (values.at (id), value, 1e-4) << id;

    instance->control ("OUTPUT_GAIN") = 7.0f;
    instance->run (maxBlock);
    EXPECT_NEAR (parameters (*instance).at ("OUTPUT_GAIN"), 7.0, 1e-4);
    EXPECT_NEAR (parameters (*instance).at ("COMPRESS_RATIO"), 5.25, 1e-4);
}

// A damaged session is refused as a whole: the settings stay as they were, nothing is allocated
// for a byte count the text cannot hold.
TEST_F (Lv2Host, DamagedSavedStatesAreRefused)
{
    const std::string valid = "377.VMjLg.W....O+fWarAhckI2bo8la8HRLt.iHfTlai8FYo41Y8HRUTYTK3HxO9.BOTEEMR8ETAIUPMMkO7.UPRETSfjFY8HRPUQ0SecTPI4jHfXWXrUWY8HRLt.iHu3COPEjTA0DHoQVOhLzSMAkTEM0TeIUPTkzSh.hcgwVck0iH03hL0HxK9vCTAIUPMARZj0iHI4DTUQ0WGETRNIBH1EFa0UVOhLiK0HxK9vCTAIUPMARZj0iHI4DTUQ0WXYTSRIBH1EFa0UVOhDiKvHxK9vCTAIUPMARZj0iHM8DQEIBH1EFa0UVOhDiKvHxK9vCTAIUPMARZj0iHOUEUPUEUecTPI4jHfXWXrUWY8HBMtHCLv.CLvHCN1DCLxHSN0HxK9vCTAIUPMARZj0iHOUEUPUEUegkQMIkHfXWXrUWY8HRLt.iHu3COPEjTA0DHoQVOhLURDUzWCgTPI4jHfXWXrUWY8HRLt.iHu3COuPUTzH0WPEjTA0zT9..";
    const std::string texts[] {
        "4000000000." + valid.substr (4),  // a byte count far beyond any state
        "2000000." + valid.substr (4),     // more bytes than the text holds
        "-5." + valid.substr (4),
        valid.substr (4),                  // no byte count
        valid.substr (0, valid.size() / 2),  // cut short
        "377.!!!!" + valid.substr (8),
        "",
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substr (0, 20));
        auto instance = makeInstance();
        instance->control ("COMPRESS_RATIO") = 3.0f;
        instance->run (maxBlock);

        const auto turtle = "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                            "<urn:damaged> a pset:Preset ; lv2:appliesTo <" + uri + "> ;\n"
                            "  state:state [ <" + uri + ":StateString> \"" + text + "\" ] .\n";
        ASSERT_TRUE (instance->restoreStateTurtle (turtle));
        instance->run (maxBlock);

        const auto values = parameters (*instance);
        ASSERT_EQ (values.size(), defaults.size());
        EXPECT_NEAR (values.at ("COMPRESS_RATIO"), 3.0, 1e-4);
        EXPECT_NEAR (values.at ("MODE"), 0.0, 1e-4);
    }

    // The same text undamaged restores, so the rows above fail for their damage alone.
    auto instance = makeInstance();
    ASSERT_TRUE (instance->restoreStateTurtle ("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                               "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                               "<urn:intact> a pset:Preset ; lv2:appliesTo <" + uri + "> ;\n"
                                               "  state:state [ <" + uri + ":StateString> \"" + valid + "\" ] .\n"));
    instance->run (maxBlock);
    EXPECT_NEAR (parameters (*instance).at ("COMPRESS_RATIO"), 5.25, 1e-4);
}

// A session saved with this plug-in holds both the ports' values and the state; it reopens with
// the values the ports had, in a new instance, whether or not the plug-in ran after they were set
// (a host may save before its next cycle).
TEST_F (Lv2Host, OwnSessionReopensWithItsValues)
{
    for (const bool runBeforeSaving : { true, false })
    {
        SCOPED_TRACE (runBeforeSaving ? "saved after a block" : "saved before the plug-in ran");
        auto first = makeInstance();
        first->run (maxBlock);
        first->control ("COMPRESS_RATIO") = 6.0f;
        first->control ("MODE") = 1.0f;
        first->control ("INPUT_GAIN") = -4.5f;

        if (runBeforeSaving)
            first->run (maxBlock);

        const auto session = first->saveStateTurtle ("urn:tq4r:session");
        ASSERT_FALSE (session.empty());

        auto second = makeInstance();
        ASSERT_TRUE (second->restoreStateTurtle (session));
        EXPECT_EQ (second->control ("COMPRESS_RATIO"), 6.0f);
        second->run (maxBlock);

        const auto values = parameters (*second);
        EXPECT_NEAR (values.at ("COMPRESS_RATIO"), 6.0, 1e-4);
        EXPECT_NEAR (values.at ("MODE"), 1.0, 1e-4);
        EXPECT_NEAR (values.at ("INPUT_GAIN"), -4.5, 1e-4);
    }
}

// Instances share the framework's message thread and nothing else: run side by side, each gives
// what it gives alone.
TEST_F (Lv2Host, InstancesRunSideBySide)
{
    constexpr int numInstances = 4;
    constexpr int numBlocks = 50;

    const auto render = [] (LilvTestInstance& instance, int which)
    {
        std::vector<float> out;
        uint64_t phase = 0;

        for (int block = 0; block < numBlocks; ++block)
        {
            instance.control ("COMPRESS_RATIO") = 1.1f + (float) ((block + which) % 7);
            instance.control ("OUTPUT_XFMR") = (float) ((block / 10 + which) % 2);
            fillSine (instance.audio ("audio_in_1"), maxBlock, 0.9f, phase);
            phase -= maxBlock;
            fillSine (instance.audio ("audio_in_2"), maxBlock, 0.9f, phase);
            instance.run (maxBlock);
            out.insert (out.end(), instance.audio ("audio_out_1").begin(), instance.audio ("audio_out_1").begin() + maxBlock);
        }

        return out;
    };

    std::vector<std::vector<float>> alone;

    for (int i = 0; i < numInstances; ++i)
        alone.push_back (render (*makeInstance(), i));

    std::vector<std::unique_ptr<LilvTestInstance>> instances;

    for (int i = 0; i < numInstances; ++i)
        instances.push_back (makeInstance());

    std::vector<std::vector<float>> together (numInstances);
    std::vector<std::thread> threads;

    for (int i = 0; i < numInstances; ++i)
        threads.emplace_back ([&, i] { together[(size_t) i] = render (*instances[(size_t) i], i); });

    for (auto& thread : threads)
        thread.join();

    for (int i = 0; i < numInstances; ++i)
        EXPECT_EQ (together[(size_t) i], alone[(size_t) i]) << "instance " << i;
}
