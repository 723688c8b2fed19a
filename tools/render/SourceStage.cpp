// Opening an input file or the demo for a render, and the refusals of the source stage.
#include "SourceStage.h"

#include "DemoProgram.h"
#include "RenderOptions.h"

namespace tq4r::render
{
namespace
{
/** A decoder's refusal, in the renderer's words: the file's name, the fault, and what to do. */
RenderError refusal (const juce::String& name, const input::InputError& e)
{
    // Only a fault the decoder marks salvageable gets the --salvage hint; any other reads as
    // plainly unreadable.
    if (e.salvageable)
        return RenderError (name + " is damaged: " + e.what() + " (--salvage renders what decodes)");

    return RenderError ("cannot read " + name + ": " + e.what());
}
} // namespace

OpenedInput openInputFile (const juce::File& file, bool salvage)
{
    const auto name = file.getFullPathName();

    // Folders are tested first: existsAsFile is false for a folder, which would otherwise be
    // reported as missing.
    if (file.isDirectory())
        throw RenderError ("the input " + name + " is a folder, not an audio file");

    if (! file.existsAsFile())
        throw RenderError ("the input file " + name + " does not exist");

    if (! file.hasReadAccess())
        throw RenderError ("cannot open the input file " + name);

    OpenedInput input;

    try
    {
        input.audio = std::make_shared<input::AudioInput> (file.createInputStream(), file.getFileExtension(),
                                                           salvage ? input::DamagePolicy::salvage : input::DamagePolicy::refuse);
    }
    catch (const input::InputError& e)
    {
        throw refusal (name, e);
    }

    const auto& audio = *input.audio;

    // Anything beyond stereo is refused here, before any rendering starts.
    if (audio.numChannels() > 2)
        throw RenderError (name + " has " + juce::String (audio.numChannels())
                           + " channels; the plug-in processes mono or stereo");

    // Reports a zero length as damage, quoting the first fault, when the decoder recorded any, and
    // as an empty file otherwise.
    if (audio.lengthInSamples() <= 0)
        throw RenderError (audio.damage().any() ? name + " is damaged: nothing of it decodes (" + audio.damage().faults.front() + ")"
                                                : name + " holds no audio");

    input.name = file.getFileName();
    input.source.sampleRate = audio.sampleRate();
    input.source.numChannels = audio.numChannels();
    input.source.lengthInSamples = audio.lengthInSamples();
    // The read ignores startSample, because the decoder carries on from where it stopped, matching
    // the source's rule that each read starts after the last. Both lambdas hold the decoder by
    // shared_ptr, keeping it alive in any copy of the source, and rethrow its errors as
    // RenderError.
    input.source.read = [audio = input.audio, name] (juce::AudioBuffer<float>& dest, int numSamples, juce::int64)
    {
        try
        {
            return audio->read (dest, numSamples);
        }
        catch (const input::InputError& e)
        {
            throw refusal (name, e);
        }
    };
    input.source.finish = [audio = input.audio, name]
    {
        try
        {
            audio->finish();
        }
        catch (const input::InputError& e)
        {
            throw refusal (name, e);
        }
    };
    return input;
}

OpenedInput openDemo()
{
    OpenedInput input;
    input.demo = std::make_shared<juce::AudioBuffer<float>> (synthesizeDemo (demoSampleRate));
    input.name = "built-in demo";
    input.source.sampleRate = demoSampleRate;
    input.source.numChannels = input.demo->getNumChannels();
    input.source.lengthInSamples = input.demo->getNumSamples();
    // Copies from the synthesised buffer at start for each channel dest has. So dest must have no
    // more channels than the demo, and start plus numSamples must stay within its length. It
    // always reports numSamples, and no finish is set for the demo.
    input.source.read = [demo = input.demo] (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 start)
    {
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.copyFrom (c, 0, *demo, c, (int) start, numSamples);

        return numSamples;
    };
    return input;
}
} // namespace tq4r::render
