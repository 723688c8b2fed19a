// The panel on high-density screens: drawn from the 2x art above scale 1, exactly as before at 1.
#include "EditorProbe.h"
#include "EditorSnapshot.h"

#include <BinaryData2x.h>

#include <string>

namespace
{
using tq4r::test::setParam;

/** The settings the scale-1 fixture was drawn with, before the panel had any 2x art. */
void applyFixtureSettings (TQ4RAudioProcessor& p)
{
    setParam (p, "COMPRESS_RATIO", 4.0f);
    setParam (p, "INPUT_GAIN", 3.5f);
    setParam (p, "OUTPUT_GAIN", 12.0f);
    setParam (p, "SIDE_CHAIN", 1.0f);
    setParam (p, "MODE", 1.0f);
    setParam (p, "OUTPUT_XFMR", 1.0f);
}

float luma (juce::Colour c)
{
    return 0.299f * c.getFloatRed() + 0.587f * c.getFloatGreen() + 0.114f * c.getFloatBlue();
}

/** Mean absolute luma step between neighbouring pixels in an area: blur lowers it, detail raises it. */
double edgeEnergy (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    long count = 0;

    for (int y = area.getY(); y < area.getBottom() - 1; ++y)
    {
        for (int x = area.getX(); x < area.getRight() - 1; ++x)
        {
            const float here = luma (pixels.getPixelColour (x, y));
            sum += std::abs (luma (pixels.getPixelColour (x + 1, y)) - here)
                 + std::abs (luma (pixels.getPixelColour (x, y + 1)) - here);
            count += 2;
        }
    }

    return count > 0 ? sum / (double) count : 0.0;
}

juce::Image scaledUp (const juce::Image& image, int factor)
{
    juce::Image out (juce::Image::ARGB, image.getWidth() * factor, image.getHeight() * factor, true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, out.getBounds().toFloat());
    return out;
}
} // namespace

TEST (EditorHiRes, ScaleOneSnapshotIsUnchangedByteForByte)
{
#if JUCE_MAJOR_VERSION >= 8
    GTEST_SKIP() << "the fixture was drawn with JUCE 7's text rendering";
#else
    TQ4RAudioProcessor processor;
    applyFixtureSettings (processor);

    const juce::TemporaryFile temp (".png");
    ASSERT_TRUE (writeEditorSnapshot (processor, temp.getFile()));

    juce::MemoryBlock now, before;
    ASSERT_TRUE (temp.getFile().loadFileAsData (now));
    ASSERT_TRUE (juce::File (TQ4R_FIXTURES_DIR "/panel-1x-before-hires-art.png").loadFileAsData (before));
    EXPECT_TRUE (now == before) << "the scale-1 snapshot changed (" << now.getSize() << " bytes, was "
                                << before.getSize() << ")";
#endif
}

TEST (EditorHiRes, TwoTimesArtIsDecodedOnlyWhenFirstDrawnAboveScaleOneAndIsShared)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    probe.tick();

    const auto isDecoded = [] (const HiResArt& art) { return art.getDecoded().isValid(); };

    const auto oneTimes = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (oneTimes.getBounds(), juce::Rectangle<int> (0, 0, 810, 450));
    EXPECT_FALSE (isDecoded (probe.hiResBackground()));
    EXPECT_FALSE (isDecoded (probe.knobLookAndFeel().getHiResArt()));
    EXPECT_FALSE (isDecoded (probe.switchLookAndFeel().getHiResArt()));
    EXPECT_FALSE (isDecoded (probe.switchABLookAndFeel().getHiResArt()));
    EXPECT_FALSE (isDecoded (probe.inputXfmrLed().getHiResArt()));

    const auto twoTimes = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);
    EXPECT_EQ (twoTimes.getBounds(), juce::Rectangle<int> (0, 0, 1620, 900));
    EXPECT_TRUE (isDecoded (probe.hiResBackground()));
    EXPECT_TRUE (isDecoded (probe.knobLookAndFeel().getHiResArt()));
    EXPECT_TRUE (isDecoded (probe.switchLookAndFeel().getHiResArt()));
    EXPECT_TRUE (isDecoded (probe.switchABLookAndFeel().getHiResArt()));
    EXPECT_TRUE (isDecoded (probe.inputXfmrLed().getHiResArt()));

    // The knob's frames are large enough to draw the 160 px knob 1:1 at 2x.
    const auto& knobArt = probe.knobLookAndFeel().getHiResArt().getDecoded();
    EXPECT_GE (knobArt.getWidth(), 320);
    EXPECT_EQ (knobArt.getHeight(), knobArt.getWidth() * 128);

    // A second panel draws from the same decoded pixels, not a copy of its own.
    TQ4RAudioProcessor otherProcessor;
    TQ4RAudioProcessorEditor other (otherProcessor);
    TQ4REditorProbe otherProbe { other };
    other.createComponentSnapshot (other.getLocalBounds(), true, 2.0f);
    EXPECT_EQ (otherProbe.knobLookAndFeel().getHiResArt().getDecoded().getPixelData(), knobArt.getPixelData());
    EXPECT_EQ (otherProbe.hiResBackground().getDecoded().getPixelData(), probe.hiResBackground().getDecoded().getPixelData());
}

TEST (EditorHiRes, TwoTimesSnapshotIsSharperThanTheOneTimesSnapshotScaledUp)
{
    TQ4RAudioProcessor processor;
    applyFixtureSettings (processor);
    processor.inputSaturationLevel = 0.6f;
    processor.outputSaturationLevel = 1.0f;

    const auto twoTimes = createEditorSnapshot (processor, {}, 2.0f);
    ASSERT_EQ (twoTimes.getBounds(), juce::Rectangle<int> (0, 0, 1620, 900));
    const auto upscaled = scaledUp (createEditorSnapshot (processor), 2);

    struct Row
    {
        const char* name;
        juce::Rectangle<int> area; // panel pixels
    };

    const Row rows[] = {
        { "whole panel", { 0, 0, 810, 450 } },
        { "compress knob", { 170, 150, 160, 160 } },
        { "input gain knob", { 554, 65, 64, 64 } },
        { "mode switch", { 290, 360, 40, 22 } },
        { "input LED", { 46, 336, 24, 24 } },
        { "title lettering", { 130, 50, 250, 60 } },
    };

    for (const auto& row : rows)
    {
        const auto area = row.area * 2;
        const double sharp = edgeEnergy (twoTimes, area);
        const double blurred = edgeEnergy (upscaled, area);
        SCOPED_TRACE (std::string (row.name) + ": " + std::to_string (sharp) + " against " + std::to_string (blurred));
        EXPECT_GT (sharp, blurred * 1.15);
    }
}
