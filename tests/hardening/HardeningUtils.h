#pragma once

#include <gtest/gtest.h>

#include "../TestUtils.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace hardening
{
inline const std::array<const char*, 8> parameterIds { "INPUT_GAIN", "COMPRESS_RATIO", "SIDE_CHAIN", "MODE",
                                                       "OUTPUT_GAIN", "AUTO_GAIN", "INPUT_XFMR", "OUTPUT_XFMR" };

inline juce::RangedAudioParameter& parameter (TQ4RAudioProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return *param;
}

using tq4r::test::getParam;
using tq4r::test::pumpMessages;
using tq4r::test::saveState;
using tq4r::test::setParam;

/** An editor opened and closed as a plug-in wrapper does it: the processor hears of the close
    before the editor goes (JUCE 8 keeps a plain pointer to its active editor, not a safe one). */
struct WrapperOwnedEditor
{
    explicit WrapperOwnedEditor (TQ4RAudioProcessor& processor)
        : p (processor), editor (processor.createEditorIfNeeded())
    {
    }

    ~WrapperOwnedEditor()
    {
        if (editor != nullptr)
            p.editorBeingDeleted (editor.get());
    }

    TQ4RAudioProcessor& p;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (WrapperOwnedEditor)
};

/** Describes the first published value that is not finite or lies outside its range, or "". */
inline std::string publishedValuesProblem (const TQ4RAudioProcessor& p)
{
    struct Row { const char* name; float value; float low; float high; };
    const float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        { "inputLevelLeftDb", p.inputLevelLeftDb.load(), -60.0f, inf },
        { "inputLevelRightDb", p.inputLevelRightDb.load(), -60.0f, inf },
        { "outputLevelLeftDb", p.outputLevelLeftDb.load(), -60.0f, inf },
        { "outputLevelRightDb", p.outputLevelRightDb.load(), -60.0f, inf },
        { "gainReductionDb", p.gainReductionDb.load(), -18.0f, 0.0f },
        { "inputSaturationLevel", p.inputSaturationLevel.load(), 0.0f, 1.0f },
        { "outputSaturationLevel", p.outputSaturationLevel.load(), 0.0f, 1.0f },
    };

    for (const auto& row : rows)
        if (! std::isfinite (row.value) || row.value < row.low || row.value > row.high)
            return std::string (row.name) + " = " + std::to_string (row.value);

    return {};
}

/** Describes the first parameter whose raw value is not finite or lies outside its range, or "". */
inline std::string parametersProblem (TQ4RAudioProcessor& p)
{
    for (const auto* id : parameterIds)
    {
        const auto& range = parameter (p, id).getNormalisableRange();
        const float v = getParam (p, id);

        if (! std::isfinite (v) || v < range.start || v > range.end)
            return std::string (id) + " = " + std::to_string (v);
    }

    return {};
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer, int start = 0, int num = -1)
{
    if (num < 0)
        num = buffer.getNumSamples() - start;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = start; i < start + num; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}
} // namespace hardening
