/*
 * Synthesizes a 12-bar stereo demo at 120 BPM, mixes it in double-precision left and right vectors
 * and hands it back as a float buffer peaking at -1 dBFS. synthesizeDemo walks each bar in
 * eighth-note steps and calls DemoSynth's add methods, each of which renders one note through
 * forEach and sums it into the vectors with add. finish must come after every note has been added,
 * since it reads the whole mix to find the peak. The noise generator has a fixed seed, so the
 * result depends only on the sample rate. demoSettings is a fixed list of parameter values given
 * as text.
 */
#include "DemoProgram.h"

#include <cmath>

namespace tq4r::render
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double beatsPerMinute = 120.0;
constexpr double secondsPerBeat = 60.0 / beatsPerMinute;
constexpr int beatsPerBar = 4;
constexpr int numBars = 12;
constexpr double tailSeconds = 1.0;
constexpr double peakAfterNormalising = 0.891; // -1 dBFS

// About -11 dB: quiet passages sit 10 to 12 LU below the loud ones, so both count in a loudness
// range (above its relative gate), and a leveler's work shows in it.
constexpr double quietGain = 0.28;

/** The level of each bar: a quiet intro, a loud verse, a quiet break and a louder last part. The
    whole band plays in every bar, as a quieter and a louder take of one song would. */
double barLevel (int bar)
{
    // Bars 0 and 1 play at quietGain, bars 2 to 5 at 1.0, bars 6 and 7 at quietGain again, and
    // bars 8 to 11 at 1.2.
    if (bar < 2)
        return quietGain;

    if (bar < 6)
        return 1.0;

    if (bar < 8)
        return quietGain;

    return 1.2;
}

// Am, F, C, G: bass root and pad chord as MIDI note numbers.
constexpr int bassRoots[] = { 33, 29, 36, 31 };
// Indexed by bar % 4, the same as bassRoots, so bass and pad change chord together; for example Am
// is 57, 60, 64 (A3, C4, E4).
constexpr int padChords[][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 60, 64 }, { 55, 59, 62 } };

// MIDI note 69 is 440 Hz and each semitone is a factor of 2^(1/12); for example note 33 gives 440
// × 2^-3 = 55 Hz.
double noteHz (double midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69.0) / 12.0); }

/** Band-limited sawtooth (PolyBLEP): cheap, and free of the aliasing a naive ramp would add. */
struct SawOscillator
{
    double phase = 0.0;

    double next (double increment)
    {
        // Polynomial correction for the sample just after the wrap (t < increment) and the one
        // just before it (t > 1 - increment), with t scaled to the distance from the wrap in
        // increments. At phase 0 the correction is -1, so the sample comes out as 0, halfway
        // across the jump.
        auto blep = [increment] (double t)
        {
            if (t < increment)
            {
                t /= increment;
                return t + t - t * t - 1.0;
            }

            if (t > 1.0 - increment)
            {
                t = (t - 1.0) / increment;
                return t * t + t + t + 1.0;
            }

            return 0.0;
        };

        const double value = 2.0 * phase - 1.0 - blep (phase);
        phase += increment;

        // One subtraction keeps phase in [0, 1) only while increment is below 1, that is, while
        // the note is below the sample rate.
        if (phase >= 1.0)
            phase -= 1.0;

        return value;
    }
};

struct OnePoleLowPass
{
    double coeff = 1.0, state = 0.0;
    // The coefficient is 1 - e^(-2π·fc/fs); for example 700 Hz at 48 kHz gives about 0.088. The
    // default of 1 passes input straight through until a cutoff is set.
    void setCutoff (double hz, double rate) { coeff = 1.0 - std::exp (-twoPi * hz / rate); }
    double process (double x) { return state += (x - state) * coeff; }
};

class DemoSynth
{
public:
    DemoSynth (double rate, int numSamples) : sampleRate (rate), left ((size_t) numSamples), right ((size_t) numSamples) {}

    void addKick (double start, double level)
    {
        double phase = 0.0;

        forEach (start, 0.5, [&] (double t, size_t i)
        {
            // The pitch falls from 155 Hz at the start toward 45 Hz with a 40 ms time constant.
            // The phase is accumulated rather than computed from t, so the sweep stays continuous.
            const double hz = 45.0 + 110.0 * std::exp (-t / 0.04);
            phase += twoPi * hz / sampleRate;
            // A 2 ms burst of noise that fades linearly, giving the kick its attack.
            const double click = t < 0.002 ? noise() * (1.0 - t / 0.002) * 0.3 : 0.0;
            const double s = level * (0.9 * std::sin (phase) * std::exp (-t / 0.22) + click);
            add (i, s, s);
        });
    }

    void addSnare (double start, double level)
    {
        double previousNoise = 0.0;

        forEach (start, 0.4, [&] (double t, size_t i)
        {
            const double n = noise();
            const double bright = n - previousNoise; // a first difference: noise tilted to the highs
            previousNoise = n;
            const double body = 0.45 * std::sin (twoPi * 185.0 * t) * std::exp (-t / 0.07);
            const double s = level * (body + 0.35 * bright * std::exp (-t / 0.11));
            add (i, s * 0.95, s);
        });
    }

    void addHat (double start, double level, double decaySeconds, double pan)
    {
        double previousNoise = 0.0;

        // The hat lasts six decay constants, by which point exp(-6) leaves about 0.25 % of its
        // start level.
        forEach (start, decaySeconds * 6.0, [&] (double t, size_t i)
        {
            const double n = noise();
            const double s = level * 0.12 * (n - previousNoise) * std::exp (-t / decaySeconds);
            previousNoise = n;
            // With pan 0.3 the left channel gets 0.7 of the signal and the right 1.3.
            add (i, s * (1.0 - pan), s * (1.0 + pan));
        });
    }

    void addBass (double start, double length, int midiNote, double level)
    {
        SawOscillator saw;
        OnePoleLowPass lowPass;
        lowPass.setCutoff (700.0, sampleRate);
        const double increment = noteHz (midiNote) / sampleRate;

        // Rendered 30 ms past the note's length so the linear release can reach zero. The attack
        // takes 4 ms, and a 120 ms decay settles at 60 % of the peak.
        forEach (start, length + 0.03, [&] (double t, size_t i)
        {
            const double attack = std::min (1.0, t / 0.004);
            const double release = t > length ? std::max (0.0, 1.0 - (t - length) / 0.03) : 1.0;
            const double envelope = attack * release * (0.6 + 0.4 * std::exp (-t / 0.12));
            const double s = level * 0.35 * envelope * lowPass.process (saw.next (increment));
            add (i, s, s);
        });
    }

    void addPadNote (double start, double length, int midiNote, double level)
    {
        // Two slightly detuned saws per side make the chord wide and slowly moving.
        SawOscillator saws[4];
        OnePoleLowPass lowPassL, lowPassR;
        lowPassL.setCutoff (1800.0, sampleRate);
        lowPassR.setCutoff (1800.0, sampleRate);
        const double base = noteHz (midiNote) / sampleRate;
        const double detune[4] = { -0.006, 0.004, -0.003, 0.007 };

        // Starting the four saws a quarter cycle apart keeps their edges from lining up at the
        // onset.
        for (int k = 0; k < 4; ++k)
            saws[k].phase = 0.25 * k;

        // Rendered 0.6 s past the note's length for the release. With a bar-long note, each
        // chord's tail overlaps the next chord's 0.35 s attack.
        forEach (start, length + 0.6, [&] (double t, size_t i)
        {
            const double attack = std::min (1.0, t / 0.35);
            const double release = t > length ? std::max (0.0, 1.0 - (t - length) / 0.6) : 1.0;
            const double g = level * 0.05 * attack * release;
            const double l = saws[0].next (base * (1.0 + detune[0])) + saws[1].next (base * (1.0 + detune[1]));
            const double r = saws[2].next (base * (1.0 + detune[2])) + saws[3].next (base * (1.0 + detune[3]));
            add (i, g * lowPassL.process (l), g * lowPassR.process (r));
        });
    }

    juce::AudioBuffer<float> finish() const
    {
        double peak = 0.0;

        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });

        // An all-silent mix keeps a gain of 1, so there is no division by zero.
        const double gain = peak > 0.0 ? peakAfterNormalising / peak : 1.0;
        juce::AudioBuffer<float> buffer (2, (int) left.size());

        for (size_t i = 0; i < left.size(); ++i)
        {
            buffer.setSample (0, (int) i, (float) (left[i] * gain));
            buffer.setSample (1, (int) i, (float) (right[i] * gain));
        }

        return buffer;
    }

private:
    template <typename Fn>
    void forEach (double startSeconds, double lengthSeconds, Fn&& fn)
    {
        // Start and length are rounded to whole samples. The loop stops at the end of the vectors,
        // so a note that runs past the end is cut short rather than written out of range.
        const auto first = (size_t) std::llround (startSeconds * sampleRate);
        const auto count = (size_t) std::llround (lengthSeconds * sampleRate);

        for (size_t k = 0; k < count && first + k < left.size(); ++k)
            fn ((double) k / sampleRate, first + k);
    }

    void add (size_t index, double l, double r)
    {
        left[index] += l;
        right[index] += r;
    }

    // A fixed seed: the demo is the same file on every run and every machine.
    double noise() { return random.nextDouble() * 2.0 - 1.0; }

    double sampleRate;
    std::vector<double> left, right;
    // Fixed seed: every run produces the same noise sequence.
    juce::Random random { 0x7134 };
};
} // namespace

juce::AudioBuffer<float> synthesizeDemo (double sampleRate)
{
    // At 120 BPM a bar is 0.5 × 4 = 2 s and an eighth is 0.25 s, so 12 bars plus the 1 s tail give
    // 25 s, or 1,200,000 samples at 48 kHz.
    const double barSeconds = secondsPerBeat * beatsPerBar;
    const double eighth = secondsPerBeat / 2.0;
    DemoSynth synth (sampleRate, (int) std::ceil ((numBars * barSeconds + tailSeconds) * sampleRate));

    for (int bar = 0; bar < numBars; ++bar)
    {
        const double barStart = bar * barSeconds;
        const double level = barLevel (bar);
        const int chord = bar % 4;

        for (int note : padChords[chord])
            synth.addPadNote (barStart, barSeconds, note, std::max (level, 0.25));

        for (int step = 0; step < 8; ++step)
        {
            const double t = barStart + step * eighth;
            const bool accent = step % 2 == 0;

            // Hats through every bar; an open hat before each new bar.
            if (step == 7)
                synth.addHat (t, level, 0.12, 0.3);
            else
                synth.addHat (t, level * (accent ? 1.0 : 0.6), 0.025, 0.3);

            // Steps 3 and 6 play an octave up; for example, in bar 0 note 33 (55 Hz) becomes 45
            // (110 Hz).
            const int bassNote = bassRoots[chord] + (step == 3 || step == 6 ? 12 : 0);
            // Each bass note lasts 80 % of an eighth (0.2 s), and the off-beats play at 80 %
            // level.
            synth.addBass (t, eighth * 0.8, bassNote, level * (accent ? 1.0 : 0.8));

            // Kicks fall on beats 1 and 3 (steps 0 and 4) and on the eighth after beat 3 (step 5),
            // which plays at 70 %.
            if (step == 0 || step == 4 || step == 5)
                synth.addKick (t, level * (step == 5 ? 0.7 : 1.0));

            // The snare falls on beats 2 and 4.
            if (step == 2 || step == 6)
                synth.addSnare (t, level);
        }
    }

    return synth.finish();
}

std::vector<ParameterAssignment> demoSettings()
{
    return {
        { "COMPRESS_RATIO", "4", "demo" },
        { "AUTO_GAIN", "off", "demo" },
        { "OUTPUT_GAIN", "3", "demo" },
        { "INPUT_XFMR", "on", "demo" },
        { "OUTPUT_XFMR", "on", "demo" },
    };
}
} // namespace tq4r::render
