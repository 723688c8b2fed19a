#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "VerticalMeter.h"

class TQ4RAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TQ4RAudioProcessorEditor (TQ4RAudioProcessor& p);
    ~TQ4RAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    TQ4RAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TQ4RAudioProcessorEditor)
};
