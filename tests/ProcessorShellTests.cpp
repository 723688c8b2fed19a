/*
 * Checks the fixed answers the processor gives a host, apart from any audio: its name and version
 * macros, MIDI and precision flags, the single program, the stereo bus pair, the meter values
 * before audio, the latency after prepareToPlay, and the editor and entry-point factories. Each
 * test builds its own TQ4RAudioProcessor, so no state carries from one test to the next. setParam,
 * saveState and TQ4RProcessorProbe come from TestUtils.h.
 */
#include "TestUtils.h"

using namespace tq4r::test;


TEST (ProcessorShell, HostFacingAnswers)
{
    TQ4RAudioProcessor p;

    EXPECT_EQ (p.getName(), "TQ4R");
    // getName returns a shorter string than the JucePlugin_Name macro, so the two are checked
    // separately.
    EXPECT_EQ (juce::String (JucePlugin_Name), "TQ4R Compressor");
    EXPECT_EQ (juce::String (JucePlugin_VersionString), "1.0.0");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    EXPECT_EQ (p.getProgramName (0), "Default");

    // Any index other than 0, whether below or above the single program, gets an empty name rather
    // than "Default". The streamed index labels a failure.
    for (int index : { -1, 1, 7 })
        EXPECT_EQ (p.getProgramName (index), juce::String()) << index;

    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST (ProcessorShell, StereoBuses)
{
    TQ4RAudioProcessor p;

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);

    for (bool isInput : { true, false })
    {
        auto* bus = p.getBus (isInput, 0);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }

    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorShell, PublishedValuesBeforeAnyAudio)
{
    TQ4RAudioProcessor p;
    EXPECT_EQ (p.inputLevelLeftDb.load(), -60.0f);
    EXPECT_EQ (p.inputLevelRightDb.load(), -60.0f);
    EXPECT_EQ (p.outputLevelLeftDb.load(), -60.0f);
    EXPECT_EQ (p.outputLevelRightDb.load(), -60.0f);
    EXPECT_EQ (p.gainReductionDb.load(), 0.0f);
    EXPECT_EQ (p.inputSaturationLevel.load(), 0.0f);
    EXPECT_EQ (p.outputSaturationLevel.load(), 0.0f);

    // Preparing does not reset what the editor shows.
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.inputLevelLeftDb.load(), -60.0f);
    EXPECT_EQ (p.gainReductionDb.load(), 0.0f);
}

TEST (ProcessorShell, ProgramCallsChangeNothing)
{
    TQ4RAudioProcessor p;
    setParam (p, "COMPRESS_RATIO", 4.0f);
    setParam (p, "MODE", 1.0f);
    // COMPRESS_RATIO and MODE are moved off their defaults first, so the saved state is not the
    // default one. The blob covers every parameter, so comparing it afterwards shows the program
    // calls moved none of them.
    const auto before = saveState (p);

    // Indices 3 and -1 both lie outside the single program, and neither call may move the current
    // program away from 0.
    p.setCurrentProgram (3);
    p.setCurrentProgram (-1);
    p.changeProgramName (0, "Renamed");

    EXPECT_EQ (saveState (p), before);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
}

TEST (ProcessorShell, DoublePrecisionBlockIsLeftAlone)
{
    TQ4RAudioProcessor p;
    p.prepareToPlay (44100.0, 64);

    juce::AudioBuffer<double> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.9), buffer.setSample (1, i, -0.9);

    juce::MidiBuffer midi;
    // The double overload must pass the ±0.9 samples through bit for bit and publish no gain
    // reduction.
    p.processBlock (buffer, midi);

    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), 0.9);
        EXPECT_EQ (buffer.getSample (1, i), -0.9);
    }

    EXPECT_EQ (p.gainReductionDb.load(), 0.0f);
}

TEST (ProcessorShell, LatencyIsTheSumOfBothStagesWhateverTheSwitches)
{
    for (bool inputOn : { false, true })
        for (bool outputOn : { false, true })
        {
            TQ4RAudioProcessor p;
            TQ4RProcessorProbe probe { p };
            setParam (p, "INPUT_XFMR", inputOn ? 1.0f : 0.0f);
            setParam (p, "OUTPUT_XFMR", outputOn ? 1.0f : 0.0f);
            p.prepareToPlay (48000.0, 256);

            // Both stages count even when a switch is off, so toggling a transformer leaves the
            // reported latency unchanged. The expected sum is read from the stages after
            // prepareToPlay.
            const int expected = probe.inputStage().latencySamples + probe.outputStage().latencySamples;
            EXPECT_GT (expected, 0);
            EXPECT_EQ (p.getLatencySamples(), expected) << inputOn << outputOn;
        }
}

TEST (ProcessorShell, CreatesItsEditor)
{
    TQ4RAudioProcessor p;
    // createEditor hands ownership to the caller. The unique_ptr is declared after p, so the
    // editor, which refers to p, is deleted first.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    // 810 by 450 is the size of the skin image that the resource tests decode.
    EXPECT_EQ (editor->getWidth(), 810);
    EXPECT_EQ (editor->getHeight(), 450);
    EXPECT_EQ (&editor->processor, &p);
}

TEST (ProcessorShell, CreatedByThePluginEntryPoint)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<TQ4RAudioProcessor*> (p.get()), nullptr);
    // These are the same eight parameters whose IDs the state tests save.
    EXPECT_EQ (p->getParameters().size(), 8);
}
