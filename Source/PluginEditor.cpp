#include "PluginEditor.h"

TQ4RAudioProcessorEditor::TQ4RAudioProcessorEditor (TQ4RAudioProcessor& p)
    : AudioProcessorEditor (p), audioProcessor (p)
{
    setSize (810, 450);
}

TQ4RAudioProcessorEditor::~TQ4RAudioProcessorEditor() = default;

void TQ4RAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0a1a1f));
}

void TQ4RAudioProcessorEditor::resized() {}
