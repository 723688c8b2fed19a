// The interface every input decoder has: front-to-back decoding that says what it found wrong.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tq4r::input
{
/** Thrown when a file cannot be decoded at all, or is refused; what() is one line, without the
    file's name (the caller knows it). */
struct InputError : std::runtime_error
{
    explicit InputError (const juce::String& message, bool damage = false)
        : std::runtime_error (message.toStdString()), salvageable (damage) {}

    /** Damage found in a file that does decode in part (as opposed to a file that is no audio of
        its format at all): what decodes could be kept. */
    bool salvageable;
};

/** Whether two rates differ at all: a plain != on doubles, said without the comparison that
    compilers warn about. */
inline bool ratesDiffer (double a, double b) noexcept { return a < b || b < a; }

/** A decoder's findings: each fault once, one line each, in the order found, with the audio it
    cost. What cannot be decoded is dropped, never replaced by silence, so what was lost is what the
    stream should hold less what came out. */
struct Damage
{
    std::vector<juce::String> faults;
    std::vector<juce::int64> faultLosses; // per fault, the samples it dropped where the decoder can tell; -1 where not
    juce::int64 declaredSamples = -1; // what the header says the stream holds; -1 where it says nothing
    juce::int64 expectedSamples = -1; // what it should hold: the header's figure, else what its own structure says
    juce::int64 decodedSamples = 0;   // what has come out so far

    bool any() const noexcept { return ! faults.empty(); }

    /** The samples lost in all: expected less decoded, never negative (audio beyond what a header
        declares is kept, not lost); -1 where nothing says what the stream should hold. */
    juce::int64 lostSamples() const noexcept
    {
        return expectedSamples >= 0 ? std::max<juce::int64> (0, expectedSamples - decodedSamples) : -1;
    }

    /** Each fault's loss: what its decoder counted, else (for the one fault it could not count)
        the rest of the total, or 0 where nothing is left; -1 where that cannot be said. */
    std::vector<juce::int64> lossPerFault() const
    {
        auto losses = faultLosses;
        losses.resize (faults.size(), -1);
        const auto total = lostSamples();
        juce::int64 counted = 0;
        int uncounted = 0;

        for (const auto l : losses)
        {
            if (l >= 0)
                counted += l;
            else
                ++uncounted;
        }

        const auto rest = total >= 0 ? std::max<juce::int64> (0, total - counted) : -1;

        for (auto& l : losses)
            if (l < 0 && rest >= 0 && (rest == 0 || uncounted == 1))
                l = rest;

        return losses;
    }
};

/** Decodes one file front to back. A damaged stream is decoded as far as the decoder can take it
    (skipping what cannot be decoded), and every fault is recorded, never hidden: the caller decides
    whether to refuse the file or keep what decodes. */
class Decoder
{
public:
    virtual ~Decoder() = default;

    double sampleRate = 0.0;
    int numChannels = 0;

    /** The samples the stream is expected to hold: the header's figure where it has one and the
        file holds it, else what the stream holds. Decoding may still end sooner (a stream cut
        short); read() then returns fewer. */
    juce::int64 lengthInSamples = 0;

    /** Decodes the next samples into dest's first numSamples samples of every channel (dest has
        numChannels channels). Returns how many it decoded: fewer than asked only at the stream's
        end, and the rest of dest is then cleared. */
    virtual int read (juce::AudioBuffer<float>& dest, int numSamples) = 0;

    /** Checks that need the whole stream, such as a signature over all samples. Call once, after
        the last read. */
    virtual void finish() {}

    /** The findings so far, with what the stream should hold. */
    Damage damage() const
    {
        auto d = found;
        d.expectedSamples = found.declaredSamples >= 0 ? found.declaredSamples : lengthUnknown ? -1 : lengthInSamples;
        return d;
    }

protected:
    /** Records a fault, once per distinct text; a stream damaged all through says so in a
        bounded number of lines. */
    void fault (const juce::String& text)
    {
        constexpr size_t maxFaults = 12;
        auto& f = found.faults;

        if (const auto known = std::find (f.begin(), f.end(), text); known != f.end())
        {
            lastFault = (size_t) std::distance (f.begin(), known);
            return;
        }

        if (f.size() < maxFaults)
            f.push_back (text);
        else if (f.size() == maxFaults)
            f.push_back ("and more faults after these");

        lastFault = f.size() - 1;
        found.faultLosses.resize (f.size(), -1);
    }

    /** Counts samples dropped for the fault recorded (or met again) last. */
    void lose (juce::int64 samples)
    {
        if (lastFault >= found.faultLosses.size())
            return;

        auto& l = found.faultLosses[lastFault];
        l = std::max<juce::int64> (l, 0) + samples;
    }

    /** Ends a read(): clears what the stream could not fill, counts what it did, and returns that. */
    int delivered (juce::AudioBuffer<float>& dest, int done, int numSamples)
    {
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.clear (c, done, numSamples - done);

        found.decodedSamples += done;
        return done;
    }

    /** "1.48 s" at this decoder's rate. */
    juce::String seconds (juce::int64 samples) const
    {
        return juce::String (sampleRate > 0.0 ? (double) samples / sampleRate : 0.0, 2) + " s";
    }

    Damage found;
    size_t lastFault = 0;

    // Nothing states how long the stream should be (an Ogg stream cut off, an MP3 without a LAME
    // header): what it lost then cannot be told.
    bool lengthUnknown = false;
};
} // namespace tq4r::input
