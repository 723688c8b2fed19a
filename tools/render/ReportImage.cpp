/*
 * Draws a fixed-size report image from a render's per-block meters. The upper plot shows block RMS
 * of input and output from 0 to -60 dB, and the lower plot shows gain reduction from 0 to -18 dB,
 * on a shared time axis. drawReport lays out the header, grids and time axes. It then reduces the
 * blocks to one value per pixel column with ColumnMapper, turns those values into paths with
 * linePath, and strokes them clipped to the plots before drawing the legends and footer. Every
 * vertical position goes through Plot::yFor, which clamps out-of-range values to the plot's edge.
 */
#include "ReportImage.h"

#include <cmath>

namespace tq4r::render
{
namespace
{
const juce::Colour background { 0xff15181c };
const juce::Colour plotBackground { 0xff1d2127 };
const juce::Colour gridColour { 0xff343a43 };
const juce::Colour textColour { 0xffd8dde3 };
const juce::Colour dimTextColour { 0xff8f98a3 };
const juce::Colour inputColour { 0xff4fa3e0 };
const juce::Colour outputColour { 0xfff0a040 };
const juce::Colour reductionColour { 0xffe05050 };

// These are the bottoms of the two plots, whose tops are both 0 dB; Plot::yFor draws a value below
// its floor on the bottom edge.
constexpr float levelFloorDb = -60.0f;
constexpr float reductionFloorDb = -18.0f;

// Builds the font through FontOptions on JUCE 8 and later and through the older height-and-style
// constructor before that, so the file builds against either.
juce::Font reportFont (float height, bool bold = false)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}

/** A tick spacing of 1, 2 or 5 times a power of ten giving at most about maxTicks ticks. */
double niceStep (double range, int maxTicks)
{
    // Worked: 37 s over 12 ticks gives rough 3.08 and power 1; the first of 1, 2, 5 reaching 3.08
    // is 5, so ticks fall every 5 s. Clamping rough to 1e-9 keeps log10 away from zero, and
    // maxTicks below 1 counts as 1.
    const double rough = range / std::max (1, maxTicks);
    const double power = std::pow (10.0, std::floor (std::log10 (std::max (rough, 1e-9))));

    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * power >= rough)
            return m * power;

    return 10.0 * power;
}

/** Maps block values to one value per pixel column: the loudest (or deepest) block in each. */
class ColumnMapper
{
public:
    ColumnMapper (size_t numBlocks, int numColumns) : blocks (numBlocks), columns (numColumns) {}

    template <typename Value, typename Pick>
    std::vector<float> map (Value&& value, Pick&& pick) const
    {
        std::vector<float> out ((size_t) columns);

        for (int x = 0; x < columns; ++x)
        {
            // Column x covers the blocks from floor(x·blocks/columns) up to, but not including,
            // the next column's start, and always at least one block. With 5000 blocks over 1096
            // columns, column 0 takes blocks 0 to 3; with fewer blocks than columns, neighbouring
            // columns repeat a block. blocks must be at least 1, which drawReport checks.
            const auto first = (size_t) ((double) x / columns * (double) blocks);
            const auto last = std::max (first + 1, (size_t) ((double) (x + 1) / columns * (double) blocks));
            // Clamping to the last block keeps the first value a valid index.
            float v = value (std::min (first, blocks - 1));

            for (size_t b = first + 1; b < last && b < blocks; ++b)
                v = pick (v, value (b));

            out[(size_t) x] = v;
        }

        return out;
    }

private:
    size_t blocks;
    int columns;
};

struct Plot
{
    juce::Rectangle<float> area;
    float topDb, bottomDb;

    // Clamps db to the range, then maps topDb to the area's top and bottomDb to its bottom. In the
    // level plot, 92 px down and 340 high over 0 to -60 dB, -12 dB lands at 92 + 68 = 160.
    float yFor (float db) const
    {
        return juce::jmap (juce::jlimit (bottomDb, topDb, db), topDb, bottomDb, area.getY(), area.getBottom());
    }
};

void drawGrid (juce::Graphics& g, const Plot& plot, float stepDb, const juce::String& caption)
{
    g.setColour (plotBackground);
    g.fillRect (plot.area);
    g.setFont (reportFont (13.0f));

    // The 0.01 dB slack keeps the bottom line when repeated subtraction leaves db a hair below the
    // floor. Steps of 12 draw 0 to -60 (six lines), and steps of 3 draw 0 to -18 (seven).
    for (float db = plot.topDb; db >= plot.bottomDb - 0.01f; db -= stepDb)
    {
        const float y = plot.yFor (db);
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, plot.area.getX(), plot.area.getRight());
        g.setColour (dimTextColour);
        // Labels sit in the left margin, right-aligned 8 px short of the plot and centred on their
        // line.
        g.drawText (juce::String ((int) db) + " dB", juce::Rectangle<float> (0.0f, y - 8.0f, plot.area.getX() - 8.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    g.setColour (textColour);
    g.setFont (reportFont (14.0f, true));
    g.drawText (caption, plot.area.withHeight (22.0f).translated (8.0f, 4.0f), juce::Justification::centredLeft);
}

void drawTimeAxis (juce::Graphics& g, const juce::Rectangle<float>& area, double seconds)
{
    // A zero or negative length would divide by zero below, so no axis is drawn.
    if (seconds <= 0.0)
        return;

    const double step = niceStep (seconds, 12);
    g.setFont (reportFont (13.0f));

    // The 1e-9 slack keeps the last tick when the length is an exact multiple of the step. Labels
    // take one decimal only when the step is under a second.
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        const float x = area.getX() + (float) (t / seconds) * area.getWidth();
        g.setColour (gridColour);
        g.drawVerticalLine ((int) x, area.getY(), area.getBottom());
        g.setColour (dimTextColour);
        g.drawText (juce::String (t, step < 1.0 ? 1 : 0) + " s",
                    juce::Rectangle<float> (x - 40.0f, area.getBottom() + 4.0f, 80.0f, 16.0f),
                    juce::Justification::centredTop);
    }
}

juce::Path linePath (const std::vector<float>& values, const Plot& plot)
{
    juce::Path path;
    // Each value sits at the centre of its column, so n values spread evenly across the plot's
    // width; values must not be empty.
    const float dx = plot.area.getWidth() / (float) values.size();

    for (size_t x = 0; x < values.size(); ++x)
    {
        const juce::Point<float> p (plot.area.getX() + ((float) x + 0.5f) * dx, plot.yFor (values[x]));

        if (x == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    return path;
}

void drawLegend (juce::Graphics& g, juce::Rectangle<float> area,
                 std::initializer_list<std::pair<juce::String, juce::Colour>> entries)
{
    g.setFont (reportFont (13.0f));
    // Entries are drawn in reverse, right to left from 8 px inside the right edge, so they read in
    // the given order and end at the right. Each takes a 130 px slot holding an 18 by 3 swatch and
    // its label.
    float x = area.getRight() - 8.0f;

    for (auto it = std::rbegin (entries); it != std::rend (entries); ++it)
    {
        const float width = 130.0f;
        x -= width;
        g.setColour (it->second);
        g.fillRect (x, area.getY() + 12.0f, 18.0f, 3.0f);
        g.setColour (textColour);
        g.drawText (it->first, juce::Rectangle<float> (x + 24.0f, area.getY() + 5.0f, width - 26.0f, 16.0f),
                    juce::Justification::centredLeft);
    }
}
} // namespace

juce::Image drawReport (const RenderResult& result, const ReportInfo& info)
{
    juce::Image image (juce::Image::RGB, reportWidth, reportHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);

    g.setColour (textColour);
    g.setFont (reportFont (22.0f, true));
    g.drawText ("TQ4R Compressor: " + info.title, juce::Rectangle<int> (24, 12, reportWidth - 48, 30),
                juce::Justification::centredLeft);
    g.setColour (dimTextColour);
    g.setFont (reportFont (13.0f));
    g.drawFittedText (info.settings, juce::Rectangle<int> (24, 44, reportWidth - 48, 36),
                      juce::Justification::topLeft, 2);

    // The 80 px left margin holds the dB labels. Both plots share their left and right edges, so
    // the two time axes line up.
    const float left = 80.0f, right = (float) reportWidth - 24.0f;
    const Plot levels { { left, 92.0f, right - left, 340.0f }, 0.0f, levelFloorDb };
    const Plot reduction { { left, 470.0f, right - left, 190.0f }, 0.0f, reductionFloorDb };

    drawGrid (g, levels, 12.0f, "Level (block RMS, dBFS)");
    drawGrid (g, reduction, 3.0f, "Gain reduction (dB)");

    // The length counts every block as blockSize samples: 4000 blocks of 512 at 48 kHz give 42.67
    // s.
    const double seconds = (double) result.blocks.size() * info.blockSize / info.sampleRate;
    drawTimeAxis (g, levels.area, seconds);
    drawTimeAxis (g, reduction.area, seconds);

    if (! result.blocks.empty())
    {
        // Maps to one column per pixel of plot width, 1096 with this layout. Both plots are
        // equally wide, so one mapper serves all three curves.
        const ColumnMapper columns (result.blocks.size(), (int) levels.area.getWidth());
        // Levels keep the loudest block in a column and gain reduction keeps the lowest, so a
        // short peak or dip survives when many blocks share a pixel.
        auto loudest = [] (float a, float b) { return std::max (a, b); };
        auto deepest = [] (float a, float b) { return std::min (a, b); };
        const auto& blocks = result.blocks;

        const auto input = columns.map ([&] (size_t b) { return blocks[b].inputLevelDb(); }, loudest);
        const auto output = columns.map ([&] (size_t b) { return blocks[b].outputLevelDb(); }, loudest);
        const auto gr = columns.map ([&] (size_t b) { return blocks[b].gainReductionDb(); }, deepest);

        // The saved state restores the clip when this block ends, so the legends and footer are
        // drawn unclipped.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (levels.area.getUnion (reduction.area).toNearestInt());

        g.setColour (inputColour.withAlpha (0.9f));
        g.strokePath (linePath (input, levels), juce::PathStrokeType (1.5f));
        g.setColour (outputColour.withAlpha (0.9f));
        g.strokePath (linePath (output, levels), juce::PathStrokeType (1.5f));

        auto grLine = linePath (gr, reduction);
        // The fill follows the curve and then returns along the plot's top edge (0 dB), shading
        // the band between no reduction and the curve.
        auto grFill = grLine;
        grFill.lineTo (reduction.area.getRight(), reduction.area.getY());
        grFill.lineTo (reduction.area.getX(), reduction.area.getY());
        grFill.closeSubPath();
        g.setColour (reductionColour.withAlpha (0.35f));
        g.fillPath (grFill);
        g.setColour (reductionColour);
        g.strokePath (grLine, juce::PathStrokeType (1.5f));
    }

    drawLegend (g, levels.area, { { "Input", inputColour }, { "Output", outputColour } });
    drawLegend (g, reduction.area, { { "Gain reduction", reductionColour } });

    g.setColour (dimTextColour);
    g.setFont (reportFont (13.0f));
    g.drawText ("time (s)", juce::Rectangle<float> (left, (float) reportHeight - 24.0f, right - left, 18.0f),
                juce::Justification::centredRight);

    // Shows the rate with no decimals, the block size, the latency, and the deepest and average
    // gain reduction to one decimal.
    const auto footer = juce::String (info.sampleRate, 0) + " Hz, " + juce::String (info.blockSize)
                        + "-sample blocks, latency " + juce::String (result.latencySamples) + " samples"
                        + (result.latencyCompensated ? " (compensated)" : "")
                        + juce::String::formatted (", deepest %.1f dB, average %.1f dB",
                                                   result.deepestGainReductionDb(), result.averageGainReductionDb());
    // The footer stops 80 px short of the full width to stay clear of the right-aligned time
    // caption on the same row.
    g.drawText (footer, juce::Rectangle<float> (left, (float) reportHeight - 24.0f, right - left - 80.0f, 18.0f),
                juce::Justification::centredLeft);

    return image;
}
} // namespace tq4r::render
