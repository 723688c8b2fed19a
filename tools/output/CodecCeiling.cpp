// The decoded true-peak check of lossy outputs.
#include "CodecCeiling.h"

#include <AudioInput.h>
#include <TruePeakDetector.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tq4r::output
{
namespace
{
// Below the ceiling by this much on a second pass: a codec's overshoot moves a little with the
// level it is given, so aiming exactly at the ceiling would often need a third encode.
constexpr double retryMarginDb = 0.05;
} // namespace

double decodedTruePeakDbtp (const juce::File& file, const juce::String& extensionWithDot)
{
    try
    {
        input::AudioInput decoded (file.createInputStream(), extensionWithDot, input::DamagePolicy::refuse);
        constexpr int blockSize = 4096;
        analysis::TruePeakDetector detector (decoded.numChannels(), decoded.sampleRate(), blockSize);
        juce::AudioBuffer<float> buffer (decoded.numChannels(), blockSize);

        for (;;)
        {
            const int got = decoded.read (buffer, blockSize);

            if (got <= 0)
                break;

            detector.process (buffer.getArrayOfReadPointers(), got);
        }

        decoded.finish();
        detector.flush();
        const auto peak = detector.peak();
        return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -std::numeric_limits<double>::infinity();
    }
    catch (const input::InputError& e)
    {
        throw std::runtime_error (std::string ("the encoded output does not decode: ") + e.what());
    }
}

CeilingOutcome holdDecodedCeiling (double ceilingDbtp, const std::function<void (double)>& encode,
                                   const std::function<double()>& measure, int maxEncodes)
{
    CeilingOutcome outcome;

    for (;;)
    {
        encode (outcome.offsetDb);
        ++outcome.encodes;
        outcome.decodedTruePeakDbtp = measure();
        outcome.complies = ! (outcome.decodedTruePeakDbtp > ceilingDbtp);

        if (outcome.complies || outcome.encodes >= maxEncodes)
            return outcome;

        outcome.offsetDb -= outcome.decodedTruePeakDbtp - ceilingDbtp + retryMarginDb;
    }
}
} // namespace tq4r::output
