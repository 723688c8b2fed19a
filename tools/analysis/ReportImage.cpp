// Draws the picture of one run with the framework's software renderer.
#include "ReportImage.h"

#include "PlotStyle.h"

#include <cmath>

namespace tq4r::analysis
{
namespace
{
using namespace plot;

// Each series keeps one colour across the loudness and level plots and their legends, so input and
// output can be matched from plot to plot.
const juce::Colour inputColour { 0xff4fa3e0 };
const juce::Colour outputColour { 0xfff0a040 };
const juce::Colour reductionColour { 0xffe05050 };

// The plots' value ranges. Plot::yFor clamps to them, so silent blocks (minus infinity dB) and
// deep reduction are drawn on the floor line rather than off the image.
constexpr float levelFloorDb = -60.0f;
constexpr float loudnessTopLufs = 0.0f;
constexpr float loudnessFloorLufs = -60.0f;
constexpr float reductionFloorDb = -18.0f;

/** A tick spacing of 1, 2 or 5 times a power of ten giving at most about maxTicks ticks. */
double niceStep (double range, int maxTicks)
{
    // Example: 10 s over at most 12 ticks gives rough 0.83 and power 0.1. Multipliers 1, 2 and 5
    // give steps below 0.83, and 10 gives 1.0, so ticks fall every second. The 1e-9 floor keeps
    // log10 finite when the range is zero.
    const double rough = range / std::max (1, maxTicks);
    const double power = std::pow (10.0, std::floor (std::log10 (std::max (rough, 1e-9))));

    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * power >= rough)
            return m * power;

    // Fallback if no multiplier is reached by the loop above.
    return 10.0 * power;
}

/** Maps block values to one value per pixel column: the loudest (or deepest) block in each. */
class ColumnMapper
{
public:
    // Needs numBlocks above zero, because map reads block blocks - 1. drawReport only builds one
    // when there are blocks.
    ColumnMapper (size_t numBlocks, int numColumns) : blocks (numBlocks), columns (numColumns) {}

    template <typename Value, typename Pick>
    std::vector<float> map (Value&& value, Pick&& pick) const
    {
        std::vector<float> out ((size_t) columns);

        for (int x = 0; x < columns; ++x)
        {
            // Column x covers the blocks from first up to but not including last. With 1000 blocks
            // over 400 columns, column 0 gets blocks 0 and 1. With 100 blocks over 400 columns,
            // last is forced to first + 1, so each block repeats over about four columns.
            const auto first = (size_t) ((double) x / columns * (double) blocks);
            const auto last = std::max (first + 1, (size_t) ((double) (x + 1) / columns * (double) blocks));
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

    // Linear from topDb at the area's top to bottomDb at its bottom. On the levels plot (0 to -60
    // dB over y 350 to 470), -30 dB lands at y 410.
    float yFor (float db) const
    {
        return juce::jmap (juce::jlimit (bottomDb, topDb, db), topDb, bottomDb, area.getY(), area.getBottom());
    }
};

void drawGrid (juce::Graphics& g, const Plot& plot, float stepDb, const juce::String& caption, const juce::String& unit = "dB")
{
    g.setColour (plotBackground);
    g.fillRect (plot.area);
    g.setFont (plot::font (13.0f));

    // Lines run from top to bottom in steps of stepDb. The 0.01 slack keeps the bottom line after
    // float steps drift, so 0 to -60 in steps of 6 draws 11 lines.
    for (float db = plot.topDb; db >= plot.bottomDb - 0.01f; db -= stepDb)
    {
        const float y = plot.yFor (db);
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, plot.area.getX(), plot.area.getRight());
        g.setColour (dimTextColour);
        // Labels are truncated to whole numbers and right-aligned in the margin left of the plot,
        // 8 px from its edge.
        g.drawText (juce::String ((int) db) + " " + unit, juce::Rectangle<float> (0.0f, y - 8.0f, plot.area.getX() - 8.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    g.setColour (textColour);
    g.setFont (plot::font (14.0f, true));
    g.drawText (caption, plot.area.withHeight (22.0f).translated (8.0f, 4.0f), juce::Justification::centredLeft);
}

void drawTimeAxis (juce::Graphics& g, const juce::Rectangle<float>& area, double seconds)
{
    if (seconds <= 0.0)
        return;

    const double step = niceStep (seconds, 12);
    g.setFont (plot::font (13.0f));

    // The slack keeps a final tick that lands exactly on seconds. Labels get one decimal only when
    // ticks are under a second apart.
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
    // One value per column, each point at its column's centre. An empty vector makes no points and
    // an empty path.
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
                 std::initializer_list<std::pair<juce::String, juce::Colour>> entries, float width = 130.0f)
{
    g.setFont (plot::font (13.0f));
    // Entries are laid out from the right edge leftwards, each width wide. Walking the list
    // backwards makes them read in the given order from left to right.
    float x = area.getRight() - 8.0f;

    for (auto it = std::rbegin (entries); it != std::rend (entries); ++it)
    {
        x -= width;
        g.setColour (it->second);
        g.fillRect (x, area.getY() + 12.0f, 18.0f, 3.0f);
        g.setColour (textColour);
        g.drawText (it->first, juce::Rectangle<float> (x + 24.0f, area.getY() + 5.0f, width - 26.0f, 16.0f),
                    juce::Justification::centredLeft);
    }
}

/** A short-term loudness series (one value every step, the first at one step) as a line over
    the plot, whose width stands for totalSeconds; at most a few points per pixel column, each
    column keeping its loudest value. */
juce::Path loudnessPath (const std::vector<float>& values, double stepSeconds, double totalSeconds, const Plot& plot)
{
    juce::Path path;

    if (values.empty() || totalSeconds <= 0.0)
        return path;

    const int columns = juce::jmax (1, (int) plot.area.getWidth());
    // Thins to about two points per pixel column. Example: a 1096 px plot with 10000 values gives
    // 10000 / 2192, floored to 4 values per point. Fewer values than 2192 keep one value per
    // point.
    const auto perColumn = juce::jmax<size_t> (1, (size_t) ((double) values.size() / (columns * 2.0)));
    bool started = false;

    for (size_t first = 0; first < values.size(); first += perColumn)
    {
        float v = values[first];
        const auto last = std::min (values.size(), first + perColumn);

        for (size_t i = first + 1; i < last; ++i)
            v = std::max (v, values[i]);

        // Value i stands at (i + 1) steps. A point is placed by its group's first value, and x is
        // that time's share of totalSeconds.
        const double t = (double) (first + 1) * stepSeconds;
        const juce::Point<float> p (plot.area.getX() + (float) (t / totalSeconds) * plot.area.getWidth(), plot.yFor (v));

        if (! started)
            path.startNewSubPath (p);
        else
            path.lineTo (p);

        started = true;
    }

    return path;
}

/** The loudness range as a band between its ends, labelled at the right with its width. */
void drawLoudnessRange (juce::Graphics& g, const Plot& plot, const LoudnessFigures& loudness, juce::Colour colour,
                        float labelRightEdge)
{
    // Without both ends and the width, no band is drawn at all.
    if (! loudness.rangeLowLufs.has_value() || ! loudness.rangeHighLufs.has_value() || ! loudness.loudnessRangeLu.has_value())
        return;

    const float top = plot.yFor ((float) *loudness.rangeHighLufs);
    const float bottom = plot.yFor ((float) *loudness.rangeLowLufs);
    // A range whose ends coincide still shows as a one-pixel band.
    const juce::Rectangle<float> band (plot.area.getX(), top, plot.area.getWidth(), juce::jmax (1.0f, bottom - top));

    g.setColour (colour.withAlpha (0.13f));
    g.fillRect (band);
    g.setColour (colour.withAlpha (0.6f));
    const float dashes[] = { 6.0f, 4.0f };

    for (float y : { top, bottom })
        g.drawDashedLine (juce::Line<float> (band.getX(), y, band.getRight(), y), dashes, 2, 1.0f);

    g.setColour (colour);
    g.setFont (plot::font (13.0f, true));
    // The label's right edge is labelRightEdge. drawReport sets the input's 120 px left of the
    // output's, so two ranges at similar heights do not print over each other.
    g.drawText ("LRA " + juce::String (*loudness.loudnessRangeLu, 1) + " LU",
                juce::Rectangle<float> (labelRightEdge - 110.0f, band.getCentreY() - 8.0f, 104.0f, 16.0f),
                juce::Justification::centredRight);
}

juce::String loudnessLegend (const char* name, const LoudnessFigures& loudness)
{
    auto text = juce::String (name);

    if (loudness.integratedLufs.has_value())
        text << " " << juce::String (*loudness.integratedLufs, 1) << " LUFS";

    if (loudness.loudnessRangeLu.has_value())
        text << ", LRA " << juce::String (*loudness.loudnessRangeLu, 1) << " LU";

    return text;
}
} // namespace

juce::Image drawReport (const RunMeasurements& result, const ReportInfo& info)
{
    // Cleared RGB image on the software renderer, so it draws without a display or message loop.
    juce::Image image (juce::Image::RGB, reportWidth, reportHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);

    g.setColour (textColour);
    g.setFont (plot::font (22.0f, true));
    g.drawText ("TQ4R Compressor: " + info.title, juce::Rectangle<int> (24, 12, reportWidth - 48, 30),
                juce::Justification::centredLeft);
    g.setColour (dimTextColour);
    g.setFont (plot::font (13.0f));
    g.drawFittedText (info.settings, juce::Rectangle<int> (24, 44, reportWidth - 48, 36),
                      juce::Justification::topLeft, 2);

    // Three plots stacked with the same left and right edges, so their time axes line up. The gaps
    // between them hold each plot's tick labels, drawn 4 px below its bottom.
    const float left = 80.0f, right = (float) reportWidth - 24.0f;
    const Plot loudness { { left, 92.0f, right - left, 230.0f }, loudnessTopLufs, loudnessFloorLufs };
    const Plot levels { { left, 350.0f, right - left, 120.0f }, 0.0f, levelFloorDb };
    const Plot reduction { { left, 498.0f, right - left, 160.0f }, 0.0f, reductionFloorDb };

    drawGrid (g, loudness, 6.0f, "Short-term loudness (EBU R128, 3 s window)", "LUFS");
    drawGrid (g, levels, 12.0f, "Level (block RMS, dBFS)");
    drawGrid (g, reduction, 3.0f, "Gain reduction (dB)");

    // Run length from the block count. Example: 4500 blocks of 512 at 48 kHz is 48 s. The loudness
    // series is placed against this same span.
    const double seconds = (double) result.blocks.size() * info.blockSize / info.sampleRate;
    drawTimeAxis (g, loudness.area, seconds);
    drawTimeAxis (g, levels.area, seconds);
    drawTimeAxis (g, reduction.area, seconds);

    {
        // Clipping to the loudness plot keeps points past its right edge and range labels out of
        // the margins and the neighbouring plots.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (loudness.area.toNearestInt());
        drawLoudnessRange (g, loudness, result.inputLoudness, inputColour, loudness.area.getRight() - 120.0f);
        drawLoudnessRange (g, loudness, result.outputLoudness, outputColour, loudness.area.getRight());

        if (info.targetLufs.has_value())
        {
            const auto y = loudness.yFor ((float) *info.targetLufs);
            const float dashes[] = { 6.0f, 4.0f };
            g.setColour (textColour.withAlpha (0.8f));
            g.drawDashedLine ({ loudness.area.getX(), y, loudness.area.getRight(), y }, dashes, 2, 1.2f);
            g.setFont (plot::font (12.0f));
            g.drawText ("target " + juce::String (*info.targetLufs, 1) + " LUFS",
                        juce::Rectangle<float> (loudness.area.getX() + 6.0f, y - 16.0f, 160.0f, 14.0f),
                        juce::Justification::centredLeft);
        }

        const auto step = LoudnessFigures::shortTermStepSeconds;
        g.setColour (inputColour.withAlpha (0.9f));
        g.strokePath (loudnessPath (result.inputLoudness.shortTermLufs, step, seconds, loudness), juce::PathStrokeType (1.5f));
        g.setColour (outputColour.withAlpha (0.9f));
        g.strokePath (loudnessPath (result.outputLoudness.shortTermLufs, step, seconds, loudness), juce::PathStrokeType (1.5f));
    }

    if (! result.blocks.empty())
    {
        // One column per pixel of the levels plot. The reduction plot has the same width, so one
        // mapper serves both.
        const ColumnMapper columns (result.blocks.size(), (int) levels.area.getWidth());
        // Levels keep each column's highest block and reduction its lowest, so a single loud block
        // or a brief dip in gain stays visible however many blocks share a pixel.
        auto loudest = [] (float a, float b) { return std::max (a, b); };
        auto deepest = [] (float a, float b) { return std::min (a, b); };
        const auto& blocks = result.blocks;

        const auto input = columns.map ([&] (size_t b) { return blocks[b].inputLevelDb(); }, loudest);
        const auto output = columns.map ([&] (size_t b) { return blocks[b].outputLevelDb(); }, loudest);
        const auto gr = columns.map ([&] (size_t b) { return blocks[b].gainReductionDb(); }, deepest);

        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (levels.area.getUnion (reduction.area).toNearestInt());

        g.setColour (inputColour.withAlpha (0.9f));
        g.strokePath (linePath (input, levels), juce::PathStrokeType (1.5f));
        g.setColour (outputColour.withAlpha (0.9f));
        g.strokePath (linePath (output, levels), juce::PathStrokeType (1.5f));

        auto grLine = linePath (gr, reduction);
        // The fill is the curve closed back along the plot's top edge (0 dB), shading the area
        // between no reduction and the reduction curve.
        auto grFill = grLine;
        grFill.lineTo (reduction.area.getRight(), reduction.area.getY());
        grFill.lineTo (reduction.area.getX(), reduction.area.getY());
        grFill.closeSubPath();
        g.setColour (reductionColour.withAlpha (0.35f));
        g.fillPath (grFill);
        g.setColour (reductionColour);
        g.strokePath (grLine, juce::PathStrokeType (1.5f));
    }

    // Wider entries, because each one carries its integrated loudness and loudness range.
    drawLegend (g, loudness.area,
                { { loudnessLegend ("Input", result.inputLoudness), inputColour },
                  { loudnessLegend ("Output", result.outputLoudness), outputColour } },
                250.0f);
    drawLegend (g, levels.area, { { "Input", inputColour }, { "Output", outputColour } });
    drawLegend (g, reduction.area, { { "Gain reduction", reductionColour } });

    g.setColour (dimTextColour);
    g.setFont (plot::font (13.0f));
    g.drawText ("time (s)", juce::Rectangle<float> (left, (float) reportHeight - 24.0f, right - left, 18.0f),
                juce::Justification::centredRight);

    // Footer: sample rate, block size, latency and whether it was compensated, then the run's
    // deepest and average reduction to one decimal.
    const auto footer = juce::String (info.sampleRate, 0) + " Hz, " + juce::String (info.blockSize)
                        + "-sample blocks, latency " + juce::String (result.latencySamples) + " samples"
                        + (result.latencyCompensated ? " (compensated)" : "")
                        + juce::String::formatted (", deepest %.1f dB, average %.1f dB",
                                                   result.deepestGainReductionDb(), result.averageGainReductionDb());
    // The box stops 80 px short of the right edge, leaving room for the right-aligned "time (s)"
    // caption on the same line.
    g.drawText (footer, juce::Rectangle<float> (left, (float) reportHeight - 24.0f, right - left - 80.0f, 18.0f),
                juce::Justification::centredLeft);

    return image;
}
} // namespace tq4r::analysis
