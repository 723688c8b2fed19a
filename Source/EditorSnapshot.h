#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class TQ4RAudioProcessor;

namespace juce
{
class AudioProcessorEditor;
}

/** Something done to the panel after its first tick and before it is rendered, such as pressing
    a knob so that its value bubble shows. */
using EditorSnapshotSetUp = std::function<void (juce::AudioProcessorEditor&)>;

/** Builds the panel offscreen for the processor's current parameters and published meter values
    (as the editor shows them after its first timer tick) and renders it at the given scale: 1 gives
    an 810 x 450 image, 2 a 1620 x 900 image drawn from the high-density art.
    Needs no display. Message thread only. */
juce::Image createEditorSnapshot (TQ4RAudioProcessor& processor, const EditorSnapshotSetUp& setUp = {},
                                  float scale = 1.0f);

/** Writes createEditorSnapshot() to a PNG file, replacing it; false if it cannot be written. */
bool writeEditorSnapshot (TQ4RAudioProcessor& processor, const juce::File& pngFile,
                          const EditorSnapshotSetUp& setUp = {}, float scale = 1.0f);
