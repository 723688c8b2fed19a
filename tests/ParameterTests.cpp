/*
 * Checks the processor's parameter layout against a table of expected rows: eight parameters in
 * host index order, with their IDs, names, linear ranges, steps, defaults and default texts.
 * Further tests check which framework class backs each ID, the state tree's type and its absent
 * undo manager, and conversion from value to text and back. They also check that values set
 * through the host path are clamped to the range and snapped to each parameter's interval or step.
 */
#include "TestUtils.h"

using namespace tq4r::test;

namespace
{
// One expected parameter; interval is only checked for continuous rows, and numSteps only for
// discrete ones.
struct ParameterRow
{
    const char* id;
    const char* name;
    float minValue, maxValue, interval, defaultValue;
    const char* defaultText;
    int numSteps; // for discrete parameters, else 0
};

// Index order is the host's order: a host that stores automation by index depends on it.
const ParameterRow parameterTable[] = {
    { "INPUT_GAIN", "Input Gain", -12.0f, 12.0f, 0.1f, 0.0f, "0.0", 0 },
    { "COMPRESS_RATIO", "Compress", 1.1f, 8.0f, 0.01f, 1.1f, "1.10", 0 },
    { "SIDE_CHAIN", "Side-Chain", 0.0f, 1.0f, 1.0f, 0.0f, "Off", 2 },
    { "MODE", "Mode", 0.0f, 1.0f, 1.0f, 0.0f, "A", 2 },
    { "OUTPUT_GAIN", "Output", 0.0f, 18.0f, 0.1f, 0.0f, "0.0", 0 },
    { "AUTO_GAIN", "Auto Level", 0.0f, 1.0f, 1.0f, 0.0f, "Off", 2 },
    { "INPUT_XFMR", "Input Xfmr", 0.0f, 1.0f, 1.0f, 0.0f, "Off", 2 },
    { "OUTPUT_XFMR", "Output Xfmr", 0.0f, 1.0f, 1.0f, 0.0f, "Off", 2 },
};
} // namespace

TEST (Parameters, TableInIndexOrder)
{
    TQ4RAudioProcessor p;
    const auto& params = p.getParameters();
    // The count must match the table's eight rows, so adding a parameter means adding a row in its
    // index position.
    ASSERT_EQ (params.size(), 8);

    for (int index = 0; index < 8; ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);

        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterIndex(), index);
        EXPECT_EQ (param->getParameterID(), juce::String (row.id));
        // 100 is the maximum name length requested, longer than any name in the table, so no name
        // is cut short.
        EXPECT_EQ (param->getName (100), juce::String (row.name));
        EXPECT_EQ (param->getVersionHint(), 0);
        EXPECT_EQ (param->getLabel(), juce::String());
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minValue);
        EXPECT_FLOAT_EQ (range.end, row.maxValue);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        // Discrete rows check their step count instead of an interval; each discrete row here has
        // two steps.
        if (row.numSteps == 0)
            EXPECT_FLOAT_EQ (range.interval, row.interval);
        else
        {
            EXPECT_TRUE (param->isDiscrete());
            EXPECT_EQ (param->getNumSteps(), row.numSteps);
        }

        // The default is held normalised, and converting it back must give the plain default: for
        // example, Input Gain's normalised 0.5 gives 0 dB.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (getParam (p, row.id), row.defaultValue);
        EXPECT_EQ (param->getCurrentValueAsText(), juce::String (row.defaultText));
        // Looking the ID up in the state must give the very object found by index.
        EXPECT_EQ (p.apvts.getParameter (row.id), param);
    }
}

TEST (Parameters, ParameterClassesAreTheFrameworkOnes)
{
    TQ4RAudioProcessor p;
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p.apvts.getParameter ("INPUT_GAIN")), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p.apvts.getParameter ("COMPRESS_RATIO")), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p.apvts.getParameter ("OUTPUT_GAIN")), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("MODE")), nullptr);

    for (auto* id : { "SIDE_CHAIN", "AUTO_GAIN", "INPUT_XFMR", "OUTPUT_XFMR" })
        EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p.apvts.getParameter (id)), nullptr) << id;

    EXPECT_EQ (p.apvts.state.getType().toString(), "TQ4R_PARAMS");
    EXPECT_EQ (p.apvts.undoManager, nullptr);
}

TEST (Parameters, ValueTexts)
{
    TQ4RAudioProcessor p;

    struct Row { const char* id; float plain; const char* text; };
    const Row rows[] = {
        { "INPUT_GAIN", -12.0f, "-12.0" },
        { "INPUT_GAIN", 6.5f, "6.5" },
        { "COMPRESS_RATIO", 4.0f, "4.00" },
        { "COMPRESS_RATIO", 8.0f, "8.00" },
        { "OUTPUT_GAIN", 18.0f, "18.0" },
        { "SIDE_CHAIN", 1.0f, "On" },
        { "AUTO_GAIN", 0.0f, "Off" },
        { "MODE", 0.0f, "A" },
        { "MODE", 1.0f, "B" },
    };

    for (const auto& row : rows)
    {
        auto* param = p.apvts.getParameter (row.id);
        // Text comes from the normalised value, so each plain value goes through convertTo0to1
        // first; gains print one decimal and the ratio two, so 4.0 prints as "4.00".
        EXPECT_EQ (param->getText (param->convertTo0to1 (row.plain), 100), juce::String (row.text)) << row.id << " " << row.plain;
    }

    // Typed text is read as a number for the float parameters.
    auto* gain = p.apvts.getParameter ("INPUT_GAIN");
    // Parsing "6" and converting back gives the plain 6 dB.
    EXPECT_FLOAT_EQ (gain->convertFrom0to1 (gain->getValueForText ("6")), 6.0f);
    auto* mode = p.apvts.getParameter ("MODE");
    // With two choices, "B" is the second and maps to the top of the normalised range.
    EXPECT_FLOAT_EQ (mode->getValueForText ("B"), 1.0f);
}

TEST (Parameters, HostValuesSnapAndClamp)
{
    TQ4RAudioProcessor p;

    struct Row { const char* id; float requested; float expected; };
    const Row rows[] = {
        { "COMPRESS_RATIO", 0.5f, 1.1f },
        { "COMPRESS_RATIO", 9.0f, 8.0f },
        { "COMPRESS_RATIO", 2.3449f, 2.34f },
        { "COMPRESS_RATIO", 2.3461f, 2.35f },
        { "INPUT_GAIN", -20.0f, -12.0f },
        { "INPUT_GAIN", 3.04f, 3.0f },
        { "OUTPUT_GAIN", -1.0f, 0.0f },
        { "OUTPUT_GAIN", 17.96f, 18.0f },
    };

    for (const auto& row : rows)
    {
        auto* param = p.apvts.getParameter (row.id);
        // A host only sends values from 0 to 1, so out-of-range requests are clamped here first;
        // -20 dB on Input Gain becomes 0, which is -12 dB.
        const float normalised = juce::jlimit (0.0f, 1.0f, param->convertTo0to1 (row.requested));
        param->setValueNotifyingHost (normalised);
        // Snapping follows each interval: on the 0.01 grid a ratio of 2.3449 rounds to 2.34 and
        // 2.3461 to 2.35, and on the 0.1 grid an output of 17.96 dB becomes 18.0.
        EXPECT_NEAR (getParam (p, row.id), row.expected, 1.0e-5f) << row.id << " " << row.requested;
    }

    // Discrete parameters snap to their nearest step.
    auto* mode = p.apvts.getParameter ("MODE");
    // With two steps the midpoint decides: 0.7 lands on B and 0.3 on A.
    mode->setValueNotifyingHost (0.7f);
    EXPECT_FLOAT_EQ (getParam (p, "MODE"), 1.0f);
    mode->setValueNotifyingHost (0.3f);
    EXPECT_FLOAT_EQ (getParam (p, "MODE"), 0.0f);

    auto* sideChain = p.apvts.getParameter ("SIDE_CHAIN");
    // The switch's 0.8 lies above half, so it reads as on.
    sideChain->setValueNotifyingHost (0.8f);
    EXPECT_FLOAT_EQ (getParam (p, "SIDE_CHAIN"), 1.0f);
}
