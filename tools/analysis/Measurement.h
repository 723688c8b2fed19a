// The plug-in's character, measured by running its processor on test signals.
#pragma once

#include "SignalAnalysis.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** The plug-in's character measured from its processor: static curve, timing, transformer
    responses, harmonics and aliasing. Every run builds and prepares a fresh TQ4RAudioProcessor,
    as a host does, with its parameters at their defaults (ratio 1.1, mode A, no side chain, no
    automatic level, 0 dB gains, transformers out) except for the settings named. Levels are
    the peak level of a sine, in dBFS (a full-scale sine reads 0 dBFS), because the compressor's
    detector and threshold work on peaks. */
namespace tq4r::analysis
{
struct ParameterValue
{
    const char* parameterId;
    float value; // in the parameter's own units
};

/** Feeds a mono signal to both channels of a freshly prepared processor, in blocks of blockSize,
    and returns channel 0 with the processor's latency removed (as long as the input). */
std::vector<float> runProcessor (double sampleRate, const std::vector<ParameterValue>& settings,
                                 const std::vector<float>& input, int blockSize = 512);

struct StaticCurve
{
    float ratio = 1.0f;
    std::vector<double> inputDbfs, outputDbfs;

    /** Least-squares slope of the points from -6 to 0 dBFS, in dB per dB. */
    double slopeNearFullScale() const;

    /** Largest |output - input| of the points below the threshold, in dB. */
    double deviationBelowThresholdDb() const;
};

/** Settled output level for a 1 kHz sine stepped through the levels (rising levels run
    fastest), one processor per ratio.
    The output level is its RMS plus 3.01 dB, the peak of a sine of that RMS. */
StaticCurve measureStaticCurve (double sampleRate, float ratio, const std::vector<double>& levelsDbfs);

struct TimingCurve
{
    int mode = 0; // 0 for "A", 1 for "B"
    float ratio = 1.0f;
    double stepStartS = 0.0, stepEndS = 0.0;
    std::vector<double> timeS, gainReductionDb; // thinned for the files and the figure
    double settledDb = 0.0;                     // the reduction the step settles at
    double attackMs = 0.0, releaseMs = 0.0;     // time to 63.2 % of the way, from every sample
};

constexpr double timingStepAboveThresholdDb = 24.0;

/** A constant-magnitude signal (a 1 kHz square wave, so the peak detector sees no ripple) at
    the threshold, stepped up by 24 dB for 2 s and back. */
TimingCurve measureTiming (double sampleRate, int mode, float ratio);

struct ResponseCurve
{
    juce::String stage; // "input", "output" or "both": which transformers are in
    std::vector<double> frequencyHz, gainDb;
    double bumpHz = 0.0, bumpDb = 0.0;   // the low-frequency peak
    double midrangeDeviationDb = 0.0;    // largest |gain| from 300 Hz to 5 kHz
};

/** Small-signal responses of the transformers, relative to both switched out, from impulse
    responses (an impulse of -40 dBFS, far below the threshold and the saturators' bend). */
std::vector<ResponseCurve> measureFrequencyResponses (double sampleRate);

struct HarmonicsPoint
{
    juce::String stage; // "input", "output", or "none" (the compressor alone)
    double levelDbfs = 0.0;
    HarmonicLevels harmonics; // harmonics 1 .. 9
};

constexpr int harmonicCount = 9;
constexpr double harmonicsToneHz = 1000.0;

/** The levels used for the harmonics: around the transformers' reference (a sine of -12 dBFS
    RMS, whose peak is -9 dBFS) up to full scale. */
std::vector<double> harmonicsLevelsDbfs();

HarmonicsPoint measureHarmonicsPoint (double sampleRate, const juce::String& stage, double levelDbfs);
std::vector<HarmonicsPoint> measureHarmonics (double sampleRate);

struct AliasingResult
{
    juce::String stage; // "both" or "none"
    double toneHz = 0.0, toneDbfs = 0.0;
    std::vector<double> frequencyHz, levelDbc; // peak-held over groups of bins, for files and figure
    Spur spur;                                 // the largest non-harmonic component
};

double aliasingToneHz (double sampleRate);
constexpr double aliasingToneDbfs = 0.0;

AliasingResult measureAliasing (double sampleRate, const juce::String& stage);

struct CharacterMeasurements
{
    double sampleRate = 48000.0;
    std::vector<StaticCurve> staticCurves;
    std::vector<TimingCurve> timing;
    std::vector<ResponseCurve> responses;
    std::vector<HarmonicsPoint> harmonics;
    std::vector<AliasingResult> aliasing;
};

const std::vector<float>& staticCurveRatios();
std::vector<double> staticCurveLevelsDbfs();

/** Everything above; progress (optional) gets a line as each part starts. */
CharacterMeasurements measureCharacter (double sampleRate, const std::function<void (const juce::String&)>& progress = {});

/** "A" or "B", as the panel names the timing modes. */
juce::String modeName (int mode);
} // namespace tq4r::analysis
