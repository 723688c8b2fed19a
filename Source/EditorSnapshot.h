#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TQ4RAudioProcessor;

/** Builds the panel offscreen for the processor's current parameters and published meter values
    (as the editor shows them after its first timer tick) and renders it at 1:1 scale.
    Needs no display. Message thread only. */
juce::Image createEditorSnapshot (TQ4RAudioProcessor& processor);

/** Writes createEditorSnapshot() to a PNG file, replacing it; false if it cannot be written. */
bool writeEditorSnapshot (TQ4RAudioProcessor& processor, const juce::File& pngFile);
