// A burst of NaN or infinite samples may disturb the output while it passes, but must not
// poison the plug-in: once the input is finite again the output comes back to what a plug-in
// that never saw the burst produces, within the latency plus a settling time, and the published
// values stay finite and in range throughout.
#include "HardeningUtils.h"

#include <limits>

using namespace hardening;

namespace
{
// A low rate keeps the table (192 cases, each preparing two processors) quick under sanitizers.
constexpr double sampleRate = 24000.0;
constexpr int blockSize = 128;

/** Settling time after the latency. The transformer stages restart their processed path from
    rest after a burst; their slowest part is the 5 Hz DC blocker (time constant 32 ms), and the
    gain computer's envelope, disturbed for the length of the burst, comes back with the attack
    time (70 ms at the ratio used here). 300 ms is four attack time constants. */
constexpr double settleSeconds = 0.3;

/** Largest difference against the undisturbed reference once settled: -60 dB of full scale.
    The automatic level is a slow average by design (two lags of 0.3 s per announced block); the
    blocks of the burst are missing from it, which leaves a make-up offset that fades with that
    time constant, not within the settling time. With it on, a further 0.5 dB is allowed. */
constexpr float tolerance = 1.0e-3f;
constexpr float autoLevelTolerance = 0.0593f; // 10^(0.5/20) - 1

struct Switches
{
    bool sideChain, modeB, autoGain, inputXfmr, outputXfmr;

    std::string describe() const
    {
        return std::string ("SIDE_CHAIN=") + (sideChain ? "on" : "off") + " MODE=" + (modeB ? "B" : "A")
               + " AUTO_GAIN=" + (autoGain ? "on" : "off") + " INPUT_XFMR=" + (inputXfmr ? "on" : "off")
               + " OUTPUT_XFMR=" + (outputXfmr ? "on" : "off");
    }
};

void configure (TQ4RAudioProcessor& p, const Switches& s)
{
    setParam (p, "INPUT_GAIN", 0.0f);
    setParam (p, "COMPRESS_RATIO", 4.0f);
    setParam (p, "OUTPUT_GAIN", 3.0f);
    setParam (p, "SIDE_CHAIN", s.sideChain ? 1.0f : 0.0f);
    setParam (p, "MODE", s.modeB ? 1.0f : 0.0f);
    setParam (p, "AUTO_GAIN", s.autoGain ? 1.0f : 0.0f);
    setParam (p, "INPUT_XFMR", s.inputXfmr ? 1.0f : 0.0f);
    setParam (p, "OUTPUT_XFMR", s.outputXfmr ? 1.0f : 0.0f);
    p.prepareToPlay (sampleRate, blockSize);
}

float sine (int channel, int i)
{
    const double hz = channel == 0 ? 220.0 : 330.0;
    return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate));
}

struct Outcome
{
    std::string failure;   // empty when the case holds
    double recoveredAfterMs = 0; // from the end of the burst until the output stays within tolerance
    float worstSettledDb = 0;    // largest level difference against the reference once settled
};

Outcome runBurst (float burstValue, bool bothChannels, const Switches& switches)
{
    TQ4RAudioProcessor disturbed, reference;
    configure (disturbed, switches);
    configure (reference, switches);

    const int latency = disturbed.getLatencySamples();
    const int burstStart = (int) (0.25 * sampleRate) + 50; // not on a block boundary
    const int burstLength = 150;                           // spans a block boundary
    const int burstEnd = burstStart + burstLength;
    const int settled = burstEnd + latency + (int) (settleSeconds * sampleRate);
    const int total = settled + (int) (0.1 * sampleRate);

    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    juce::MidiBuffer midi;
    Outcome outcome;
    int lastBadSample = burstEnd;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const int n = pos + i;
                const float clean = sine (c, n);
                const bool inBurst = n >= burstStart && n < burstEnd && (bothChannels || c == 0);
                a.setSample (c, i, inBurst ? burstValue : clean);
                b.setSample (c, i, clean);
            }

        disturbed.processBlock (a, midi);
        reference.processBlock (b, midi);

        if (auto problem = publishedValuesProblem (disturbed); ! problem.empty() && outcome.failure.empty())
            outcome.failure = "published " + problem + " at block starting " + std::to_string (pos);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const int n = pos + i;
                const float x = a.getSample (c, i);
                const float allowed = tolerance + (switches.autoGain ? autoLevelTolerance * std::abs (b.getSample (c, i)) : 0.0f);
                const bool bad = ! std::isfinite (x) || std::abs (x - b.getSample (c, i)) > allowed;

                if (bad && n >= burstEnd)
                    lastBadSample = std::max (lastBadSample, n);

                if (n >= settled && std::abs (b.getSample (c, i)) > 0.05f)
                    outcome.worstSettledDb = std::max (outcome.worstSettledDb,
                                                       std::abs (juce::Decibels::gainToDecibels (std::abs (x / b.getSample (c, i)), -100.0f)));

                if (bad && n >= settled && outcome.failure.empty())
                    outcome.failure = "output " + std::to_string (x) + " against " + std::to_string (b.getSample (c, i))
                                      + " on channel " + std::to_string (c) + ", "
                                      + std::to_string ((n - burstEnd) * 1000.0 / sampleRate) + " ms after the burst";
            }
    }

    if (auto problem = parametersProblem (disturbed); ! problem.empty() && outcome.failure.empty())
        outcome.failure = "parameter " + problem;

    outcome.recoveredAfterMs = (lastBadSample + 1 - burstEnd) * 1000.0 / sampleRate;
    return outcome;
}

/** Every burst value on one channel and on both, with each of the given switch settings (bits:
    SIDE_CHAIN, MODE, AUTO_GAIN, INPUT_XFMR, OUTPUT_XFMR). */
void checkBursts (const std::vector<int>& switchSettings)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct { const char* name; float value; } values[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() }, { "+Inf", inf }, { "-Inf", -inf }
    };

    double slowestMs = 0;
    float worstDb[2] = { 0, 0 };

    for (const auto& value : values)
        for (const bool bothChannels : { false, true })
            for (const int bits : switchSettings)
            {
                const Switches s { (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0 };
                const auto outcome = runBurst (value.value, bothChannels, s);

                EXPECT_TRUE (outcome.failure.empty())
                    << value.name << (bothChannels ? " on both channels, " : " on the left channel, ") << s.describe()
                    << ": " << outcome.failure;

                slowestMs = std::max (slowestMs, outcome.recoveredAfterMs);
                worstDb[s.autoGain ? 1 : 0] = std::max (worstDb[s.autoGain ? 1 : 0], outcome.worstSettledDb);
            }

    // Not a pass criterion (the tolerance above is); printed so the settling time can be judged.
    std::cout << "slowest recovery after the burst: " << slowestMs << " ms; largest difference once settled: "
              << worstDb[0] << " dB, with the automatic level " << worstDb[1] << " dB\n";
}
} // namespace

TEST (NonFiniteInput, BurstOnOneOrBothChannelsRecoversWithEverySwitchSetting)
{
    std::vector<int> all;

    for (int bits = 0; bits < 32; ++bits)
        all.push_back (bits);

    checkBursts (all);
}

// The same with every switch off and every switch on: a twentieth of the cost, for the
// sanitizer builds, where the table above takes too long.
TEST (NonFiniteInput, BurstRecoversWithAllSwitchesOffAndOn)
{
    checkBursts ({ 0, 31 });
}

TEST (NonFiniteInput, InfiniteBlockPublishesFiniteLevels)
{
    // An infinite sample makes the block's RMS infinite; the meters must still read a number.
    TQ4RAudioProcessor p;
    p.prepareToPlay (sampleRate, blockSize);

    for (const int channels : { 1, 2, 3 })
        for (const float v : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max() })
        {
            juce::AudioBuffer<float> buffer (channels, blockSize);
            juce::MidiBuffer midi;
            buffer.clear();

            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, 10, v);

            p.processBlock (buffer, midi);
            EXPECT_EQ (publishedValuesProblem (p), "") << channels << " channels, sample " << v;
        }
}
