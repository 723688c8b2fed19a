// The transformer stage's driver: host blocks cut into prepared-size chunks, the dry path's
// delay, the crossfade and the meter around the model's kernels, and which build of them runs.
#include "TransformerStage.h"

#include <cmath>
#include <cstring>

namespace
{
TransformerStage::BiquadCoeffs toBiquadCoeffs (const juce::dsp::IIR::Coefficients<double>& design) noexcept
{
    // The framework stores {b0, b1, b2, a1, a2} already divided by a0.
    const auto* c = design.coefficients.begin();
    return { c[0], c[1], c[2], c[3], c[4] };
}
} // namespace

TransformerStage::TransformerStage (const TransformerConfig& config) noexcept
    : referenceLevelDb (config.referenceLevelDb),
      calibrationFreqHz (config.calibrationFreqHz),
      drive (config.drive),
      shelfFreqHz (config.shelfFreqHz),
      shelfGainDb (config.shelfGainDb),
      shelfQ (config.shelfQ),
      bumpFreqHz (config.bumpFreqHz),
      bumpGainDb (config.bumpGainDb),
      bumpQ (config.bumpQ),
      lowpassFreqHz (config.lowpassFreqHz),
      lowpassQ (config.lowpassQ),
      dcBlockFreqHz (config.dcBlockFreqHz),
      mixRampMs (config.mixRampMs),
      saturationRangeDb (config.saturationRangeDb)
{
}

TransformerStage::~TransformerStage() = default;

juce::dsp::AudioBlock<float> TransformerStage::oversampledChannels (juce::dsp::AudioBlock<float> block, int numUsed) noexcept
{
    // The oversampler hands back every channel it was built for, whatever it was given; the
    // channels it was not given hold stale samples, and running them would disturb the filter
    // state of channels that are absent from this block.
    return block.getSubsetChannelBlock (0, std::min (block.getNumChannels(), (size_t) numUsed));
}

juce::dsp::AudioBlock<float> TransformerStage::upsample (juce::dsp::AudioBlock<float>& block) noexcept
{
    return frameworkOversampling != nullptr ? frameworkOversampling->processSamplesUp (block)
                                            : oversampling->processSamplesUp (block);
}

void TransformerStage::downsample (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (frameworkOversampling != nullptr)
        frameworkOversampling->processSamplesDown (block);
    else
        oversampling->processSamplesDown (block);
}

double TransformerStage::clampFrequency (double frequencyHz) const noexcept
{
    const double oversampledRate = oversamplingFactor * sampleRate;
    return frequencyHz < 10.0 ? 10.0 : std::min (frequencyHz, 0.45 * oversampledRate);
}

void TransformerStage::prepare (double newSampleRate, int blockSize, int numChannelsToPrepare)
{
    sampleRate = newSampleRate;
    meterReleaseSamples = -1; // the release depends on the rate
    maxBlockSize = std::max (1, blockSize);
    numChannels = std::max (1, numChannelsToPrepare);

    // Two 2x half-band stages at maximum quality, with integer latency so the dry path can be
    // matched by a plain delay line: the framework's oversampler, computed by our own.
    auto newOversampling = std::make_unique<HalfBandOversampler> ((size_t) numChannels);
    oversampling = std::move (newOversampling);
    oversampling->initProcessing ((size_t) maxBlockSize);

    frameworkOversampling.reset();

    if (useFrameworkOversampler)
    {
        frameworkOversampling = std::make_unique<juce::dsp::Oversampling<float>> (
            (size_t) numChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
        frameworkOversampling->initProcessing ((size_t) maxBlockSize);
    }

    latencySamples = (int) std::lround (oversampling->getLatencyInSamples());

    // The oversampler's latency is half the sum of its half-band filters' orders, each scaled to
    // the host rate, plus a fractional delay of at most two samples; so no filter's memory spans
    // more than four times it, and eight times it (with room for the fractional delay's short
    // line) bounds the whole up chain, and the down chain with that line.
    oversamplerMemorySamples = 8 * (juce::int64) std::ceil (oversampling->getLatencyInSamples()) + 32;

    const double oversampledRate = oversamplingFactor * sampleRate;
    using Coeffs = juce::dsp::IIR::Coefficients<double>;
    const double shelfGain = juce::Decibels::decibelsToGain ((double) shelfGainDb);

    preShelf = toBiquadCoeffs (*Coeffs::makeLowShelf (oversampledRate, clampFrequency (shelfFreqHz), shelfQ, shelfGain));
    postShelf = toBiquadCoeffs (*Coeffs::makeLowShelf (oversampledRate, clampFrequency (shelfFreqHz), shelfQ, 1.0 / shelfGain));
    bump = toBiquadCoeffs (*Coeffs::makePeakFilter (oversampledRate, clampFrequency (bumpFreqHz), bumpQ,
                                                    juce::Decibels::decibelsToGain ((double) bumpGainDb)));
    lowpass = toBiquadCoeffs (*Coeffs::makeLowPass (oversampledRate, clampFrequency (lowpassFreqHz), lowpassQ));

    dcCoeff = std::exp (-juce::MathConstants<double>::twoPi * dcBlockFreqHz / oversampledRate);

    // The saturator is A/d * tanh (d * s / A): unity for small signals, argument d at the peak
    // of a sine at the reference level.
    const double referencePeak = juce::MathConstants<double>::sqrt2 * juce::Decibels::decibelsToGain ((double) referenceLevelDb);
    const double d = std::max ((double) drive, 0.001);
    preGain = d / referencePeak;
    postGain = referencePeak / d;

    dryDelay.setSize (numChannels, std::max (1, latencySamples));
    dryBlock.setSize (numChannels, maxBlockSize);
    rampGains.assign ((size_t) maxBlockSize, 0.0f);

    wetMix.reset (sampleRate, mixRampMs / 1000.0);

    makeupGain = 1.0f;
    reset();
    measureMakeupGain();
    reset();
}

void TransformerStage::reset() noexcept
{
    if (oversampling != nullptr)
        oversampling->reset();

    if (frameworkOversampling != nullptr)
        frameworkOversampling->reset();

    channels.assign ((size_t) numChannels, ChannelDsp {});

    for (auto& channel : channels)
    {
        channel.preShelf.c = preShelf;
        channel.postShelf.c = postShelf;
        channel.bump.c = bump;
        channel.lowpass.c = lowpass;
    }

    dryDelay.clear();
    dryDelayPos = 0;

    blockPeak = 0.0;
    saturationSmoothed = 0.0;
    saturationLevel.exchange (0.0f);

    // Everything above now holds zeros, which is all the silence tracking has to prove.
    silentInputSamples = oversamplerMemorySamples;
    silentModelSamples = oversamplerMemorySamples;
    lastOversampledOutputZero = true;
    resting = false;

    wetMix.setCurrentAndTargetValue (enabled ? 1.0f : 0.0f);
}

void TransformerStage::measureMakeupGain()
{
    const int totalSamples = (int) (0.6 * sampleRate);
    const int settleSamples = (int) (0.25 * sampleRate);

    if (totalSamples <= 0)
        return;

    juce::AudioBuffer<float> tone (1, maxBlockSize);

    const double amplitude = juce::MathConstants<double>::sqrt2 * juce::Decibels::decibelsToGain ((double) referenceLevelDb);
    const double frequencyHz = std::min (0.45 * sampleRate, (double) calibrationFreqHz);
    const double phaseStep = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    double phase = 0.0;
    double inputEnergy = 0.0;
    double outputEnergy = 0.0;

    for (int pos = 0; pos < totalSamples; pos += maxBlockSize)
    {
        const int n = std::min (totalSamples - pos, maxBlockSize);
        auto* samples = tone.getWritePointer (0);

        for (int i = 0; i < n; ++i)
        {
            samples[i] = (float) (amplitude * std::sin (phase));
            phase += phaseStep;
        }

        const bool counts = pos >= settleSamples;

        if (counts)
            for (int i = 0; i < n; ++i)
                inputEnergy += (double) samples[i] * (double) samples[i];

        juce::dsp::AudioBlock<float> block (tone.getArrayOfWritePointers(), 1, 0, (size_t) n);
        auto oversampled = oversampledChannels (upsample (block), 1);
        processOversampled (oversampled);
        downsample (block);

        if (counts)
            for (int i = 0; i < n; ++i)
                outputEnergy += (double) samples[i] * (double) samples[i];
    }

    if (inputEnergy > 0.0 && outputEnergy > 0.0)
        makeupGain = (float) juce::jlimit (0.25, 4.0, std::sqrt (inputEnergy / outputEnergy));
}

void TransformerStage::processOversampled (juce::dsp::AudioBlock<float>& block) noexcept
{
    // Picked on every call, not once at prepare time, so that tests and benchmarks can switch
    // builds on a prepared stage.
    if (allowWideInstructions && wideInstructionsAvailable())
        TransformerModel::runWide (channels.data(), channels.size(), block, dcCoeff, preGain, postGain, blockPeak);
    else
        TransformerModel::runBaseline (channels.data(), channels.size(), block, dcCoeff, preGain, postGain, blockPeak);

    flushNegligibleState (std::min (channels.size(), block.getNumChannels()));
}

void TransformerStage::flushNegligibleState (size_t numUsed) noexcept
{
    // Left to ring down in silence, the filters do not reach zero: at the bottom of the double
    // range, where the denormal flush rounds some terms away and not others, the bump and the
    // low-pass can settle into a small limit cycle (around 1e-306) for good. State this small
    // cannot reach the audio, whose smallest step is a float's (1.2e-38, and the stage flushes
    // float denormals too), so a channel whose every state value is below 1e-42 is set to zero:
    // the filters then come to rest, and silence can be recognised as such.
    constexpr double negligible = 1.0e-42;

    for (size_t c = 0; c < numUsed; ++c)
    {
        auto& dsp = channels[c];
        bool allNegligible = true; // and none NaN

        for (const double value : { dsp.preShelf.s1, dsp.preShelf.s2, dsp.postShelf.s1, dsp.postShelf.s2,
                                    dsp.bump.s1, dsp.bump.s2, dsp.lowpass.s1, dsp.lowpass.s2,
                                    dsp.dcPrevIn, dsp.dcPrevOut })
            allNegligible = allNegligible && std::abs (value) < negligible;

        if (allNegligible)
        {
            for (auto* biquad : { &dsp.preShelf, &dsp.postShelf, &dsp.bump, &dsp.lowpass })
                biquad->s1 = biquad->s2 = 0.0;

            dsp.dcPrevIn = dsp.dcPrevOut = 0.0;
        }
    }
}

void TransformerStage::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (oversampling == nullptr)
        return;

    const int n = std::min (numChannels, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    blockPeak = 0.0;

    const bool inputSilent = isSilent (buffer, n, numSamples);
    const bool modelWasSilent = modelStateIsSilent();

    // Silent input into a stage whose every piece of signal state is zero comes out as zeros,
    // whatever the switch: the full path would compute exactly the block it was given. The
    // crossfade must be at rest, as its ramp counts host samples.
    resting = allowResting && inputSilent && n == numChannels && ! wetMix.isSmoothing() && modelWasSilent
              && silentInputSamples >= oversamplerMemorySamples && silentModelSamples >= oversamplerMemorySamples
              && lastOversampledOutputZero;

    if (resting)
        rest (numSamples, n);
    else
        for (int pos = 0; pos < numSamples; pos += maxBlockSize)
            processChunk (buffer, pos, std::min (numSamples - pos, maxBlockSize), n);

    trackSilence (inputSilent, modelWasSilent, numSamples, n);
    updateSaturationMeter (numSamples);
}

bool TransformerStage::isSilent (const juce::AudioBuffer<float>& buffer, int numChannelsToCheck, int numSamples) noexcept
{
    // Bit patterns, not values: only +0 counts, so that a skipped block is the same bits as a
    // processed one. One OR over the block vectorises.
    juce::uint32 bits = 0;

    for (int c = 0; c < numChannelsToCheck; ++c)
    {
        const float* samples = buffer.getReadPointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            juce::uint32 sampleBits;
            std::memcpy (&sampleBits, samples + i, sizeof (sampleBits));
            bits |= sampleBits;
        }
    }

    return bits == 0;
}

bool TransformerStage::modelStateIsSilent() const noexcept
{
    for (const auto& dsp : channels)
        for (const double value : { dsp.preShelf.s1, dsp.preShelf.s2, dsp.postShelf.s1, dsp.postShelf.s2,
                                    dsp.bump.s1, dsp.bump.s2, dsp.lowpass.s1, dsp.lowpass.s2,
                                    dsp.dcPrevIn, dsp.dcPrevOut })
            if (std::fpclassify (value) != FP_ZERO)
                return false;

    return true;
}

void TransformerStage::rest (int numSamples, int numChannelsToProcess) noexcept
{
    // The block already holds the zeros the full path would write. Of the state, only the dry
    // line's position moves; its contents, and the oversampler's, stay zero.
    if (latencySamples > 0 && numChannelsToProcess > 0)
        dryDelayPos = (int) (((juce::int64) dryDelayPos + numSamples) % dryDelay.getNumSamples());
}

void TransformerStage::trackSilence (bool inputSilent, bool modelWasSilent, int numSamples, int numChannelsToProcess) noexcept
{
    // A block with fewer channels leaves the others' state unseen, so it proves nothing.
    if (! inputSilent || numChannelsToProcess != numChannels)
    {
        silentInputSamples = 0;
        silentModelSamples = 0;
        return;
    }

    // With the up chain flushed before the call and the model's state zero, the model had only
    // zeros to work on and gave only zeros, and its state is still zero.
    const bool modelGaveZeros = modelWasSilent && silentInputSamples >= oversamplerMemorySamples;
    constexpr juce::int64 enough = juce::int64 (1) << 40;
    silentModelSamples = modelGaveZeros ? std::min (silentModelSamples + numSamples, enough) : 0;
    silentInputSamples = std::min (silentInputSamples + numSamples, enough);
}

void TransformerStage::updateSaturationMeter (int numHostSamples) noexcept
{
    double v = 0.0;

    if (enabled)
    {
        const double x = blockPeak * preGain;

        if (x > 1.0e-6)
            v = juce::jlimit (0.0, 1.0, -20.0 * std::log10 (TransformerModel::fastTanh (x) / x) / std::max ((double) saturationRangeDb, 0.01));
    }

    // The release over this call's length; hosts mostly repeat one block size, so it is worked
    // out again only when the length changes.
    if (numHostSamples != meterReleaseSamples)
    {
        meterReleaseSamples = numHostSamples;
        meterReleaseFactor = std::exp (-(numHostSamples / sampleRate) / 0.2);
    }

    if (v >= saturationSmoothed)
        saturationSmoothed = v;
    else
        saturationSmoothed = v + (saturationSmoothed - v) * meterReleaseFactor;

    saturationLevel.exchange ((float) saturationSmoothed);
}

void TransformerStage::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannelsToProcess) noexcept
{
    // Dry capture: the dry path is the input delayed by exactly the oversampler's latency.
    const int delayLength = dryDelay.getNumSamples();
    int w = dryDelayPos;

    for (int c = 0; c < numChannelsToProcess; ++c)
    {
        const auto* in = buffer.getReadPointer (c, startSample);
        auto* dry = dryBlock.getWritePointer (c);

        if (latencySamples <= 0)
        {
            juce::FloatVectorOperations::copy (dry, in, numSamples);
            continue;
        }

        // The circular delay in at most two straight runs: read the delayed samples out, write
        // the new ones in, wrapping at the end of the line.
        auto* line = dryDelay.getWritePointer (c);
        w = dryDelayPos;

        for (int j = 0; j < numSamples;)
        {
            const int run = std::min (numSamples - j, delayLength - w);
            juce::FloatVectorOperations::copy (dry + j, line + w, run);
            juce::FloatVectorOperations::copy (line + w, in + j, run);
            j += run;
            w += run;

            if (w == delayLength)
                w = 0;
        }
    }

    if (latencySamples > 0 && numChannelsToProcess > 0)
        dryDelayPos = w;

    if (numChannelsToProcess > 0)
    {
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) numChannelsToProcess,
                                            (size_t) startSample, (size_t) numSamples);
        auto oversampled = oversampledChannels (upsample (block), numChannelsToProcess);
        processOversampled (oversampled);
        downsample (block);

        // The oversampler's fractional delay (a first-order allpass) keeps its last output as
        // state; the silence tracking needs to know that it is zero.
        bool lastZero = true;

        for (int c = 0; c < numChannelsToProcess; ++c)
            lastZero = lastZero && std::fpclassify (buffer.getSample (c, startSample + numSamples - 1)) == FP_ZERO;

        lastOversampledOutputZero = lastZero;
    }

    // Mix. The ramp advances once per chunk, whatever the channel count, so its length is
    // counted in host samples.
    if (wetMix.isSmoothing())
    {
        for (int j = 0; j < numSamples; ++j)
            rampGains[(size_t) j] = wetMix.getNextValue();

        for (int c = 0; c < numChannelsToProcess; ++c)
        {
            auto* out = buffer.getWritePointer (c, startSample);
            const auto* dry = dryBlock.getReadPointer (c);

            for (int j = 0; j < numSamples; ++j)
            {
                const float g = rampGains[(size_t) j];
                out[j] = g * (out[j] * makeupGain) + (1.0f - g) * dry[j];
            }
        }
    }
    else if (wetMix.getTargetValue() >= 0.5f)
    {
        for (int c = 0; c < numChannelsToProcess; ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c, startSample), makeupGain, numSamples);
    }
    else
    {
        for (int c = 0; c < numChannelsToProcess; ++c)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (c, startSample), dryBlock.getReadPointer (c), numSamples);
    }
}
