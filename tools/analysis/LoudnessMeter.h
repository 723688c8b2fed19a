// Loudness of a whole signal (EBU R128 / ITU-R BS.1770): the meter the renderer reports, delivers
// and checks by.
#pragma once

#include "KWeighting.h"
#include "LoudnessProfile.h"
#include "TruePeakDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace tq4r::analysis
{
/** Loudness figures of a whole signal, as EBU R128 / ITU-R BS.1770 define them. A figure the
    standard leaves undefined (silence, or too short a signal for a loudness range) is empty. */
struct LoudnessFigures
{
    std::optional<double> integratedLufs;
    std::optional<double> loudnessRangeLu;
    std::optional<double> truePeakDbtp;
    std::optional<double> maxMomentaryLufs;
    std::optional<double> maxShortTermLufs;

    /** The short-term loudness (3 s window) every 100 ms, the first value at 0.1 s; -inf where
        the window holds silence. */
    std::vector<float> shortTermLufs;
    static constexpr double shortTermStepSeconds = 0.1;

    /** The loudness range's lower and upper ends (the 10th and 95th percentile of the gated
        short-term values), for drawing it; empty when the range is. */
    std::optional<double> rangeLowLufs, rangeHighLufs;
};

/** Measures a signal as ITU-R BS.1770 and EBU Tech 3341 / 3342 define it: integrated loudness,
    loudness range, true peak and the momentary and short-term maxima, in one pass. It follows
    libebur128 step for step (the same filter design, the same 100 ms grid, blocks and gates),
    which the tests hold it to, but keeps one energy per 100 ms step so that every window is a sum
    of a few steps rather than of every sample again, and takes its true peak from a
    TruePeakDetector. A mono signal counts as one channel (weight 1), as the standard says, not as
    a dual-mono pair; beyond two channels the weights are those of the 5.1 order (L R C LFE Ls Rs).

    The constructor allocates (and throws std::runtime_error for an unusable channel count or
    rate); add() allocates nothing while the signal stays within expectedSamples. */
class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate, juce::int64 expectedSamples = 0);

    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    LoudnessFigures figures() const;

    /** From now on, also keeps the signal's profile, in blocks of about two thirds of a
        millisecond (longer where a very long signal would make it large: it stays under 128 MB).
        Allocates for the expected length; call before the first add(). */
    void keepProfile();

    /** The profile kept since keepProfile(), the last frames' peaks included; empty without it. */
    LoudnessProfile takeProfile();

private:
    void feed (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    void feedProfile (const float* const* channels, int numSamples) noexcept;
    void addPeaks (const float* framePeaks, int numFrames) noexcept;
    void takeReadings();

    int numChannels;
    juce::int64 samplesPerStep;     // 100 ms, rounded as the reference rounds it
    juce::int64 samplesIntoStep = 0;
    juce::int64 stepsTaken = 0;

    KWeighting weighting;
    TruePeakDetector truePeak;
    std::vector<double> channelWeights, channelSums;
    std::vector<const float*> channelPointers;

    // The weighted energy (a sum of squares) of the last 30 steps, the newest at recentIndex.
    static constexpr int stepsPerShortTermWindow = 30;
    std::array<double, stepsPerShortTermWindow> recentSteps {};
    int recentIndex = 0;

    std::vector<double> gatingBlocks; // mean energies of the 400 ms blocks above the absolute gate
    std::vector<double> rangeBlocks;  // and of the 3 s blocks, one a second
    std::vector<float> shortTerm;
    double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;

    juce::int64 expectedLength = 0;
    bool profiling = false;
    LoudnessProfile kept;
    int framesIntoBlock = 0;
    double blockEnergy = 0.0;
    juce::int64 peakFrames = 0; // interval peaks received so far (they lag the input)
    std::vector<double> blockSums;
    std::vector<const float*> blockPointers;
    std::vector<float> peakScratch;
};
} // namespace tq4r::analysis
