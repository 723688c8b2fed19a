#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "Kernels/LevelMath.h"
#include "SafeStateReader.h"

#include <cmath>
#include <cstring>

namespace
{
float gainToDb (float gain) noexcept
{
    return juce::Decibels::gainToDecibels (gain, TQ4RAudioProcessor::levelFloorDb);
}

/** True if no sample of the buffer is NaN or infinite. Tests the exponent bits, so it stays a
    cheap vectorisable pass whatever the floating-point mode. */
bool isFinite (const juce::AudioBuffer<float>& buffer) noexcept
{
    juce::uint32 nonFinite = 0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* samples = buffer.getReadPointer (c);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            juce::uint32 bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            nonFinite |= (juce::uint32) ((bits & 0x7f800000u) == 0x7f800000u);
        }
    }

    return nonFinite == 0;
}

/** True if all n values are +0 or -0; one OR over the bits, which vectorises. */
bool allZero (const float* values, int n) noexcept
{
    juce::uint32 bits = 0;

    for (int i = 0; i < n; ++i)
    {
        juce::uint32 valueBits;
        std::memcpy (&valueBits, values + i, sizeof (valueBits));
        bits |= valueBits;
    }

    return (bits & 0x7fffffffu) == 0;
}

bool isPositiveZero (float value) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits == 0;
}

void silenceNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* samples = buffer.getWritePointer (c);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}
} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TQ4RAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    params.push_back (std::make_unique<juce::AudioParameterFloat> ("INPUT_GAIN", "Input Gain",
                                                                   juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.0f));
    params.push_back (std::make_unique<juce::AudioParameterFloat> ("COMPRESS_RATIO", "Compress",
                                                                   juce::NormalisableRange<float> (1.1f, 8.0f, 0.01f), 1.1f));
    params.push_back (std::make_unique<juce::AudioParameterBool> ("SIDE_CHAIN", "Side-Chain", false));
    params.push_back (std::make_unique<juce::AudioParameterChoice> ("MODE", "Mode", juce::StringArray { "A", "B" }, 0));
    params.push_back (std::make_unique<juce::AudioParameterFloat> ("OUTPUT_GAIN", "Output",
                                                                   juce::NormalisableRange<float> (0.0f, 18.0f, 0.1f), 0.0f));
    params.push_back (std::make_unique<juce::AudioParameterBool> ("AUTO_GAIN", "Auto Level", false));
    params.push_back (std::make_unique<juce::AudioParameterBool> ("INPUT_XFMR", "Input Xfmr", false));
    params.push_back (std::make_unique<juce::AudioParameterBool> ("OUTPUT_XFMR", "Output Xfmr", false));

    return { params.begin(), params.end() };
}

TQ4RAudioProcessor::TQ4RAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "TQ4R_PARAMS", createParameterLayout())
{
    // Cached once so the audio thread never looks a parameter up by name.
    inputGainParam = apvts.getRawParameterValue ("INPUT_GAIN");
    compressRatioParam = apvts.getRawParameterValue ("COMPRESS_RATIO");
    sideChainParam = apvts.getRawParameterValue ("SIDE_CHAIN");
    modeParam = apvts.getRawParameterValue ("MODE");
    outputGainParam = apvts.getRawParameterValue ("OUTPUT_GAIN");
    autoGainParam = apvts.getRawParameterValue ("AUTO_GAIN");
    inputXfmrParam = apvts.getRawParameterValue ("INPUT_XFMR");
    outputXfmrParam = apvts.getRawParameterValue ("OUTPUT_XFMR");
}

TQ4RAudioProcessor::~TQ4RAudioProcessor() = default;

//==============================================================================
const juce::String TQ4RAudioProcessor::getName() const { return "TQ4R"; }
bool TQ4RAudioProcessor::acceptsMidi() const { return false; }
bool TQ4RAudioProcessor::producesMidi() const { return false; }
bool TQ4RAudioProcessor::isMidiEffect() const { return false; }
double TQ4RAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TQ4RAudioProcessor::supportsDoublePrecisionProcessing() const { return false; }
void TQ4RAudioProcessor::releaseResources() {}
void TQ4RAudioProcessor::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) {}

int TQ4RAudioProcessor::getNumPrograms() { return 1; }
int TQ4RAudioProcessor::getCurrentProgram() { return 0; }
void TQ4RAudioProcessor::setCurrentProgram (int) {}
// The one program needs a name: the VST3 wrapper publishes it in a program list whose entries
// must be named, and the LV2 wrapper writes it as a preset that hosts list by its label.
const juce::String TQ4RAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void TQ4RAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TQ4RAudioProcessor::hasEditor() const { return true; }
juce::AudioProcessorEditor* TQ4RAudioProcessor::createEditor() { return new TQ4RAudioProcessorEditor (*this); }

//==============================================================================
float TQ4RAudioProcessor::timeConstantCoefficient (double timeMs, double rate) noexcept
{
    const double samples = (timeMs / 1000.0) * rate;
    return samples > 0.0 ? (float) (1.0 - std::exp (-1.0 / samples)) : 1.0f;
}

float TQ4RAudioProcessor::channelRms (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (channel < 0 || channel >= buffer.getNumChannels() || buffer.hasBeenCleared())
        return 0.0f;

    return LevelMath::rms (buffer.getReadPointer (channel), buffer.getNumSamples());
}

float TQ4RAudioProcessor::rmsToLevelDb (float rms) noexcept
{
    // An infinite sample (or a square beyond the float range) gives an infinite RMS; the meters
    // show the loudest level a float can state instead.
    return gainToDb (std::isinf (rms) ? std::numeric_limits<float>::max() : rms);
}

float TQ4RAudioProcessor::channelLevelDb (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    return rmsToLevelDb (channelRms (buffer, channel));
}

float TQ4RAudioProcessor::blockLevelDb (const juce::AudioBuffer<float>& buffer) noexcept
{
    return blockLevelDb (buffer, nullptr, 0);
}

float TQ4RAudioProcessor::blockLevelDb (const juce::AudioBuffer<float>& buffer, const float* knownRms, int numKnown) noexcept
{
    const int numChannels = buffer.getNumChannels();

    if (numChannels <= 0 || buffer.hasBeenCleared())
        return levelFloorDb;

    float sum = 0.0f;

    for (int c = 0; c < numChannels; ++c)
        sum += c < numKnown ? knownRms[c] : channelRms (buffer, c);

    // A NaN sample would read as silence (-60) and teach the automatic level a quiet block;
    // kept NaN, the block teaches nothing, as an infinite one does.
    if (std::isnan (sum))
        return sum;

    return gainToDb (sum / (float) numChannels);
}

//==============================================================================
void TQ4RAudioProcessor::prepareGainComputer() noexcept
{
    // One coefficient set shared by both detector filters; each keeps its own state.
    auto coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, sideChainHighPassHz);
    sideChainFilterL.coefficients = coefficients;
    sideChainFilterR.coefficients = coefficients;
    sideChainFilterL.reset();
    sideChainFilterR.reset();
    attackCoeffOf.forget();
    releaseCoeffOf.forget();

    envelopeDb = 0.0f;
    grMeterDb = 0.0f;
}

void TQ4RAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    prepareGainComputer();

    autoGainCoeff = samplesPerBlock < 1
                        ? 1.0f
                        : (float) (1.0 - std::exp (-((double) samplesPerBlock / sampleRate) / autoGainTimeConstantSeconds));

    avgInputLevelDb = levelFloorDb;
    avgOutputLevelDb = levelFloorDb;
    autoGainDb = 0.0f;

    const int numChannels = getTotalNumOutputChannels();
    inputStage.prepare (sampleRate, samplesPerBlock, numChannels);
    outputStage.prepare (sampleRate, samplesPerBlock, numChannels);

    // Start each crossfade at rest where its switch already is.
    for (auto [stage, param] : { std::pair { &inputStage, inputXfmrParam }, std::pair { &outputStage, outputXfmrParam } })
    {
        stage->enabled = param->load() > 0.5f;
        stage->wetMix.setCurrentAndTargetValue (stage->enabled ? 1.0f : 0.0f);
    }

    // Both stages always run, so the latency does not depend on the switches.
    setLatencySamples (inputStage.latencySamples + outputStage.latencySamples);
}

void TQ4RAudioProcessor::readBlockSettings() noexcept
{
    // A host can hand a parameter NaN; clamping would pass it on and leave the envelope NaN for
    // good, so such a value counts as the neutral setting for the block.
    const auto finiteOr = [] (float value, float fallback) noexcept { return std::isnan (value) ? fallback : value; };

    ratio = juce::jlimit (minRatio, maxRatio, finiteOr (compressRatioParam->load(), minRatio));
    sideChainOn = sideChainParam->load() > 0.5f;

    // The same as truncating to an integer and comparing with 1, without converting a value an
    // int cannot hold.
    const float mode = modeParam->load();
    modeB = mode >= 1.0f && mode < 2.0f ? 1 : 0;

    outputGainDb = juce::jlimit (0.0f, maxAutoGainDb, finiteOr (outputGainParam->load(), 0.0f));
    autoGainOn = autoGainParam->load() > 0.5f;
}

void TQ4RAudioProcessor::runGainComputer (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;

    // "A" slows down as the ratio rises, "B" speeds up.
    const float timeScale = juce::jlimit (0.0f, 1.0f, (ratio - minRatio) / (maxRatio - minRatio));
    const float attackMs = modeB == 1 ? 70.0f - 68.0f * timeScale : 20.0f + 120.0f * timeScale;
    const float releaseMs = modeB == 1 ? 100.0f - 70.0f * timeScale : 280.0f + 370.0f * timeScale;
    const auto coefficientOf = [this] (float timeMs) noexcept { return timeConstantCoefficient (timeMs, sampleRate); };
    const float attackCoeff = attackCoeffOf (attackMs, coefficientOf);
    const float releaseCoeff = releaseCoeffOf (releaseMs, coefficientOf);

    auto* left = buffer.getWritePointer (0);
    auto* right = stereo ? buffer.getWritePointer (1) : nullptr;

    // Tile by tile, one pass per step, so that the logarithm and the power of ten run over whole
    // arrays in vector registers and only the envelope's recursion stays a scalar loop.
    constexpr int tileSize = 256;
    float peaks[tileSize], levelsDb[tileSize], targetsDb[tileSize], envelopesDb[tileSize], gains[tileSize];

    for (int start = 0; start < numSamples; start += tileSize)
    {
        const int n = std::min (tileSize, numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : l;

        // Detector: the larger magnitude of the two sides, through the high-pass if it is on.
        if (sideChainOn)
        {
            for (int i = 0; i < n; ++i)
            {
                float dl = sideChainFilterL.processSample (l[i]);
                float dr = sideChainFilterR.processSample (r[i]);

                // A non-finite sample would stay in the filter's state for good.
                if (! std::isfinite (dl))
                {
                    sideChainFilterL.reset();
                    dl = 0.0f;
                }

                if (! std::isfinite (dr))
                {
                    sideChainFilterR.reset();
                    dr = 0.0f;
                }

                peaks[i] = std::max (std::abs (dl), std::abs (dr));
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
                peaks[i] = std::max (std::abs (l[i]), std::abs (r[i]));
        }

        // A silent detector asks for no reduction anywhere in the tile; with the envelope at rest
        // too, every gain is 10^0 = 1 and the tile stays as it is.
        if (allZero (peaks, n))
        {
            if (isPositiveZero (envelopeDb))
                continue;

            std::fill (targetsDb, targetsDb + n, 0.0f);
        }
        else
        {
            // The static law. Every operation runs on every lane and a select picks the result;
            // a peak that is not above 0 (or is NaN) asks for no reduction. An infinite peak has
            // no finite target: it yields NaN here, which the recursion reads as "hold".
            LevelMath::gainsToDecibels (peaks, levelsDb, n);

            for (int i = 0; i < n; ++i)
            {
                const float levelDb = std::max (levelFloorDb, levelsDb[i]);
                const float overDb = levelDb - thresholdDb;
                const float reducedDb = overDb / ratio - overDb;
                // Both comparisons on every lane (no short circuit), so that the loop vectorises.
                const bool reduces = (peaks[i] > 0.0f) & (levelDb > thresholdDb);
                targetsDb[i] = reduces ? reducedDb : 0.0f;
            }
        }

        // Ballistics: the one step that depends on the previous sample.
        float envelope = envelopeDb;

        for (int i = 0; i < n; ++i)
        {
            const float targetDb = std::isnan (targetsDb[i]) ? envelope : targetsDb[i];
            const float coeff = targetDb < envelope ? attackCoeff : releaseCoeff;
            envelope = (targetDb - envelope) * coeff + envelope;
            envelopesDb[i] = envelope;
        }

        envelopeDb = envelope;

        LevelMath::decibelsToGains (envelopesDb, gains, n);

        for (int i = 0; i < n; ++i)
            l[i] *= gains[i];

        if (right != nullptr)
            for (int i = 0; i < n; ++i)
                r[i] *= gains[i];
    }

    grMeterDb = juce::jlimit (maxGainReductionDb, 0.0f, envelopeDb);
}

void TQ4RAudioProcessor::updateAutomaticLevel (float preDb, float postDb) noexcept
{
    float targetDb = 0.0f;

    // Only blocks loud enough to be compressed teach the automatic level. An infinite level
    // (from infinite samples) would leave the averages infinite for good, so such a block
    // teaches nothing and the make-up holds.
    if (! std::isfinite (preDb) || ! std::isfinite (postDb))
        return;

    if (preDb > thresholdDb)
    {
        avgInputLevelDb = (preDb - avgInputLevelDb) * autoGainCoeff + avgInputLevelDb;
        avgOutputLevelDb = (postDb - avgOutputLevelDb) * autoGainCoeff + avgOutputLevelDb;
        targetDb = juce::jlimit (-maxAutoGainDb, maxAutoGainDb, avgInputLevelDb - avgOutputLevelDb);
    }

    autoGainDb = (targetDb - autoGainDb) * autoGainCoeff + autoGainDb;
}

void TQ4RAudioProcessor::runStage (TransformerStage& stage, const std::atomic<float>* switchParam,
                                   juce::AudioBuffer<float>& buffer, std::atomic<float>& publishedSaturation) noexcept
{
    stage.enabled = switchParam->load() > 0.5f;
    stage.wetMix.setTargetValue (stage.enabled ? 1.0f : 0.0f);

    // The stage's biquads, DC blocker and oversampler (whose fractional delay is an IIR) keep a
    // NaN or infinity for good. Output that is not finite from finite input can only come from
    // such leftovers: return the stage to silence and drop what it already let through.
    const bool inputFinite = isFinite (buffer);
    stage.process (buffer);

    if (inputFinite && ! isFinite (buffer))
    {
        stage.reset();
        silenceNonFinite (buffer);
    }

    publishedSaturation.exchange (stage.saturationLevel.load());
}

int TQ4RAudioProcessor::publishLevels (const juce::AudioBuffer<float>& buffer, std::atomic<float>& leftDb,
                                       std::atomic<float>& rightDb, float* measuredRms) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numMeasured = std::min (numChannels, 2);

    for (int c = 0; c < numMeasured; ++c)
        measuredRms[c] = channelRms (buffer, c);

    if (numChannels > 0)
        leftDb.exchange (rmsToLevelDb (measuredRms[0]));

    rightDb.exchange (numChannels >= 2 ? rmsToLevelDb (measuredRms[1]) : leftDb.load());
    return numMeasured;
}

void TQ4RAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    const auto gainOf = [] (float decibels) noexcept { return juce::Decibels::decibelsToGain (decibels); };
    const float inputGain = inputGainOf (inputGainParam->load(), gainOf);

    if (numChannels > 0 && ! buffer.hasBeenCleared())
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), inputGain, numSamples);

    runStage (inputStage, inputXfmrParam, buffer, inputSaturationLevel);

    // The input meters' channels are the first of the block level's: measured once for both.
    float inputRms[2] {};
    const int numInputRms = publishLevels (buffer, inputLevelLeftDb, inputLevelRightDb, inputRms);

    readBlockSettings();

    if (numSamples > 0 && numChannels > 0)
    {
        const float preDb = blockLevelDb (buffer, inputRms, numInputRms);
        runGainComputer (buffer);
        const float postDb = blockLevelDb (buffer);

        updateAutomaticLevel (preDb, postDb);

        const float makeupGain = makeupGainOf (autoGainOn ? autoGainDb : outputGainDb, gainOf);

        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), makeupGain, numSamples);
    }

    gainReductionDb.exchange (grMeterDb);

    runStage (outputStage, outputXfmrParam, buffer, outputSaturationLevel);

    float outputRms[2] {};
    publishLevels (buffer, outputLevelLeftDb, outputLevelRightDb, outputRms);
}

//==============================================================================
void TQ4RAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TQ4RAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's getXmlFromBinary trusts the blob; SafeStateReader does not (see there).
    const auto xml = SafeStateReader::parse (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    // "nan" reads as NaN, which the parameters' ranges let through to the engine; a value that
    // is not a number counts as missing, so the parameter takes its default.
    for (auto* child : xml->getChildIterator())
        if (apvts.getParameter (child->getStringAttribute ("id")) != nullptr
            && child->hasAttribute ("value") && std::isnan (child->getDoubleAttribute ("value")))
            child->removeAttribute ("value");

    auto newState = juce::ValueTree::fromXml (*xml);

    if (! SafeStateReader::fitsWhenSaved (newState))
        return;

    // A parameter the blob does not mention keeps its current value. Left to itself, the
    // framework would append an empty child for it, and a later save would not carry the value
    // the user hears, so reopening that save would reset it.
    juce::StringArray missingIds;

    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! newState.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                missingIds.add (ranged->getParameterID());

    missingIds.sort (false);

    for (const auto& id : missingIds)
        newState.appendChild (juce::ValueTree ("PARAM", { { "id", id },
                                                          { "value", (double) apvts.getRawParameterValue (id)->load() } }),
                              nullptr);

    apvts.replaceState (newState);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TQ4RAudioProcessor();
}
