// The sheet drawn from measurements made up here, so the drawing is tested without measuring.

#include <CharacterSheet.h>

#include <gtest/gtest.h>

namespace tq4r::analysis
{
namespace
{
// Counts pixels whose red, green and blue each differ from the given colour by at most 7; alpha is
// ignored, so nearby shades such as antialiased edges also count.
int countPixelsNear (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = pixels.getPixelColour (x, y);

            if (std::abs (p.getRed() - colour.getRed()) < 8 && std::abs (p.getGreen() - colour.getGreen()) < 8
                && std::abs (p.getBlue() - colour.getBlue()) < 8)
                ++count;
        }

    return count;
}
} // namespace

TEST (CharacterSheetDrawing, HasTheStatedSizeEvenWithNothingMeasured)
{
    // An empty set of measurements must still produce a sheet of the fixed size.
    const auto image = drawCharacterSheet ({});
    EXPECT_EQ (image.getWidth(), characterSheetWidth);
    EXPECT_EQ (image.getHeight(), characterSheetHeight);
}

TEST (CharacterSheetDrawing, DrawsEachCurveItIsGiven)
{
    CharacterMeasurements m;
    const juce::Colour firstCurveColour (0xff4fa3e0);
    // Baseline of pixels already near the first curve's colour with no curves drawn. It is
    // subtracted below so that only the curve's own pixels are counted.
    const auto blank = countPixelsNear (drawCharacterSheet (m), firstCurveColour);

    StaticCurve curve;
    curve.ratio = 2.0f;

    // One point per dB, 61 points from -60 to 0 dBFS.
    for (int db = -60; db <= 0; ++db)
    {
        curve.inputDbfs.push_back (db);
        // Unity below -24 dBFS, then half the rise above it, matching ratio 2. For example, 0 dBFS
        // in gives -24 + 24 / 2 = -12.
        curve.outputDbfs.push_back (db < -24 ? db : -24.0 + (db + 24.0) / 2.0);
    }

    m.staticCurves.push_back (curve);
    const auto drawn = countPixelsNear (drawCharacterSheet (m), firstCurveColour);

    // A diagonal across a panel some 400 pixels wide, plus its legend swatch.
    EXPECT_GT (drawn - blank, 400);
}
} // namespace tq4r::analysis
