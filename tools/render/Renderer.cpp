#include "Renderer.h"

#include "RenderOptions.h"

#include <LoudnessMeter.h>

#include <cmath>

namespace tq4r::render
{
namespace
{
/** The bus layout a host gives the plug-in for a file of this many channels. The processor accepts
    every layout, so hosts that negotiate layouts run it mono-in, mono-out on a mono track; a host
    that only has stereo inserts feeds the mono signal to both inputs, which yields the same
    samples on either output, so the mono layout loses nothing and takes half the work. */
void configureBuses (TQ4RAudioProcessor& processor, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        throw RenderError ("the processor does not accept a " + set.getDescription() + " layout");
}

BlockMeters readMeters (const TQ4RAudioProcessor& p)
{
    return { { p.inputLevelLeftDb.load(), p.inputLevelRightDb.load(), p.outputLevelLeftDb.load(),
               p.outputLevelRightDb.load(), p.gainReductionDb.load(), p.inputSaturationLevel.load(),
               p.outputSaturationLevel.load() } };
}
} // namespace

RenderResult render (TQ4RAudioProcessor& processor, const RenderSource& source,
                     juce::AudioFormatWriter& writer, const RenderSettings& settings)
{
    const int numChannels = source.numChannels;
    const int blockSize = settings.blockSize;

    configureBuses (processor, numChannels);
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (source.sampleRate, blockSize);
    processor.prepareToPlay (source.sampleRate, blockSize);

    RenderResult result;
    result.latencySamples = processor.getLatencySamples();
    result.latencyCompensated = settings.compensateLatency;
    // To line the output up with the input, run latency extra samples of silence through and
    // drop as many from the start.
    const juce::int64 skip = settings.compensateLatency ? result.latencySamples : 0;
    juce::int64 sourceLength = source.lengthInSamples; // shortened if the source ends early
    result.blocks.reserve ((size_t) ((sourceLength + skip + blockSize - 1) / blockSize));

    // Sized for the whole source, so that measuring allocates nothing while the audio runs.
    analysis::LoudnessMeter inputMeter (numChannels, source.sampleRate, sourceLength),
                            outputMeter (numChannels, source.sampleRate, sourceLength);

    if (settings.keepOutputProfile)
        outputMeter.keepProfile();

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    const auto startTicks = juce::Time::getHighResolutionTicks();
    juce::int64 processTicks = 0;

    for (juce::int64 position = 0; position < sourceLength + skip;)
    {
        if (settings.shouldStop && settings.shouldStop())
            throw RenderError ("interrupted", RenderError::exitInterrupted);

        int numFromSource = (int) juce::jlimit<juce::int64> (0, blockSize, sourceLength - position);

        // A smaller last block, as hosts send at the end of a region; never more than prepared.
        buffer.setSize (numChannels, (int) std::min<juce::int64> (blockSize, sourceLength + skip - position), false, false, true);

        if (numFromSource > 0)
        {
            const int got = source.read (buffer, numFromSource, position);

            if (got < numFromSource)
            {
                sourceLength = position + got;
                numFromSource = got;

                if (position >= sourceLength + skip)
                    break;

                buffer.setSize (numChannels, (int) std::min<juce::int64> (blockSize, sourceLength + skip - position), true, false, true);
            }

            result.input.add (buffer, 0, numFromSource);
            inputMeter.add (buffer, 0, numFromSource);
        }

        const int numSamples = buffer.getNumSamples();

        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c, numFromSource), numSamples - numFromSource);

        const auto before = juce::Time::getHighResolutionTicks();
        processor.processBlock (buffer, midi);
        processTicks += juce::Time::getHighResolutionTicks() - before;

        result.blocks.push_back (readMeters (processor));

        const int firstKept = (int) juce::jlimit<juce::int64> (0, numSamples, skip - position);

        if (firstKept < numSamples)
        {
            if (! writer.writeFromAudioSampleBuffer (buffer, firstKept, numSamples - firstKept))
                throw RenderError ("writing the output failed (disk full?)");

            result.output.add (buffer, firstKept, numSamples - firstKept);
            outputMeter.add (buffer, firstKept, numSamples - firstKept);
        }

        position += numSamples;

        if (settings.progress)
            settings.progress ((double) position / (double) (sourceLength + skip));
    }

    if (source.finish)
        source.finish();

    result.audioSeconds = (double) sourceLength / source.sampleRate;

    processor.releaseResources();
    result.inputLoudness = inputMeter.figures();
    result.outputLoudness = outputMeter.figures();
    result.outputProfile = outputMeter.takeProfile();

    result.wallSeconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    result.processSeconds = juce::Time::highResolutionTicksToSeconds (processTicks);
    return result;
}
} // namespace tq4r::render
