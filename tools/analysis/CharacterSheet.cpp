// Draws the character sheet's six panels with the framework's software renderer.
#include "CharacterSheet.h"
#include "PlotStyle.h"

#include <PluginProcessor.h>

#include <cmath>

namespace tq4r::analysis
{
namespace
{
using namespace plot;

// Neutral grey for the dashed threshold and reference markers; at 70% alpha it is also the
// fallback colour for any stage that `stageColour` does not recognise.
const juce::Colour markColour { 0xffc8c8c8 };
// Four curve colours. The static-curve and timing panels pick one with `i % 4`, so a fifth curve
// reuses the first colour; `stageColour` maps the first three to named stages.
const juce::Colour palette[] { juce::Colour (0xff4fa3e0), juce::Colour (0xfff0a040), juce::Colour (0xff6cc070),
                               juce::Colour (0xffe05050) };

// Matches the stage string exactly. "none", which the harmonics and THD panels pass, and any
// unknown stage fall through to the dimmed mark colour.
juce::Colour stageColour (const juce::String& stage)
{
    if (stage == "input")
        return palette[0];
    if (stage == "output")
        return palette[1];
    if (stage == "both")
        return palette[2];
    return markColour.withAlpha (0.7f);
}

// "none" and any string other than the three named stages are labelled "transformers out".
juce::String stageLabel (const juce::String& stage)
{
    if (stage == "input")
        return "input transformer";
    if (stage == "output")
        return "output transformer";
    if (stage == "both")
        return "both transformers";
    return "transformers out";
}

/** A plot area with its axes' ranges; x may be logarithmic. */
struct Axes
{
    // Callers leave this empty; `drawPanel` fills it in and returns the completed `Axes`, so only
    // the four ranges and `logX` need setting beforehand.
    juce::Rectangle<float> area;
    double xMin, xMax, yMin, yMax;
    bool logX = false;

    // Maps a value to a pixel x. With `logX`, xMin 10, xMax 20000 and x 1000, t = ln(100)/ln(2000)
    // ≈ 0.606, about 61% across. The log form needs x and xMin above zero. t is clamped to 0..1,
    // so off-range values sit on the plot's edge.
    float xFor (double x) const
    {
        const double t = logX ? std::log (x / xMin) / std::log (xMax / xMin) : (x - xMin) / (xMax - xMin);
        return area.getX() + (float) juce::jlimit (0.0, 1.0, t) * area.getWidth();
    }

    // Clamps the value before mapping and flips the direction so yMax is at the top. With yMin -30
    // and yMax 1, a value of -40 lands on the bottom edge.
    float yFor (double y) const
    {
        const double t = (juce::jlimit (yMin, yMax, y) - yMin) / (yMax - yMin);
        return area.getBottom() - (float) t * area.getHeight();
    }
};

struct Tick
{
    double value;
    juce::String label;
};

// Ticks run from `from` to `to` inclusive. The extra `step * 1e-6` keeps the last tick even when
// repeated additions drift just past `to`. Step must be positive. For `ticks(0, 4, 0.5, " s")`
// this gives 9 ticks with one decimal place, because the step is not whole.
std::vector<Tick> ticks (double from, double to, double step, const juce::String& suffix = {})
{
    std::vector<Tick> out;

    for (double v = from; v <= to + step * 1e-6; v += step)
        out.push_back ({ v, juce::String (std::abs (v) < 1e-9 ? 0.0 : v, std::abs (step - std::round (step)) > 1e-9 ? 1 : 0)
                                + suffix });

    return out;
}

// Picks from a fixed 1-2-5 series, keeping values up to maxHz with 0.1% slack, and labels 1000 Hz
// and above in kHz with a "k" suffix. For maxHz 24000 all eleven values are kept, ending at "20k".
std::vector<Tick> frequencyTicks (double maxHz)
{
    std::vector<Tick> out;

    for (double f : { 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
        if (f <= maxHz * 1.001)
            out.push_back ({ f, f >= 1000.0 ? juce::String (f / 1000.0, 0) + "k" : juce::String (f, 0) });

    return out;
}

/** Panel background, grid, tick labels, title and axis captions; returns the plot's axes. */
Axes drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::String& title, Axes axes,
                const std::vector<Tick>& xTicks, const std::vector<Tick>& yTicks, const juce::String& xCaption,
                const juce::String& yCaption)
{
    // Insets leave 58 px on the left for y labels, 30 px on top for the title, 40 px below for
    // tick labels and the caption, and 12 px on the right. Every later position in this function
    // and in the panels is relative to this area.
    axes.area = bounds.withTrimmedLeft (58.0f).withTrimmedTop (30.0f).withTrimmedBottom (40.0f).withTrimmedRight (12.0f);
    const auto& area = axes.area;

    g.setColour (textColour);
    g.setFont (plot::font (16.0f, true));
    // The title sits in the panel's top 24 px band, above the plot area.
    g.drawText (title, bounds.withHeight (24.0f).withTrimmedLeft (8.0f), juce::Justification::centredLeft);

    g.setColour (plotBackground);
    g.fillRect (area);
    g.setFont (plot::font (12.0f));

    for (const auto& t : xTicks)
    {
        const float x = axes.xFor (t.value);
        g.setColour (gridColour);
        // Grid lines are drawn at the truncated integer pixel, so they may sit up to a pixel left
        // of where curves place the same value.
        g.drawVerticalLine ((int) x, area.getY(), area.getBottom());
        g.setColour (dimTextColour);
        // Each x label is centred in a 60 px box just below the plot area.
        g.drawText (t.label, juce::Rectangle<float> (x - 30.0f, area.getBottom() + 3.0f, 60.0f, 14.0f),
                    juce::Justification::centredTop);
    }

    for (const auto& t : yTicks)
    {
        const float y = axes.yFor (t.value);
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        g.setColour (dimTextColour);
        // Y labels are right-aligned in a 52 px box at the panel's left edge, inside the 58 px
        // left inset.
        g.drawText (t.label, juce::Rectangle<float> (bounds.getX(), y - 7.0f, 52.0f, 14.0f),
                    juce::Justification::centredRight);
    }

    g.setColour (dimTextColour);
    g.drawText (xCaption, juce::Rectangle<float> (area.getX(), area.getBottom() + 20.0f, area.getWidth(), 16.0f),
                juce::Justification::centred);
    // The y caption is not rotated beside the axis; it is right-aligned on a row near the top of
    // the panel.
    g.drawText (yCaption, juce::Rectangle<float> (bounds.getX() + 8.0f, bounds.getY() + 14.0f, bounds.getWidth() - 16.0f, 16.0f),
                juce::Justification::centredRight);
    return axes;
}

void plotLine (juce::Graphics& g, const Axes& axes, const std::vector<double>& x, const std::vector<double>& y,
               juce::Colour colour, float thickness = 1.8f)
{
    juce::Path path;
    bool started = false;

    // Walks only as far as the shorter of the two vectors.
    for (size_t i = 0; i < std::min (x.size(), y.size()); ++i)
    {
        // A non-finite y is skipped without breaking the path, so the next finite point is joined
        // to the previous one across the gap. x values are not checked.
        if (! std::isfinite (y[i]))
            continue;

        const juce::Point<float> p (axes.xFor (x[i]), axes.yFor (y[i]));

        if (started)
            path.lineTo (p);
        else
            path.startNewSubPath (p);

        // Only the first finite point starts a sub-path; every later point extends it.
        started = true;
    }

    // The saved state restores the clip when the function returns, so clipping the stroke to the
    // plot area does not affect legends or later panels.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (axes.area.toNearestInt());
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness));
}

/** Legend entries stacked in a corner of the plot. */
void drawLegend (juce::Graphics& g, const Axes& axes, const std::vector<std::pair<juce::String, juce::Colour>>& entries,
                 bool atBottom = false, float width = 220.0f)
{
    const float rowHeight = 17.0f;
    // One 17 px row per entry plus 4 px padding above and below; three entries give a 59 px box.
    const float height = rowHeight * (float) entries.size() + 8.0f;
    // The box is right-aligned 6 px inside the plot area, in the top or bottom corner depending on
    // `atBottom`.
    auto box = juce::Rectangle<float> (axes.area.getRight() - width - 6.0f,
                                       atBottom ? axes.area.getBottom() - height - 6.0f : axes.area.getY() + 6.0f,
                                       width, height);
    // The background is slightly translucent, so curves under the legend stay faintly visible.
    g.setColour (plotBackground.withAlpha (0.85f));
    g.fillRect (box);
    g.setFont (plot::font (12.5f));

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const float y = box.getY() + 4.0f + rowHeight * (float) i;
        g.setColour (entries[i].second);
        // A 16×3 colour swatch drawn at roughly mid-height of the 17 px row.
        g.fillRect (box.getX() + 6.0f, y + 7.0f, 16.0f, 3.0f);
        g.setColour (textColour);
        g.drawText (entries[i].first, juce::Rectangle<float> (box.getX() + 28.0f, y, width - 32.0f, rowHeight),
                    juce::Justification::centredLeft);
    }
}

void drawStaticCurve (juce::Graphics& g, juce::Rectangle<float> bounds, const CharacterMeasurements& m)
{
    // Both axes span -60..0 dB with ticks every 12 dB, so a unity-gain curve would be the
    // diagonal.
    const auto axes = drawPanel (g, bounds, "Static curve (1 kHz sine, mode A)", { {}, -60.0, 0.0, -60.0, 0.0 },
                                 ticks (-60.0, 0.0, 12.0), ticks (-60.0, 0.0, 12.0), "input (dBFS, sine peak)",
                                 "output (dBFS)");

    // The marker comes from the processor's threshold constant; a value outside -60..0 would be
    // clamped onto the plot's edge.
    const float thresholdX = axes.xFor (TQ4RAudioProcessor::thresholdDb);
    g.setColour (markColour.withAlpha (0.6f));
    const float dashes[] { 5.0f, 4.0f };
    g.drawDashedLine ({ thresholdX, axes.area.getY(), thresholdX, axes.area.getBottom() }, dashes, 2, 1.2f);
    g.setFont (plot::font (12.5f));
    // The cast to int truncates any fractional part of the threshold in the label.
    g.drawText ("threshold " + juce::String ((int) TQ4RAudioProcessor::thresholdDb) + " dBFS",
                juce::Rectangle<float> (thresholdX + 4.0f, axes.area.getY() + 4.0f, 160.0f, 16.0f),
                juce::Justification::centredLeft);

    std::vector<std::pair<juce::String, juce::Colour>> legend;

    for (size_t i = 0; i < m.staticCurves.size(); ++i)
    {
        const auto& curve = m.staticCurves[i];
        const auto colour = palette[i % 4];
        plotLine (g, axes, curve.inputDbfs, curve.outputDbfs, colour);
        // `%g` prints the ratio without trailing zeros.
        legend.push_back ({ juce::String::formatted ("ratio %g: slope %.3f at the top", (double) curve.ratio,
                                                     curve.slopeNearFullScale()),
                            colour });
    }

    drawLegend (g, axes, legend, true, 240.0f);
}

void drawTiming (juce::Graphics& g, juce::Rectangle<float> bounds, const CharacterMeasurements& m)
{
    // The x range extends slightly beyond the 0–4 s ticks to leave margins. Gain reduction deeper
    // than -30 dB is clamped to the bottom edge.
    const auto axes = drawPanel (g, bounds, "Timing: a +24 dB step held for 2 s", { {}, -0.1, 4.25, -30.0, 1.0 },
                                 ticks (0.0, 4.0, 0.5, " s"), ticks (-30.0, 0.0, 3.0), "time from the step",
                                 "gain reduction (dB)");
    std::vector<std::pair<juce::String, juce::Colour>> legend;

    for (size_t i = 0; i < m.timing.size(); ++i)
    {
        const auto& curve = m.timing[i];
        const auto colour = palette[i % 4];
        plotLine (g, axes, curve.timeS, curve.gainReductionDb, colour, 1.6f);
        legend.push_back ({ juce::String::formatted ("%s, ratio %g: attack %.1f ms, release %.0f ms",
                                                     modeName (curve.mode).toRawUTF8(), (double) curve.ratio,
                                                     curve.attackMs, curve.releaseMs),
                            colour });
    }

    drawLegend (g, axes, legend, true, 320.0f);
}

void drawFrequencyResponse (juce::Graphics& g, juce::Rectangle<float> bounds, const CharacterMeasurements& m)
{
    // The top frequency is the last entry of the first response's frequency vector, which must
    // then be non-empty. With no responses the axis ends at 20 kHz.
    const double topHz = m.responses.empty() ? 20000.0 : m.responses.front().frequencyHz.back();
    // Uses a logarithmic frequency axis from 10 Hz and a -3..+2 dB range.
    const auto axes = drawPanel (g, bounds, "Transformer response (small signal, vs. both out)",
                                 { {}, 10.0, topHz, -3.0, 2.0, true }, frequencyTicks (topHz), ticks (-3.0, 2.0, 0.5),
                                 "frequency (Hz)", "gain (dB)");
    std::vector<std::pair<juce::String, juce::Colour>> legend;

    for (const auto& curve : m.responses)
    {
        const auto colour = stageColour (curve.stage);
        plotLine (g, axes, curve.frequencyHz, curve.gainDb, colour);
        legend.push_back ({ juce::String::formatted ("%s: bump %+.2f dB at %.0f Hz", stageLabel (curve.stage).toRawUTF8(),
                                                     curve.bumpDb, curve.bumpHz),
                            colour });
    }

    drawLegend (g, axes, legend, false, 300.0f);
}

// Returns the first point with an exact stage match and a level within 0.01 dB, or nullptr. The
// pointer refers into `m.harmonics` and stays valid only while `m` is unchanged.
const HarmonicsPoint* findHarmonics (const CharacterMeasurements& m, const juce::String& stage, double levelDbfs)
{
    for (const auto& p : m.harmonics)
        if (p.stage == stage && std::abs (p.levelDbfs - levelDbfs) < 0.01)
            return &p;

    return nullptr;
}

constexpr double referencePeakDbfs = -9.0; // the transformers' -12 dBFS RMS reference, as a sine peak

void drawHarmonicBars (juce::Graphics& g, juce::Rectangle<float> bounds, const CharacterMeasurements& m)
{
    // An x range of 1.5 to harmonicCount + 0.5 centres each integer harmonic in its own unit-wide
    // slot. Ticks start at harmonic 2.
    const auto axes = drawPanel (g, bounds, "Harmonics at the reference level (1 kHz, -9 dBFS peak)",
                                 { {}, 1.5, harmonicCount + 0.5, -140.0, 0.0 }, ticks (2.0, harmonicCount, 1.0),
                                 ticks (-140.0, 0.0, 20.0), "harmonic", "level (dBc)");
    const juce::StringArray stages { "input", "output", "none" };
    // The x axis is linear, so the pixel width of any one-harmonic slot equals the distance from 2
    // to 3.
    const float slot = axes.xFor (3.0) - axes.xFor (2.0);
    // The three stage bars share 80% of a slot; a 60 px slot gives 16 px bars.
    const float barWidth = slot * 0.8f / (float) stages.size();
    std::vector<std::pair<juce::String, juce::Colour>> legend;

    for (int s = 0; s < stages.size(); ++s)
    {
        const auto* point = findHarmonics (m, stages[s], referencePeakDbfs);

        // A stage with no point at the reference level gets neither bars nor a legend entry.
        if (point == nullptr)
            continue;

        const auto colour = stageColour (stages[s]);
        g.setColour (colour);

        // Harmonic k is read from index k - 1, so element 0 is never drawn and the last harmonic
        // drawn equals the vector's size.
        for (int k = 2; k <= (int) point->harmonics.levelsDbc.size(); ++k)
        {
            const double db = point->harmonics.levelsDbc[(size_t) k - 1];

            if (! std::isfinite (db))
                continue;

            // Bars start 0.4 slot left of the harmonic's centre. The third bar (s = 2) ends at k +
            // 0.4 slot, so each group is centred. The 1 px trim below leaves gaps between bars.
            const float x = axes.xFor (k) - slot * 0.4f + barWidth * (float) s;
            const float top = axes.yFor (db);
            // Bars run from the level down to the plot's bottom. Levels below -140 dBc clamp to
            // the bottom, giving zero height.
            g.fillRect (juce::Rectangle<float> (x, top, barWidth - 1.0f, axes.area.getBottom() - top));
        }

        legend.push_back ({ juce::String::formatted ("%s: THD %.3f %%", stageLabel (stages[s]).toRawUTF8(),
                                                     point->harmonics.thdPercent()),
                            colour });
    }

    drawLegend (g, axes, legend, false, 250.0f);
}

void drawThd (juce::Graphics& g, juce::Rectangle<float> bounds, const CharacterMeasurements& m)
{
    // The first and last levels set both the x range and the tick span, so the list must not be
    // empty.
    const auto levels = harmonicsLevelsDbfs();
    const auto axes = drawPanel (g, bounds, "THD (harmonics 2-9) against level, 1 kHz",
                                 { {}, levels.front(), levels.back(), -120.0, -20.0 }, ticks (levels.front(), levels.back(), 3.0),
                                 ticks (-120.0, -20.0, 10.0), "level (dBFS, sine peak)", "THD (dB)");
    // Marks the same -9 dBFS peak level that the harmonic bars panel shows.
    const float referenceX = axes.xFor (referencePeakDbfs);
    g.setColour (markColour.withAlpha (0.6f));
    const float dashes[] { 5.0f, 4.0f };
    g.drawDashedLine ({ referenceX, axes.area.getY(), referenceX, axes.area.getBottom() }, dashes, 2, 1.2f);
    g.setFont (plot::font (12.5f));
    g.drawText ("reference", juce::Rectangle<float> (referenceX + 4.0f, axes.area.getBottom() - 20.0f, 100.0f, 16.0f),
                juce::Justification::centredLeft);

    std::vector<std::pair<juce::String, juce::Colour>> legend;

    for (const char* stage : { "input", "output", "none" })
    {
        std::vector<double> x, y;

        // Levels without a matching point are left out, so the line joins whichever measured
        // neighbours exist.
        for (auto level : levels)
            if (const auto* point = findHarmonics (m, stage, level))
            {
                x.push_back (level);
                y.push_back (point->harmonics.thdDb);
            }

        const auto colour = stageColour (stage);
        plotLine (g, axes, x, y, colour);

        g.setColour (colour);

        // Dots mark each measured point. They are not clipped like the line, but `xFor`/`yFor`
        // already clamp them into the area.
        for (size_t i = 0; i < x.size(); ++i)
            g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre ({ axes.xFor (x[i]), axes.yFor (y[i]) }));

        legend.push_back ({ stageLabel (stage) + (juce::String (stage) == "none" ? " (compressor only)" : ""), colour });
    }

    drawLegend (g, axes, legend, true, 250.0f);
}

void drawAliasing (juce::Graphics& g, juce::Rectangle<float> bounds, const CharacterMeasurements& m)
{
    // The x axis is in kHz from 0 to Nyquist. At 48 kHz, ticks run 0–24 in steps of 4. At 44.1
    // kHz, floor(22.05/4)*4 = 20, so the last tick is 20k even though the axis ends at 22.05.
    const double nyquist = m.sampleRate / 2.0;
    // The tone is taken from the first result; with no results the title reads 0 kHz.
    const double toneHz = m.aliasing.empty() ? 0.0 : m.aliasing.front().toneHz;
    const auto axes = drawPanel (g, bounds,
                                 juce::String::formatted ("Aliasing: %.0f kHz sine at 0 dBFS", toneHz / 1000.0),
                                 { {}, 0.0, nyquist / 1000.0, -180.0, 0.0 }, ticks (0.0, std::floor (nyquist / 1000.0 / 4.0) * 4.0, 4.0, "k"),
                                 ticks (-180.0, 0.0, 20.0), "frequency (Hz)", "level (dBc)");
    std::vector<std::pair<juce::String, juce::Colour>> legend;

    // Drawn last to first, so the first (both transformers in) lies on top.
    for (auto it = m.aliasing.rbegin(); it != m.aliasing.rend(); ++it)
    {
        const auto& result = *it;
        std::vector<double> kHz;

        // Frequencies are converted to kHz to match the axis units.
        for (auto f : result.frequencyHz)
            kHz.push_back (f / 1000.0);

        const auto colour = stageColour (result.stage);
        plotLine (g, axes, kHz, result.levelDbc, colour, 1.2f);
        // Inserting at the front undoes the reversed drawing order, so the legend lists results in
        // the same order as `m.aliasing`.
        legend.insert (legend.begin(), std::make_pair (juce::String::formatted ("%s: largest alias %.1f dBc at %.2f kHz",
                                                                                stageLabel (result.stage).toRawUTF8(),
                                                                                result.spur.levelDbc,
                                                                                result.spur.frequencyHz / 1000.0),
                                                       colour));
    }

    drawLegend (g, axes, legend, false, 330.0f);
}
} // namespace

juce::Image drawCharacterSheet (const CharacterMeasurements& m)
{
    // A cleared RGB image of the sheet's fixed size; the software image type keeps drawing in the
    // software renderer.
    juce::Image image (juce::Image::RGB, characterSheetWidth, characterSheetHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);

    g.setColour (textColour);
    g.setFont (plot::font (24.0f, true));
    g.drawText ("TQ4R Compressor: character", juce::Rectangle<int> (24, 12, characterSheetWidth - 48, 32),
                juce::Justification::centredLeft);
    g.setColour (dimTextColour);
    g.setFont (plot::font (13.5f));
    // The header states the fixed measurement conditions, with the sample rate taken from `m`.
    g.drawText ("Measured from the plug-in's processor at " + juce::String (m.sampleRate, 0)
                    + " Hz, 512-sample blocks, latency removed. Unless a panel says otherwise: ratio 1.1, mode A, "
                      "side chain, automatic level and transformers off, gains 0 dB.",
                juce::Rectangle<int> (24, 44, characterSheetWidth - 48, 20), juce::Justification::centredLeft);

    // Below the 76 px header, the rest of the sheet is split into three equal columns and two
    // equal rows with 16 px outer margins.
    const float top = 76.0f, margin = 16.0f;
    const float columnWidth = ((float) characterSheetWidth - 2.0f * margin) / 3.0f;
    const float rowHeight = ((float) characterSheetHeight - top - margin) / 2.0f;
    auto cell = [&] (int column, int row)
    {
        // Each cell is shrunk by 10 px horizontally and 6 px vertically, leaving gutters between
        // panels.
        return juce::Rectangle<float> (margin + columnWidth * (float) column, top + rowHeight * (float) row, columnWidth,
                                       rowHeight)
            .reduced (10.0f, 6.0f);
    };

    // The cells do not overlap and each panel draws its own background, so the order of these
    // calls does not matter.
    drawStaticCurve (g, cell (0, 0), m);
    drawTiming (g, cell (1, 0), m);
    drawFrequencyResponse (g, cell (2, 0), m);
    drawHarmonicBars (g, cell (0, 1), m);
    drawThd (g, cell (1, 1), m);
    drawAliasing (g, cell (2, 1), m);
    return image;
}
} // namespace tq4r::analysis
