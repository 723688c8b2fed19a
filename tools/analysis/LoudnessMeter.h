// Loudness of a whole signal (EBU R128), measured with libebur128.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <memory>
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

/** Measures a signal with libebur128: integrated loudness, loudness range, true peak and the
    momentary and short-term maxima. A mono signal counts as one channel (weight 1), as the
    standard says, not as a dual-mono pair. Throws std::runtime_error where the library fails. */
class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();

    LoudnessMeter (LoudnessMeter&&) noexcept;
    LoudnessMeter& operator= (LoudnessMeter&&) noexcept;

    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    LoudnessFigures figures() const;

private:
    struct StateDeleter
    {
        void operator() (ebur128_state* state) const noexcept;
    };

    void feed (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    void takeReadings();

    std::unique_ptr<ebur128_state, StateDeleter> state;
    int numChannels;
    juce::int64 samplesPerStep;     // 100 ms, rounded as the library rounds it
    juce::int64 samplesIntoStep = 0;
    juce::int64 stepsTaken = 0;
    std::vector<float> interleaved;
    std::vector<float> shortTerm;
    double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;
};
} // namespace tq4r::analysis
