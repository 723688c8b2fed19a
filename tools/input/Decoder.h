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

/** A decoder's findings: each fault once, one line each, in the order found. */
struct Damage
{
    std::vector<juce::String> faults;
    juce::int64 declaredSamples = -1; // what the header says the stream holds; -1 where it says nothing
    juce::int64 decodedSamples = 0;   // what has come out so far

    bool any() const noexcept { return ! faults.empty(); }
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

    const Damage& damage() const noexcept { return found; }

protected:
    /** Records a fault, once per distinct text; a stream damaged all through says so in a
        bounded number of lines. */
    void fault (const juce::String& text)
    {
        constexpr size_t maxFaults = 12;
        auto& f = found.faults;

        if (std::find (f.begin(), f.end(), text) != f.end())
            return;

        if (f.size() < maxFaults)
            f.push_back (text);
        else if (f.size() == maxFaults)
            f.push_back ("and more faults after these");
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
};
} // namespace tq4r::input
