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

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

/** Where a knob drawn square in `image` points, in degrees clockwise from straight up: the
    centroid of its near-white pointer and index mark, which are the only near-white pixels
    inside the knob's skirt. */
double pointerAngleDegrees (const juce::Image& image)
{
    const double centre = image.getWidth() / 2.0;
    double sumX = 0.0, sumY = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
            const float whiteness = juce::jmin (c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue());

            if (std::hypot (dx, dy) < 0.42 * image.getWidth() && whiteness > 0.75f)
            {
                sumX += dx * whiteness;
                sumY += dy * whiteness;
            }
        }
    }

    return juce::radiansToDegrees (std::atan2 (sumX, -sumY));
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
    applyFixtureSettings (processor);
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    probe.tick();

    const auto isDecoded = [] (const HiResArt& art) { return art.getDecoded().isValid(); };
    const auto& knobFrames = probe.knobLookAndFeel().getHiResFrames();
    ASSERT_EQ (knobFrames.getNumFrames(), 128);

    const auto oneTimes = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (oneTimes.getBounds(), juce::Rectangle<int> (0, 0, 810, 450));
    EXPECT_FALSE (isDecoded (probe.hiResBackground()));
    EXPECT_EQ (knobFrames.getNumDecoded(), 0);
    EXPECT_FALSE (isDecoded (probe.switchLookAndFeel().getHiResArt()));
    EXPECT_FALSE (isDecoded (probe.switchABLookAndFeel().getHiResArt()));
    EXPECT_FALSE (isDecoded (probe.inputXfmrLed().getHiResArt()));

    const auto twoTimes = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);
    EXPECT_EQ (twoTimes.getBounds(), juce::Rectangle<int> (0, 0, 1620, 900));
    EXPECT_TRUE (isDecoded (probe.hiResBackground()));
    EXPECT_TRUE (isDecoded (probe.switchLookAndFeel().getHiResArt()));
    EXPECT_TRUE (isDecoded (probe.switchABLookAndFeel().getHiResArt()));
    EXPECT_TRUE (isDecoded (probe.inputXfmrLed().getHiResArt()));
    // Only the frames the three knobs show, each large enough to draw the 160 px knob 1:1 at 2x.
    EXPECT_EQ (knobFrames.getNumDecoded(), 3);

    juce::Image twoTimesCanvas (juce::Image::ARGB, 1620, 900, true);
    juce::Graphics twoTimesContext (twoTimesCanvas);
    twoTimesContext.addTransform (juce::AffineTransform::scale (2.0f));
    const auto frame = knobFrames.choose (twoTimesContext, 64);
    ASSERT_TRUE (frame.isValid());
    EXPECT_GE (frame.getWidth(), 320);
    EXPECT_EQ (frame.getHeight(), frame.getWidth());
    EXPECT_TRUE (frame.hasAlphaChannel()) << "the knob's round edge needs the palette's transparency";

    // A second panel draws from the same decoded pixels, not a copy of its own.
    TQ4RAudioProcessor otherProcessor;
    TQ4RAudioProcessorEditor other (otherProcessor);
    TQ4REditorProbe otherProbe { other };
    other.createComponentSnapshot (other.getLocalBounds(), true, 2.0f);
    EXPECT_EQ (otherProbe.knobLookAndFeel().getHiResFrames().choose (twoTimesContext, 64).getPixelData(),
               frame.getPixelData());
    EXPECT_EQ (otherProbe.hiResBackground().getDecoded().getPixelData(), probe.hiResBackground().getDecoded().getPixelData());
}

TEST (EditorHiRes, TurningAKnobThroughItsWholeRangeKeepsOnlyAFewFramesDecoded)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    const auto& knobFrames = probe.knobLookAndFeel().getHiResFrames();

    auto* compress = processor.apvts.getParameter ("COMPRESS_RATIO");
    ASSERT_NE (compress, nullptr);

    const juce::Rectangle<int> knobArea { 170, 150, 160, 160 };
    juce::Image previous;
    int distinctDraws = 0;

    for (int step = 0; step <= 127; ++step)
    {
        compress->setValueNotifyingHost ((float) step / 127.0f);
        probe.tick();
        const auto snapshot = editor.createComponentSnapshot (knobArea, true, 2.0f);

        // The 2x frame points where the parameter says, as the 1x strip does: 128 frames over
        // 270 degrees are 2.1 degrees apart.
        const double expectedDegrees = -135.0 + 270.0 * step / 127.0;
        EXPECT_NEAR (pointerAngleDegrees (snapshot), expectedDegrees, 1.5) << "at step " << step;

        // Every position still draws its own frame: the knob moves at each step.
        if (previous.isValid() && ! sameImage (snapshot, previous))
            ++distinctDraws;

        previous = snapshot.createCopy();
        EXPECT_LE (knobFrames.getNumDecoded(), HiResFrameCache::maxFrames) << "at step " << step;
    }

    EXPECT_GT (distinctDraws, 100) << "the knob should move with its parameter at 2x";
    EXPECT_EQ (knobFrames.getNumDecoded(), HiResFrameCache::maxFrames);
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

// A host's scale reaches the panel through the framework's format wrappers as the editor's scale
// factor (LV2 ui:scaleFactor, VST3 content scale): inside the host's window, sized as the wrapper
// sizes it, the panel is then drawn exactly as a screen of that density draws it.
TEST (EditorHiRes, PanelFollowsTheScaleAHostGives)
{
    TQ4RAudioProcessor processor;
    applyFixtureSettings (processor);

    for (const float scale : { 2.0f, 1.5f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        TQ4RAudioProcessorEditor editor (processor);
        TQ4REditorProbe { editor }.tick();

        juce::Component hostWindow;
        hostWindow.addAndMakeVisible (editor);
        editor.setScaleFactor (scale);
        const auto area = hostWindow.getLocalArea (&editor, editor.getLocalBounds());
        EXPECT_EQ (area, juce::Rectangle<int> (0, 0, juce::roundToInt (810 * scale), juce::roundToInt (450 * scale)));
        hostWindow.setSize (area.getWidth(), area.getHeight());

        const auto hosted = hostWindow.createComponentSnapshot (hostWindow.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (sameImage (hosted, createEditorSnapshot (processor, {}, scale)));
        EXPECT_TRUE (TQ4REditorProbe { editor }.hiResBackground().getDecoded().isValid());

        hostWindow.removeChildComponent (&editor);
    }
}
