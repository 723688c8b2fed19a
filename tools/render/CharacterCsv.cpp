// Formats the character measurements as CSV text, one row per point.
#include "CharacterCsv.h"

#include <cmath>

namespace tq4r::render
{
namespace
{
// Values that are not finite become the text "nan"; finite values are rounded to the given number
// of decimals.
juce::String number (double value, int decimals)
{
    return std::isfinite (value) ? juce::String (value, decimals) : juce::String ("nan");
}
} // namespace

juce::String staticCurveCsv (const analysis::CharacterMeasurements& m)
{
    juce::String csv ("ratio,input_dbfs,output_dbfs\n");

    // Each row reads inputDbfs and outputDbfs at the same index. The curves follow one another,
    // with the ratio repeated on every row, and no curves give just the header.
    for (const auto& curve : m.staticCurves)
        for (size_t i = 0; i < curve.inputDbfs.size(); ++i)
            csv << number (curve.ratio, 2) << "," << number (curve.inputDbfs[i], 2) << ","
                << number (curve.outputDbfs[i], 4) << "\n";

    return csv;
}

juce::String timingCsv (const analysis::CharacterMeasurements& m)
{
    juce::String csv ("mode,ratio,time_s,gain_reduction_db\n");

    // Each row carries the mode's name and the ratio, followed by a time and its gain reduction at
    // the same index.
    for (const auto& curve : m.timing)
        for (size_t i = 0; i < curve.timeS.size(); ++i)
            csv << analysis::modeName (curve.mode) << "," << number (curve.ratio, 2) << "," << number (curve.timeS[i], 6) << ","
                << number (curve.gainReductionDb[i], 4) << "\n";

    return csv;
}

juce::String frequencyResponseCsv (const analysis::CharacterMeasurements& m)
{
    juce::String csv ("stage,frequency_hz,gain_db\n");

    // The stage name is written as it stands, without quotes.
    for (const auto& curve : m.responses)
        for (size_t i = 0; i < curve.frequencyHz.size(); ++i)
            csv << curve.stage << "," << number (curve.frequencyHz[i], 2) << "," << number (curve.gainDb[i], 4) << "\n";

    return csv;
}

juce::String harmonicsCsv (const analysis::CharacterMeasurements& m)
{
    // Harmonic 1 is the fundamental (0 dBc); the row "thd" holds harmonics 2 to 9 together.
    juce::String csv ("stage,level_dbfs,harmonic,level_dbc\n");

    for (const auto& point : m.harmonics)
    {
        // Built once per point and shared by that point's harmonic rows and its thd row.
        const auto prefix = point.stage + "," + number (point.levelDbfs, 1) + ",";

        // Harmonics at or above half the rate have no level and no row.
        for (size_t k = 0; k < point.harmonics.levelsDbc.size(); ++k)
            if (std::isfinite (point.harmonics.levelsDbc[k]))
                csv << prefix << juce::String ((int) k + 1) << "," << number (point.harmonics.levelsDbc[k], 2) << "\n";

        // The thd row is written for every point, even when all of its harmonic rows were skipped.
        csv << prefix << "thd," << number (point.harmonics.thdDb, 2) << "\n";
    }

    return csv;
}

juce::String aliasingCsv (const analysis::CharacterMeasurements& m)
{
    juce::String csv ("stage,tone_hz,tone_dbfs,frequency_hz,level_dbc\n");

    // Each result gives one row per measured frequency, with the tone's frequency and level
    // repeated on every row.
    for (const auto& result : m.aliasing)
        for (size_t i = 0; i < result.frequencyHz.size(); ++i)
            csv << result.stage << "," << number (result.toneHz, 1) << "," << number (result.toneDbfs, 1) << ","
                << number (result.frequencyHz[i], 2) << "," << number (result.levelDbc[i], 2) << "\n";

    return csv;
}
} // namespace tq4r::render
