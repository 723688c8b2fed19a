/*
 * Renders the plugin's editor offscreen: a fresh editor is built on the processor, given one timer
 * tick so its displays show the published values, passed through an optional set-up, then
 * snapshotted. The writer encodes that image as PNG and replaces the file.
 */
#include "EditorSnapshot.h"

#include "PluginEditor.h"

juce::Image createEditorSnapshot (TQ4RAudioProcessor& processor, const EditorSnapshotSetUp& setUp, float scale)
{
    TQ4RAudioProcessorEditor editor (processor);

    // One tick pulls the published values into the meters, LEDs and readouts.
    editor.timerCallback();

    if (setUp != nullptr)
        setUp (editor);

    return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
}

bool writeEditorSnapshot (TQ4RAudioProcessor& processor, const juce::File& pngFile, const EditorSnapshotSetUp& setUp,
                          float scale)
{
    const auto image = createEditorSnapshot (processor, setUp, scale);
    // Each failure returns before replaceWithData, so an existing file is left as it was.
    if (! image.isValid())
        return false;

    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return false;

    return pngFile.replaceWithData (png.getData(), png.getDataSize());
}
