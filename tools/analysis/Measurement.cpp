// The character measurements: fresh processors run on test signals, curves read from the output.
#include "Measurement.h"

#include <PluginProcessor.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tq4r::analysis
{
namespace
{
// A sine's peak is the square root of two times its RMS, about 3.01 dB higher, so adding this to
// an RMS level in dB gives the peak level that the input levels are stated in.
const double sinePeakToRmsDb = 20.0 * std::log10 (std::sqrt (2.0));

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

// Rounds to the nearest sample: 0.25 s at 44100 Hz gives 11025.
int samplesFor (double seconds, double sampleRate) { return (int) std::lround (seconds * sampleRate); }

// Doubles from 16 until it reaches n, but stops at 1 << 20 even when n is larger. For example,
// 44100 gives 65536 and 22050 gives 32768.
int powerOfTwoAtLeast (int n)
{
    int size = 16;

    while (size < n && size < (1 << 20))
        size *= 2;

    return size;
}

// The mean square is taken over length samples from start, which must lie inside x. The divisor is
// kept at 1 or more, so a zero length gives the dB of zero instead of dividing by zero.
double rmsDb (const std::vector<float>& x, int start, int length)
{
    double sum = 0.0;

    for (int i = start; i < start + length; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];

    return ratioToDb (std::sqrt (sum / std::max (1, length)));
}

// Throws for an identifier the processor does not have. Otherwise it converts the plain value into
// the parameter's 0 to 1 range, the range setValueNotifyingHost takes.
void setParameter (TQ4RAudioProcessor& processor, const ParameterValue& setting)
{
    auto* parameter = processor.apvts.getParameter (setting.parameterId);

    if (parameter == nullptr)
        throw std::logic_error (std::string ("no parameter ") + setting.parameterId);

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
}

// Only "input", "output", "both" and "none" are accepted, and anything else throws. Each maps to
// the two switch parameters, with "both" turning both on and "none" neither.
std::vector<ParameterValue> transformersFor (const juce::String& stage)
{
    const bool input = stage == "input" || stage == "both";
    const bool output = stage == "output" || stage == "both";

    if (! (input || output || stage == "none"))
        throw std::logic_error ("unknown transformer set " + stage.toStdString());

    return { { "INPUT_XFMR", input ? 1.0f : 0.0f }, { "OUTPUT_XFMR", output ? 1.0f : 0.0f } };
}

/** One frame of a steady signal's output, after settleSeconds, sized for the FFT. */
Spectrum steadySpectrum (const std::vector<float>& output, int settleSamples, int frameSize, double sampleRate)
{
    // Reads frameSize samples from settleSamples on, so output must hold at least settleSamples +
    // frameSize samples.
    return Spectrum (output.data() + settleSamples, frameSize, sampleRate, Window::kaiser);
}
} // namespace

// A fresh processor gets the settings before it is prepared. The mono input is fed to both
// channels, and the run is extended by the reported latency with zeros. The output is then read
// back from the left channel shifted by that latency, so it lines up with the input sample for
// sample and has the input's length.
std::vector<float> runProcessor (double sampleRate, const std::vector<ParameterValue>& settings,
                                 const std::vector<float>& input, int blockSize)
{
    TQ4RAudioProcessor processor;

    for (const auto& setting : settings)
        setParameter (processor, setting);

    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const int latency = processor.getLatencySamples();
    const int total = (int) input.size() + latency;
    std::vector<float> output ((size_t) input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        // The last block may be shorter than blockSize. Resizing with avoidReallocating keeps the
        // buffer's storage, and the clear drops the previous block's contents.
        buffer.setSize (2, n, false, false, true);
        buffer.clear();

        for (int i = 0; i < n; ++i)
        {
            const auto index = (size_t) (pos + i);
            const float x = index < input.size() ? input[index] : 0.0f;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        processor.processBlock (buffer, midi);

        for (int i = 0; i < n; ++i)
        {
            // With a latency of 64, the sample processed at position 64 lands in output[0].
            // Earlier ones are the latency's lead-in and are discarded.
            const int at = pos + i - latency;

            if (at >= 0 && at < (int) output.size())
                output[(size_t) at] = buffer.getSample (0, i);
        }
    }

    processor.releaseResources();
    return output;
}

//==============================================================================
const std::vector<float>& staticCurveRatios()
{
    // A function-local static, so the reference returned stays valid for the whole run.
    static const std::vector<float> ratios { 1.1f, 2.0f, 4.0f, 8.0f };
    return ratios;
}

std::vector<double> staticCurveLevelsDbfs()
{
    // 61 levels from -60 to 0 dBFS in 1 dB steps, in rising order, which lets measureStaticCurve
    // use the short hold below the threshold.
    std::vector<double> levels;

    for (int db = -60; db <= 0; ++db)
        levels.push_back (db);

    return levels;
}

double StaticCurve::slopeNearFullScale() const
{
    // Only the points at or above -6 dBFS are passed to fitSlope. On the default grid that is the
    // top seven levels.
    std::vector<double> x, y;

    for (size_t i = 0; i < inputDbfs.size(); ++i)
        if (inputDbfs[i] >= -6.0)
        {
            x.push_back (inputDbfs[i]);
            y.push_back (outputDbfs[i]);
        }

    return fitSlope (x, y);
}

double StaticCurve::deviationBelowThresholdDb() const
{
    // Stays 0 when no level lies below the threshold.
    double deviation = 0.0;

    for (size_t i = 0; i < inputDbfs.size(); ++i)
        if (inputDbfs[i] < TQ4RAudioProcessor::thresholdDb)
            deviation = std::max (deviation, std::abs (outputDbfs[i] - inputDbfs[i]));

    return deviation;
}

StaticCurve measureStaticCurve (double sampleRate, float ratio, const std::vector<double>& levelsDbfs)
{
    // Each level above the threshold is held until the envelope has settled (the slowest
    // character, A at ratio 8, approaches its ripple equilibrium with about 0.5 s); below it, with
    // the levels rising, the gain computer stays idle. The last 250 periods of each are measured.
    const int longHold = samplesFor (2.0, sampleRate);
    const int shortHold = samplesFor (0.3, sampleRate);
    const int measured = samplesFor (0.25, sampleRate);

    const bool rising = std::is_sorted (levelsDbfs.begin(), levelsDbfs.end());
    std::vector<float> input;
    std::vector<int> measureEnds;
    // The phase runs on across level changes, so the sine has no jump between holds. Wrapping it
    // with fmod keeps it small, so the sin argument keeps its precision over long inputs.
    double phase = 0.0;
    const double step = juce::MathConstants<double>::twoPi * 1000.0 / sampleRate;

    for (auto levelDb : levelsDbfs)
    {
        const double amplitude = dbToGain (levelDb);
        const int hold = levelDb < TQ4RAudioProcessor::thresholdDb && rising ? shortHold : longHold;

        for (int i = 0; i < hold; ++i)
        {
            input.push_back ((float) (amplitude * std::sin (phase)));
            phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
        }

        // Each entry marks where a level's hold ends. The measured window is the last 0.25 s
        // before it.
        measureEnds.push_back ((int) input.size());
    }

    const auto output = runProcessor (sampleRate, { { "COMPRESS_RATIO", ratio } }, input);

    StaticCurve curve;
    curve.ratio = ratio;

    for (size_t k = 0; k < levelsDbfs.size(); ++k)
    {
        curve.inputDbfs.push_back (levelsDbfs[k]);
        // Adding the sine's peak-to-RMS ratio puts the output on the same peak scale as the input
        // level.
        curve.outputDbfs.push_back (rmsDb (output, measureEnds[k] - measured, measured) + sinePeakToRmsDb);
    }

    return curve;
}

//==============================================================================
TimingCurve measureTiming (double sampleRate, int mode, float ratio)
{
    const double beforeS = 0.25, heldS = 2.0, afterS = 2.0;
    const int stepStart = samplesFor (beforeS, sampleRate);
    const int stepEnd = stepStart + samplesFor (heldS, sampleRate);
    const int total = stepEnd + samplesFor (afterS, sampleRate);
    // About a millisecond per square-wave period: 0.5 ms rounds to 22 samples at 44100 Hz. The
    // magnitude is constant within each level, so output over input gives the gain at every
    // sample. The input is never zero, since both levels are positive gains.
    const int halfPeriod = std::max (1, samplesFor (0.0005, sampleRate));

    const double low = dbToGain (TQ4RAudioProcessor::thresholdDb);
    const double high = dbToGain (TQ4RAudioProcessor::thresholdDb + timingStepAboveThresholdDb);
    std::vector<float> input ((size_t) total);

    for (int i = 0; i < total; ++i)
    {
        const double magnitude = (i >= stepStart && i < stepEnd) ? high : low;
        input[(size_t) i] = (float) ((i / halfPeriod) % 2 == 0 ? magnitude : -magnitude);
    }

    const auto output = runProcessor (sampleRate, { { "COMPRESS_RATIO", ratio }, { "MODE", (float) mode } }, input);

    // The gain computer scales the signal and nothing else here, so the gain is output / input.
    std::vector<float> reductionDb ((size_t) total);

    for (size_t i = 0; i < reductionDb.size(); ++i)
        reductionDb[i] = (float) ratioToDb (std::abs ((double) output[i] / (double) input[i]));

    TimingCurve curve;
    curve.mode = mode;
    curve.ratio = ratio;
    curve.stepStartS = beforeS;
    curve.stepEndS = beforeS + heldS;
    // The gain reduction at the last sample of the held step is taken as settled.
    curve.settledDb = reductionDb[(size_t) stepEnd - 1];

    // About 0.632, so the times are one time constant. A negative position from crossingPosition
    // is reported as -1 ms.
    const double fraction = 1.0 - std::exp (-1.0);
    const double attackAt = crossingPosition (reductionDb, stepStart - 1, curve.settledDb, fraction);
    const double releaseAt = crossingPosition (reductionDb, stepEnd - 1, 0.0, fraction);
    // The time counts from the sample before the edge. A crossing 88.2 samples after it at 44100
    // Hz reads as 2 ms.
    curve.attackMs = attackAt < 0.0 ? -1.0 : (attackAt - (stepStart - 1)) / sampleRate * 1000.0;
    curve.releaseMs = releaseAt < 0.0 ? -1.0 : (releaseAt - (stepEnd - 1)) / sampleRate * 1000.0;

    // Every sample for the first 10 ms after each edge (the fastest attack is 2 ms), then one per ms.
    const int dense = samplesFor (0.01, sampleRate);
    const int sparse = std::max (1, samplesFor (0.001, sampleRate));

    for (int i = 0; i < total;)
    {
        // Times are relative to the step's start, so the samples before it have negative times.
        curve.timeS.push_back ((i - stepStart) / sampleRate);
        curve.gainReductionDb.push_back (reductionDb[(size_t) i]);
        const bool nearEdge = (i >= stepStart - 1 && i < stepStart + dense) || (i >= stepEnd - 1 && i < stepEnd + dense);
        i += nearEdge ? 1 : sparse;
    }

    return curve;
}

//==============================================================================
std::vector<ResponseCurve> measureFrequencyResponses (double sampleRate)
{
    // Long enough for the 5 Hz DC blocker to die away; the impulse sits a little into the frame so
    // the oversampler's linear-phase filters ring inside it on both sides.
    const int frame = powerOfTwoAtLeast (samplesFor (1.0, sampleRate));
    const int impulseAt = 1024;
    std::vector<float> impulse ((size_t) frame, 0.0f);
    impulse[(size_t) impulseAt] = (float) dbToGain (-40.0);

    // The reference run has both transformers off, so comparing each stage's run against it leaves
    // only what the transformers add.
    const Spectrum reference (runProcessor (sampleRate, transformersFor ("none"), impulse).data(), frame,
                              sampleRate, Window::rectangular);

    // Keeps the curve below Nyquist: at 32 kHz the top is 15680 Hz rather than 20 kHz.
    const double topHz = std::min (20000.0, 0.49 * sampleRate);
    const auto frequencies = logSpacedFrequencies (10.0, topHz, 200);
    std::vector<double> fine; // 1 Hz steps where the bump is

    // 381 points, from 20 to 400 Hz.
    for (double f = 20.0; f <= 400.0; f += 1.0)
        fine.push_back (f);

    std::vector<double> midrange = logSpacedFrequencies (300.0, 5000.0, 100);
    std::vector<ResponseCurve> curves;

    for (const char* stage : { "input", "output", "both" })
    {
        const Spectrum out (runProcessor (sampleRate, transformersFor (stage), impulse).data(), frame, sampleRate,
                            Window::rectangular);
        ResponseCurve curve;
        curve.stage = stage;
        curve.frequencyHz = frequencies;
        curve.gainDb = responseDb (out, reference, frequencies);

        const auto bump = responseDb (out, reference, fine);
        // The bump is the highest point of the 1 Hz grid. The midrange deviation is the largest
        // departure from 0 dB between 300 Hz and 5 kHz.
        const auto peak = std::max_element (bump.begin(), bump.end());
        curve.bumpHz = fine[(size_t) (peak - bump.begin())];
        curve.bumpDb = *peak;

        for (auto db : responseDb (out, reference, midrange))
            curve.midrangeDeviationDb = std::max (curve.midrangeDeviationDb, std::abs (db));

        curves.push_back (std::move (curve));
    }

    return curves;
}

//==============================================================================
std::vector<double> harmonicsLevelsDbfs() { return { -21.0, -15.0, -9.0, -3.0, 0.0 }; }

HarmonicsPoint measureHarmonicsPoint (double sampleRate, const juce::String& stage, double levelDbfs)
{
    // One second of settling, then a power-of-two frame of at least half a second. The input is
    // exactly settle + frame long, so steadySpectrum reads within it.
    const int settle = samplesFor (1.0, sampleRate);
    const int frame = powerOfTwoAtLeast (samplesFor (0.5, sampleRate));
    const auto input = sineWave (harmonicsToneHz, dbToGain (levelDbfs), sampleRate, settle + frame);
    const auto output = runProcessor (sampleRate, transformersFor (stage), input);

    HarmonicsPoint point;
    point.stage = stage;
    point.levelDbfs = levelDbfs;
    point.harmonics = analysis::measureHarmonics (steadySpectrum (output, settle, frame, sampleRate), harmonicsToneHz,
                                                  harmonicCount);
    return point;
}

std::vector<HarmonicsPoint> measureHarmonics (double sampleRate)
{
    std::vector<HarmonicsPoint> points;

    // Three stages times five levels gives fifteen points, each from a fresh processor.
    for (const char* stage : { "input", "output", "none" })
        for (auto level : harmonicsLevelsDbfs())
            points.push_back (measureHarmonicsPoint (sampleRate, stage, level));

    return points;
}

//==============================================================================
double aliasingToneHz (double sampleRate) { return std::min (15000.0, 0.35 * sampleRate); }

AliasingResult measureAliasing (double sampleRate, const juce::String& stage)
{
    const double toneHz = aliasingToneHz (sampleRate);
    const int settle = samplesFor (1.0, sampleRate);
    const int frame = powerOfTwoAtLeast (samplesFor (1.0, sampleRate));
    const auto input = sineWave (toneHz, dbToGain (aliasingToneDbfs), sampleRate, settle + frame);
    const auto output = runProcessor (sampleRate, transformersFor (stage), input);
    const auto spectrum = steadySpectrum (output, settle, frame, sampleRate);
    const double tone = spectrum.toneAmplitude (toneHz);

    AliasingResult result;
    result.stage = stage;
    result.toneHz = toneHz;
    result.toneDbfs = aliasingToneDbfs;
    result.spur = largestNonHarmonic (spectrum, toneHz, 20.0);

    // The loudest bin of each group, so no component is lost when the spectrum is thinned.
    const int group = std::max (1, spectrum.numBins() / 2048);

    // The loop starts at bin 1, so the DC bin is left out.
    for (int first = 1; first < spectrum.numBins(); first += group)
    {
        double loudest = 0.0;

        for (int k = first; k < std::min (first + group, spectrum.numBins()); ++k)
            loudest = std::max (loudest, spectrum.binAmplitude (k));

        result.frequencyHz.push_back (spectrum.frequencyOf (first + group / 2));
        // Levels are relative to the tone, in dBc. The -200 floor gives an empty group a finite
        // value instead of the log of zero.
        result.levelDbc.push_back (std::max (-200.0, ratioToDb (loudest / tone)));
    }

    return result;
}

//==============================================================================
CharacterMeasurements measureCharacter (double sampleRate, const std::function<void (const juce::String&)>& progress)
{
    // Progress is reported only when a callback was given. An empty std::function is skipped.
    auto say = [&progress] (const juce::String& what)
    {
        if (progress)
            progress (what);
    };

    CharacterMeasurements m;
    m.sampleRate = sampleRate;

    say ("static curve");
    for (auto ratio : staticCurveRatios())
        m.staticCurves.push_back (measureStaticCurve (sampleRate, ratio, staticCurveLevelsDbfs()));

    say ("timing");
    // The timing curves come in the order mode 0 at ratios 2 and 8, then mode 1 at ratios 2 and 8.
    for (int mode : { 0, 1 })
        for (float ratio : { 2.0f, 8.0f })
            m.timing.push_back (measureTiming (sampleRate, mode, ratio));

    say ("transformer frequency response");
    m.responses = measureFrequencyResponses (sampleRate);

    say ("harmonics");
    m.harmonics = measureHarmonics (sampleRate);

    say ("aliasing");
    for (const char* stage : { "both", "none" })
        m.aliasing.push_back (measureAliasing (sampleRate, stage));

    return m;
}

// Mode 1 is named B, and every other value is named A.
juce::String modeName (int mode) { return mode == 1 ? "B" : "A"; }
} // namespace tq4r::analysis
