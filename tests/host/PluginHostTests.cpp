#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

// The VST3 SDK's unit interface, to read the program list the wrapper publishes (the framework's
// VST3 host lists programs only through a program-change parameter, which one program lacks).
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

namespace
{
constexpr double hostSampleRate = 48000.0;
constexpr int hostBlockSize = 512;
constexpr int numPluginParameters = 8;

struct HostedFormat
{
    const char* formatName;
    // The VST3 host shows the plug-in's own value texts; the LV2 host formats plain numbers itself
    // and shows the plug-in's texts only for enumerated (discrete) parameters.
    bool showsPluginFloatTexts;
    // The LV2 host knows each control port by its symbol, which is the parameter's ID (it shows
    // "sym:INPUT_GAIN"); the VST3 host knows parameters by number only.
    bool showsPluginIds;
};

void PrintTo (const HostedFormat& format, std::ostream* os)
{
    *os << format.formatName;
}

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    bool discrete;
    const char* defaultText;
    float nonDefaultNormalised; // on the parameter's grid, for the state round trip
};

const std::array<ExpectedParameter, numPluginParameters> expectedParameters { {
    { "INPUT_GAIN", "Input Gain", -12.0f, 12.0f, 0.0f, false, "0.0", 0.75f },
    { "COMPRESS_RATIO", "Compress", 1.1f, 8.0f, 1.1f, false, "1.10", 0.5f },
    { "SIDE_CHAIN", "Side-Chain", 0.0f, 1.0f, 0.0f, true, "Off", 1.0f },
    { "MODE", "Mode", 0.0f, 1.0f, 0.0f, true, "A", 1.0f },
    { "OUTPUT_GAIN", "Output", 0.0f, 18.0f, 0.0f, false, "0.0", 0.25f },
    { "AUTO_GAIN", "Auto Level", 0.0f, 1.0f, 0.0f, true, "Off", 1.0f },
    { "INPUT_XFMR", "Input Xfmr", 0.0f, 1.0f, 0.0f, true, "Off", 1.0f },
    { "OUTPUT_XFMR", "Output Xfmr", 0.0f, 1.0f, 0.0f, true, "Off", 1.0f },
} };

constexpr int compressParameterIndex = 1;
constexpr int inputXfmrParameterIndex = 6;
constexpr int outputXfmrParameterIndex = 7;

float normalisedDefault (const ExpectedParameter& p)
{
    return (p.defaultValue - p.minimum) / (p.maximum - p.minimum);
}

juce::AudioPluginFormatManager& formatManager()
{
    static juce::AudioPluginFormatManager manager;

    if (manager.getNumFormats() == 0)
    {
// 8.0.11 replaced the member with a free function.
#if JUCE_VERSION >= 0x08000b
        juce::addDefaultFormatsToManager (manager);
#else
        manager.addDefaultFormats();
#endif
    }

    return manager;
}

juce::AudioPluginFormat* findFormat (const juce::String& name)
{
    auto& manager = formatManager();

    for (int i = 0; i < manager.getNumFormats(); ++i)
        if (manager.getFormat (i)->getName() == name)
            return manager.getFormat (i);

    return nullptr;
}

// The bundles under test: the ones this build made, or others named by TQ4R_HOST_TEST_VST3 and
// TQ4R_HOST_TEST_LV2 (e.g. the bundles unpacked from a package).
juce::String bundleUnderTest (const juce::String& formatName)
{
    const auto isLv2 = formatName == "LV2";
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable (isLv2 ? "TQ4R_HOST_TEST_LV2" : "TQ4R_HOST_TEST_VST3", {});
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (isLv2 ? TQ4R_LV2_BUNDLE : TQ4R_VST3_BUNDLE);
}

// Finds the bundle the way a host's scanner would: VST3 by the bundle's path, LV2 by its URI
// after adding the bundle's folder to the LV2 search (this host ignores LV2_PATH).
std::unique_ptr<juce::PluginDescription> describeBuiltPlugin (const juce::String& formatName)
{
    auto* format = findFormat (formatName);

    if (format == nullptr)
        return nullptr;

    juce::OwnedArray<juce::PluginDescription> types;

    if (formatName == "LV2")
    {
        static const bool searched = [format]
        {
            const auto folder = juce::File (bundleUnderTest ("LV2")).getParentDirectory();
            format->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
            return true;
        }();
        juce::ignoreUnused (searched);
        format->findAllTypesForFile (types, TQ4R_LV2_URI);
    }
    else
    {
        format->findAllTypesForFile (types, bundleUnderTest (formatName));
    }

    if (types.size() != 1)
        return nullptr;

    return std::make_unique<juce::PluginDescription> (*types[0]);
}

juce::AudioBuffer<float> makeStereoSine (float amplitude, double frequencyHz, double seconds)
{
    const int numSamples = (int) std::lround (seconds * hostSampleRate);
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto sample = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequencyHz * i / hostSampleRate);
        buffer.setSample (0, i, sample);
        buffer.setSample (1, i, sample);
    }

    return buffer;
}

float rmsDb (const juce::AudioBuffer<float>& buffer, int start, int num)
{
    float sum = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        sum += buffer.getRMSLevel (c, start, num);

    return juce::Decibels::gainToDecibels (sum / (float) buffer.getNumChannels(), -200.0f);
}

class HostedPluginTest : public ::testing::TestWithParam<HostedFormat>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        auto description = describeBuiltPlugin (GetParam().formatName);

        if (description == nullptr)
        {
            ADD_FAILURE() << "the " << GetParam().formatName << " scanner did not find exactly one built plug-in";
            return nullptr;
        }

        juce::String error;
        auto instance = formatManager().createPluginInstance (*description, hostSampleRate, hostBlockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // Prepared, one block run and the host's latency settled, as a host has it before playback.
    // The LV2 host re-creates the plug-in inside prepareToPlay, so parameters and state are set
    // only after this.
    std::unique_ptr<juce::AudioPluginInstance> loadPrepared()
    {
        auto instance = load();

        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->prepareToPlay (hostSampleRate, hostBlockSize);
            runOneSilentBlock (*instance);
            letHostIdleUntil ([&] { return instance->getLatencySamples() != 0; });
        }

        return instance;
    }

    // Both hosts learn the latency only after the plug-in has been prepared: the VST3 host reads
    // it before activating the plug-in (which sets it in prepareToPlay) and then gets the change
    // from the plug-in's own message thread through its message loop; the LV2 host reads the
    // latency port after a block has run. A host runs its message loop all the time; a test has
    // to let it run, for as long as that takes (the test runner's timeout is the only limit).
    static void letHostIdleUntil (const std::function<bool()>& done)
    {
        while (! done())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    static void letHostIdle()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // The plug-in's eight parameters as this host presents them: both hosts list them in the
    // plug-in's index order (the LV2 host in port order), then their Bypass (null where one is
    // missing).
    static std::array<juce::AudioProcessorParameter*, numPluginParameters> pluginParameters (juce::AudioPluginInstance& instance)
    {
        std::array<juce::AudioProcessorParameter*, numPluginParameters> result {};
        const auto& all = instance.getParameters();

        for (int i = 0; i < numPluginParameters && i < all.size(); ++i)
            result[(size_t) i] = all[i];

        return result;
    }

    // Runs `audio` through the instance in place, block by block, as a host's audio callback would.
    static void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio)
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < audio.getNumSamples(); start += hostBlockSize)
        {
            const int num = std::min (hostBlockSize, audio.getNumSamples() - start);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, num);
            instance.processBlock (block, midi);
            midi.clear();
        }
    }

    // Parameter changes reach the plug-in (and the LV2 host learns the plug-in's values) only
    // with a processed block.
    static void runOneSilentBlock (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> silence (2, hostBlockSize);
        silence.clear();
        render (instance, silence);
    }

    static int expectedLatencySamples()
    {
        // The plug-in runs two transformer stages, each behind a 4x (two 2x half-band FIR stages)
        // oversampler with integer latency, and both always run.
        juce::dsp::Oversampling<float> oversampler (2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
        oversampler.initProcessing ((size_t) hostBlockSize);
        return 2 * (int) std::lround (oversampler.getLatencyInSamples());
    }
};

TEST_P (HostedPluginTest, ReportsNameStereoBusesAndNoMidi)
{
    auto description = describeBuiltPlugin (GetParam().formatName);
    ASSERT_NE (description, nullptr);
    EXPECT_EQ (description->name, "TQ4R Compressor");

    // A VST3 is known by its bundle's path: the one under test, not another copy.
    if (juce::String (GetParam().formatName) == "VST3")
    {
        EXPECT_EQ (juce::File (description->fileOrIdentifier), juce::File (bundleUnderTest ("VST3")));
    }

    EXPECT_FALSE (description->isInstrument);

    auto instance = load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "TQ4R Compressor");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    ASSERT_GE (instance->getBusCount (true), 1);
    ASSERT_GE (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

// The program names in the VST3's program lists, read through its IUnitInfo as the SDK's
// validator and VST3 hosts read them.
std::vector<juce::String> vst3ProgramNames (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            auto* component = client.getIComponentPtr();
            Steinberg::Vst::IUnitInfo* units = nullptr;

            if (component == nullptr
                || component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
                || units == nullptr)
                return;

            for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
            {
                Steinberg::Vst::ProgramListInfo info {};

                if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
                    continue;

                for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                {
                    Steinberg::Vst::String128 name {};

                    if (units->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                        names.push_back (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
                }
            }

            units->release();
        }

        std::vector<juce::String> names;
    } visitor;

    instance.getExtensions (visitor);
    return visitor.names;
}

// The one program carries a name: the VST3 SDK's validator requires one for every program in the
// list the wrapper publishes, and LV2 hosts list the preset in the bundle's manifest by its label.
TEST_P (HostedPluginTest, HasOneProgramNamedDefault)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    if (juce::String (GetParam().formatName) == "VST3")
    {
        EXPECT_EQ (vst3ProgramNames (*instance), std::vector<juce::String> { "Default" });
    }
    else
    {
        EXPECT_EQ (instance->getNumPrograms(), 1);
        EXPECT_EQ (instance->getProgramName (0), "Default");
    }
}

#if JUCE_LINUX
// The host runs the module inside the bundle under test, not another copy found on its search
// path: the module's file is mapped into this process.
TEST_P (HostedPluginTest, RunsTheModuleOfTheBundleUnderTest)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    std::error_code error;
    const auto bundle = std::filesystem::canonical (bundleUnderTest (GetParam().formatName).toStdString(), error);
    ASSERT_FALSE (error) << error.message();

    std::ifstream maps ("/proc/self/maps");
    std::string line;
    bool mapped = false;

    while (std::getline (maps, line))
        mapped = mapped || (line.find (bundle.string() + "/") != std::string::npos && line.find (".so") != std::string::npos);

    EXPECT_TRUE (mapped) << "no module from " << bundle << " is loaded";
}
#endif

TEST_P (HostedPluginTest, ListsTheEightParametersInOrderThenBypass)
{
    auto instance = loadPrepared();
    ASSERT_NE (instance, nullptr);

    const auto& all = instance->getParameters();
    ASSERT_EQ (all.size(), numPluginParameters + 1);

    const auto parameters = pluginParameters (*instance);

    for (int i = 0; i < numPluginParameters; ++i)
    {
        SCOPED_TRACE (expectedParameters[(size_t) i].name);
        auto* parameter = parameters[(size_t) i];
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getName (100), expectedParameters[(size_t) i].name);
        EXPECT_EQ (parameter->getLabel(), "");

        if (GetParam().showsPluginIds)
        {
            auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
            ASSERT_NE (withId, nullptr);
            EXPECT_EQ (withId->getParameterID().fromLastOccurrenceOf (":", false, false), expectedParameters[(size_t) i].id);
        }

        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_NE (parameter, instance->getBypassParameter());
    }

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (all[numPluginParameters], bypass);
}

TEST_P (HostedPluginTest, NewInstanceShowsTheDefaults)
{
    auto instance = loadPrepared();
    ASSERT_NE (instance, nullptr);

    const auto parameters = pluginParameters (*instance);

    for (int i = 0; i < numPluginParameters; ++i)
    {
        const auto& expected = expectedParameters[(size_t) i];
        auto* parameter = parameters[(size_t) i];
        SCOPED_TRACE (expected.name);
        ASSERT_NE (parameter, nullptr);

        EXPECT_NEAR (parameter->getDefaultValue(), normalisedDefault (expected), 1.0e-4f);
        EXPECT_NEAR (parameter->getValue(), normalisedDefault (expected), 1.0e-4f);
        EXPECT_EQ (parameter->isDiscrete(), expected.discrete);

        const auto text = parameter->getCurrentValueAsText();

        if (expected.discrete || GetParam().showsPluginFloatTexts)
            EXPECT_EQ (text, expected.defaultText);
        else
            EXPECT_NEAR (text.getFloatValue(), expected.defaultValue, 1.0e-4f) << text;
    }
}

TEST_P (HostedPluginTest, HighRatioCompressesLoudAudioFarMoreThanLowRatio)
{
    // A 0 dBFS sine for one second, ratio 8 against ratio 1.1: at this level the threshold is
    // exceeded by about 24 dB, so the high ratio takes away some 20 dB and the low one about 2 dB.
    float outputDb[2] {};
    const float normalisedRatios[2] { 1.0f, 0.0f };
    const auto input = makeStereoSine (1.0f, 1000.0, 1.0);
    const int tail = (int) (0.1 * hostSampleRate);
    const int tailStart = input.getNumSamples() - tail;

    for (int r = 0; r < 2; ++r)
    {
        auto instance = loadPrepared();
        ASSERT_NE (instance, nullptr);
        auto* ratio = pluginParameters (*instance)[compressParameterIndex];
        ASSERT_NE (ratio, nullptr);
        ratio->setValueNotifyingHost (normalisedRatios[r]);

        auto audio = input;
        render (*instance, audio);
        outputDb[r] = rmsDb (audio, tailStart, tail);
    }

    const auto inputDb = rmsDb (input, tailStart, tail);
    EXPECT_LT (outputDb[0], inputDb - 10.0f);
    EXPECT_LT (outputDb[0], outputDb[1] - 10.0f);
    EXPECT_LT (outputDb[1], inputDb - 0.5f);
}

TEST_P (HostedPluginTest, QuietAudioPassesAtUnityDelayedByTheReportedLatency)
{
    auto instance = loadPrepared();
    ASSERT_NE (instance, nullptr);

    const int latency = instance->getLatencySamples();
    ASSERT_GT (latency, 0);

    const float amplitude = juce::Decibels::decibelsToGain (-30.0f);
    const auto input = makeStereoSine (amplitude, 1000.0, 0.5);
    ASSERT_LT (latency, input.getNumSamples() / 2);
    auto audio = input;
    render (*instance, audio);
    EXPECT_EQ (instance->getLatencySamples(), latency);

    for (int c = 0; c < 2; ++c)
    {
        float worst = 0.0f;

        for (int i = 0; i + latency < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (audio.getSample (c, i + latency) - input.getSample (c, i)));

        // A one-sample misalignment would leave an error of about 0.13 times the amplitude.
        EXPECT_LT (worst, amplitude * 1.0e-3f) << "channel " << c;

        for (int i = 0; i < latency - 1; ++i)
            ASSERT_LT (std::abs (audio.getSample (c, i)), amplitude * 1.0e-3f) << "sample " << i << " before the delayed signal";
    }
}

TEST_P (HostedPluginTest, ReportsTheLatencyOfBothOversamplersWhateverTheSwitches)
{
    auto instance = loadPrepared();
    ASSERT_NE (instance, nullptr);

    const int expected = expectedLatencySamples();
    ASSERT_GT (expected, 0);
    EXPECT_EQ (instance->getLatencySamples(), expected);

    // Switching both transformers on, before or after preparing, does not change it.
    const auto parameters = pluginParameters (*instance);

    for (int i : { inputXfmrParameterIndex, outputXfmrParameterIndex })
    {
        ASSERT_NE (parameters[(size_t) i], nullptr);
        parameters[(size_t) i]->setValueNotifyingHost (1.0f);
    }

    runOneSilentBlock (*instance);
    letHostIdle();
    EXPECT_EQ (instance->getLatencySamples(), expected);

    instance->prepareToPlay (hostSampleRate, hostBlockSize);
    runOneSilentBlock (*instance);
    letHostIdle();

    for (int i : { inputXfmrParameterIndex, outputXfmrParameterIndex })
        EXPECT_EQ (pluginParameters (*instance)[(size_t) i]->getCurrentValueAsText(), "On");

    EXPECT_EQ (instance->getLatencySamples(), expected);
}

TEST_P (HostedPluginTest, StateSavedThroughTheWrapperRestoresAllEightIntoANewInstance)
{
    juce::MemoryBlock state;
    std::array<float, numPluginParameters> savedValues {};
    std::array<juce::String, numPluginParameters> savedTexts;

    {
        auto original = loadPrepared();
        ASSERT_NE (original, nullptr);

        const auto parameters = pluginParameters (*original);

        for (int i = 0; i < numPluginParameters; ++i)
        {
            ASSERT_NE (parameters[(size_t) i], nullptr);
            parameters[(size_t) i]->setValueNotifyingHost (expectedParameters[(size_t) i].nonDefaultNormalised);
        }

        // The LV2 host saves the values seen at the last processed block.
        runOneSilentBlock (*original);

        for (int i = 0; i < numPluginParameters; ++i)
        {
            savedValues[(size_t) i] = parameters[(size_t) i]->getValue();
            savedTexts[(size_t) i] = parameters[(size_t) i]->getCurrentValueAsText();
            EXPECT_NEAR (savedValues[(size_t) i], expectedParameters[(size_t) i].nonDefaultNormalised, 1.0e-4f)
                << expectedParameters[(size_t) i].name;
        }

        original->getStateInformation (state);
    }

    ASSERT_GT (state.getSize(), 0u);

    auto restored = loadPrepared();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    letHostIdle();
    runOneSilentBlock (*restored);
    const auto parameters = pluginParameters (*restored);

    for (int i = 0; i < numPluginParameters; ++i)
    {
        const auto& expected = expectedParameters[(size_t) i];
        SCOPED_TRACE (expected.name);
        auto* parameter = parameters[(size_t) i];
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (parameter->getValue(), savedValues[(size_t) i], 1.0e-4f);
        EXPECT_GT (std::abs (parameter->getValue() - normalisedDefault (expected)), 0.1f);
        EXPECT_EQ (parameter->getCurrentValueAsText(), savedTexts[(size_t) i]);
    }
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles,
                          HostedPluginTest,
                          ::testing::Values (HostedFormat { "VST3", true, false }, HostedFormat { "LV2", false, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.formatName); });

} // namespace
