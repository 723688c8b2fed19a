// The loudness meter: libebur128 fed in 100 ms steps, and the loudness range's ends for drawing.
#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tq4r::analysis
{
namespace
{
constexpr int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_S;

// The loudness range's gates and percentiles (EBU Tech 3342), used only to place its band in a
// picture; the range itself is the library's.
constexpr double rangeAbsoluteGateLufs = -70.0;
constexpr double rangeRelativeGateLu = -20.0;
constexpr double rangeLowPercentile = 0.10, rangeHighPercentile = 0.95;
constexpr int stepsPerRangeBlock = 10;   // the library takes a 3 s block every second
constexpr int stepsPerShortTermWindow = 30;

std::optional<double> defined (double value)
{
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}

void check (int error, const char* what)
{
    if (error != EBUR128_SUCCESS)
        throw std::runtime_error (std::string ("loudness measurement failed (") + what + ")");
}

double energyOf (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); }
double lufsOf (double energy) { return 10.0 * std::log10 (energy) - 0.691; }
} // namespace

void LoudnessMeter::StateDeleter::operator() (ebur128_state* s) const noexcept { ebur128_destroy (&s); }

LoudnessMeter::LoudnessMeter (int channels, double sampleRate)
    : state (ebur128_init ((unsigned int) channels, (unsigned long) std::lround (sampleRate), mode)),
      numChannels (channels),
      samplesPerStep ((std::lround (sampleRate) + 5) / 10)
{
    if (state == nullptr)
        throw std::runtime_error (("cannot measure the loudness of " + juce::String (channels) + " channels at "
                                   + juce::String (sampleRate) + " Hz").toStdString());

    // The library's default map weights channels as left, right, centre...; a lone channel is a
    // mono signal of weight 1, which that map gives it too, but say so rather than rely on it.
    if (channels == 1)
        check (ebur128_set_channel (state.get(), 0, EBUR128_CENTER), "channel map");
}

LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter (LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator= (LoudnessMeter&&) noexcept = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // Split the feed at every 100 ms boundary, so the short-term readings fall on a fixed grid
    // (the same one the library's loudness-range blocks use) whatever the block size.
    while (numSamples > 0)
    {
        const int n = (int) std::min<juce::int64> (numSamples, samplesPerStep - samplesIntoStep);
        feed (buffer, startSample, n);
        startSample += n;
        numSamples -= n;
        samplesIntoStep += n;

        if (samplesIntoStep == samplesPerStep)
        {
            takeReadings();
            samplesIntoStep = 0;
        }
    }
}

void LoudnessMeter::feed (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    interleaved.resize ((size_t) (numSamples * numChannels));

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* source = buffer.getReadPointer (c, startSample);

        for (int i = 0; i < numSamples; ++i)
        {
            // The library's filters would carry a NaN for ever; the renderer counts them separately.
            const float v = source[i];
            interleaved[(size_t) (i * numChannels + c)] = std::isfinite (v) ? v : 0.0f;
        }
    }

    check (ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) numSamples), "adding audio");
}

void LoudnessMeter::takeReadings()
{
    double momentary = -HUGE_VAL, shortTermValue = -HUGE_VAL;
    check (ebur128_loudness_momentary (state.get(), &momentary), "momentary");
    check (ebur128_loudness_shortterm (state.get(), &shortTermValue), "short-term");
    ++stepsTaken;

    // The maxima count only full windows: a window reaching back before the start is partly empty.
    if (stepsTaken >= 4)
        maxMomentary = std::max (maxMomentary, momentary);

    if (stepsTaken >= stepsPerShortTermWindow)
        maxShortTerm = std::max (maxShortTerm, shortTermValue);

    shortTerm.push_back ((float) shortTermValue);
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures f;
    double integrated = -HUGE_VAL;
    check (ebur128_loudness_global (state.get(), &integrated), "integrated");
    f.integratedLufs = defined (integrated);
    f.maxMomentaryLufs = defined (maxMomentary);
    f.maxShortTermLufs = defined (maxShortTerm);
    f.shortTermLufs = shortTerm;

    double truePeak = 0.0;

    for (int c = 0; c < numChannels; ++c)
    {
        double channelPeak = 0.0;
        check (ebur128_true_peak (state.get(), (unsigned int) c, &channelPeak), "true peak");
        truePeak = std::max (truePeak, channelPeak);
    }

    f.truePeakDbtp = defined (20.0 * std::log10 (truePeak));

    // The range's blocks: 3 s windows every second, gated as the library gates them.
    std::vector<double> blocks;

    for (size_t i = stepsPerShortTermWindow - 1; i < shortTerm.size(); i += stepsPerRangeBlock)
        if (shortTerm[i] > rangeAbsoluteGateLufs)
            blocks.push_back (energyOf (shortTerm[i]));

    if (blocks.empty() || ! f.integratedLufs.has_value())
        return f; // no range where nothing is loud enough to count

    double range = 0.0;
    check (ebur128_loudness_range (state.get(), &range), "loudness range");
    f.loudnessRangeLu = range;

    double sum = 0.0;

    for (double e : blocks)
        sum += e;

    const double relativeGate = energyOf (lufsOf (sum / (double) blocks.size()) + rangeRelativeGateLu);
    blocks.erase (std::remove_if (blocks.begin(), blocks.end(), [=] (double e) { return e < relativeGate; }), blocks.end());
    std::sort (blocks.begin(), blocks.end());

    auto percentile = [&] (double p) { return lufsOf (blocks[(size_t) ((double) (blocks.size() - 1) * p + 0.5)]); };
    f.rangeLowLufs = percentile (rangeLowPercentile);
    f.rangeHighLufs = percentile (rangeHighPercentile);
    return f;
}
} // namespace tq4r::analysis
