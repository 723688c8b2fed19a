#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <cstring>

#include "TransformerStage.h"

#include <atomic>

/** The plug-in's processor: parameters, saved state, the compressor and the two transformers. */
class TQ4RAudioProcessor : public juce::AudioProcessor
{
public:
    TQ4RAudioProcessor();
    ~TQ4RAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState apvts;

    // Published for the editor; written once per block by the audio thread.
    std::atomic<float> inputLevelLeftDb { -60.0f };
    std::atomic<float> inputLevelRightDb { -60.0f };
    std::atomic<float> outputLevelLeftDb { -60.0f };
    std::atomic<float> outputLevelRightDb { -60.0f };
    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> inputSaturationLevel { 0.0f };
    std::atomic<float> outputSaturationLevel { 0.0f };

    static constexpr float thresholdDb = -24.0f;
    static constexpr float minRatio = 1.1f;
    static constexpr float maxRatio = 8.0f;
    static constexpr float sideChainHighPassHz = 160.0f;
    static constexpr float levelFloorDb = -60.0f;
    static constexpr float maxGainReductionDb = -18.0f;
    static constexpr float maxAutoGainDb = 18.0f;
    static constexpr double autoGainTimeConstantSeconds = 0.3;

    /** One-pole coefficient 1 - exp (-1 / (ms * rate / 1000)), or 1 when that is not positive. */
    static float timeConstantCoefficient (double timeMs, double rate) noexcept;

    /** Block RMS of one channel (squares in float, summed in double); 0 for a channel that does
        not exist, no samples or a buffer flagged as clear. */
    static float channelRms (const juce::AudioBuffer<float>& buffer, int channel) noexcept;

    /** Block RMS of one channel in dBFS, never below -60. */
    static float channelLevelDb (const juce::AudioBuffer<float>& buffer, int channel) noexcept;

    /** Mean of the channels' block RMS in dBFS, never below -60. */
    static float blockLevelDb (const juce::AudioBuffer<float>& buffer) noexcept;

    /** The same, given the RMS of the first numKnown channels, already measured with channelRms. */
    static float blockLevelDb (const juce::AudioBuffer<float>& buffer, const float* knownRms, int numKnown) noexcept;

private:
    /** The last argument and result of a costly function of one setting. Most blocks repeat the
        settings of the block before, and then skip the call: a power or an exponential per
        block is a visible share of the bookkeeping when blocks are short. */
    struct LastResult
    {
        template <typename Function>
        float operator() (float argument, Function&& function) noexcept
        {
            if (! known || std::memcmp (&argument, &lastArgument, sizeof (float)) != 0)
            {
                lastArgument = argument;
                lastResult = function (argument);
                known = true;
            }

            return lastResult;
        }

        void forget() noexcept { known = false; }

        bool known = false;
        float lastArgument = 0.0f;
        float lastResult = 0.0f;
    };

    void prepareGainComputer() noexcept;
    void readBlockSettings() noexcept;
    void runGainComputer (juce::AudioBuffer<float>& buffer) noexcept;
    void updateAutomaticLevel (float preDb, float postDb) noexcept;
    void runStage (TransformerStage& stage, const std::atomic<float>* switchParam,
                   juce::AudioBuffer<float>& buffer, std::atomic<float>& publishedSaturation) noexcept;
    /** Publishes the levels of channels 0 and 1, and hands their RMS back (returns how many). */
    int publishLevels (const juce::AudioBuffer<float>& buffer, std::atomic<float>& leftDb,
                       std::atomic<float>& rightDb, float* measuredRms) noexcept;
    static float rmsToLevelDb (float rms) noexcept;

    std::atomic<float>* inputGainParam = nullptr;
    std::atomic<float>* compressRatioParam = nullptr;
    std::atomic<float>* sideChainParam = nullptr;
    std::atomic<float>* modeParam = nullptr;
    std::atomic<float>* outputGainParam = nullptr;
    std::atomic<float>* autoGainParam = nullptr;
    std::atomic<float>* inputXfmrParam = nullptr;
    std::atomic<float>* outputXfmrParam = nullptr;

    double sampleRate = 44100.0;
    float ratio = minRatio;
    int modeB = 0;
    bool sideChainOn = false;
    bool autoGainOn = false;
    float outputGainDb = 0.0f;
    float envelopeDb = 0.0f;
    float grMeterDb = 0.0f;
    juce::dsp::IIR::Filter<float> sideChainFilterL;
    juce::dsp::IIR::Filter<float> sideChainFilterR;
    float avgInputLevelDb = levelFloorDb;
    float avgOutputLevelDb = levelFloorDb;
    float autoGainDb = 0.0f;
    float autoGainCoeff = 0.0f;
    LastResult inputGainOf, makeupGainOf, attackCoeffOf, releaseCoeffOf;
    TransformerStage inputStage { TransformerConfig::input() };
    TransformerStage outputStage { TransformerConfig::output() };

    // Tests reach the engine's private state through this friend; nothing else does.
    friend struct TQ4RProcessorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TQ4RAudioProcessor)
};
