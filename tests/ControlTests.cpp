/*
 * Checks the panel's image-strip controls and level meters by drawing them into images and reading
 * pixels back. A synthetic strip colours every frame so that frameAt can tell from one pixel which
 * frame was drawn; renderKnob calls the knob's look-and-feel directly, while the switch, LED and
 * slider checks draw whole components through snapshotOf. Meters are drawn through setLevel and
 * snapshotOf, and barCoverage turns their centre column into the fraction of bar in each row. The
 * last checks pin when an LED or a meter asks to repaint and the tolerance of
 * meterLevelsApproximatelyEqual.
 */
#include "EditorProbe.h"

#include <cmath>
#include <limits>

namespace
{
/** A filmstrip of `frames` solid frames, frame k coloured (k, 255 - k, 77), each 4 x 4 pixels. */
juce::Image numberedFilmstrip (int frames)
{
    // Frames are stacked top to bottom in one 4-pixel-wide column; the image starts cleared to
    // transparent.
    juce::Image strip (juce::Image::ARGB, 4, 4 * frames, true);
    juce::Graphics g (strip);
    for (int k = 0; k < frames; ++k)
    {
        // Red plus green is 255 for every frame, which frameAt checks; the byte cast means frames
        // from 256 up would repeat colours, and these checks use at most 128.
        g.setColour (juce::Colour ((juce::uint8) k, (juce::uint8) (255 - k), (juce::uint8) 77));
        g.fillRect (0, 4 * k, 4, 4);
    }
    return strip;
}

/** The frame number a numbered filmstrip shows at a pixel, or -1 if the pixel is not a frame colour.
    Scaled drawing may soften the outermost pixels' alpha a little, never their colour. */
int frameAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    // A transparent pixel fails the alpha test, so background reads -1; frame 64, for example, is
    // (64, 191, 77) and reads 64.
    if (c.getAlpha() < 240 || std::abs (c.getBlue() - 77) > 1 || std::abs (c.getRed() + c.getGreen() - 255) > 1)
        return -1;
    return c.getRed();
}

juce::Image renderKnob (FilmstripKnobLookAndFeel& lf, juce::Slider& slider, float position,
                        juce::Rectangle<int> area, int imageSize)
{
    // Cleared, so any pixel the look-and-feel leaves alone has alpha 0.
    juce::Image out (juce::Image::ARGB, imageSize, imageSize, true);
    juce::Graphics g (out);
    // Start and end angles are passed as 0 and 1; only the position varies between checks.
    lf.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), position, 0.0f, 1.0f, slider);
    return out;
}

/** Rows of a rendered meter's centre column, as the fraction of the bar colour each shows. */
std::vector<float> barCoverage (const juce::Image& meterImage, bool redConstant)
{
    std::vector<float> rows;
    const int x = meterImage.getWidth() / 2;
    for (int y = 0; y < meterImage.getHeight(); ++y)
    {
        const auto c = meterImage.getPixelAt (x, y);
        // Both gradients keep one channel at full scale (green for cyan-white, red for the
        // gain-reduction reds), so over black that channel measures how much of the row is bar.
        rows.push_back ((redConstant ? c.getRed() : c.getGreen()) / 255.0f);
    }
    return rows;
}

juce::Image renderMeter (VerticalMeter& meter, float levelDb)
{
    meter.setLevel (levelDb);
    return snapshotOf (meter);
}
} // namespace

//==============================================================================
TEST (FilmstripKnob, PositionSelectsTheRoundedFrameAndStaysInRange)
{
    // With 128 frames, position p shows frame round (127 p): 0.25 gives 31.75, so 32; 1/127 gives
    // 1; positions outside 0 to 1 clamp to the end frames.
    constexpr int frames = 128;
    FilmstripKnobLookAndFeel lf (numberedFilmstrip (frames), frames);
    juce::Slider slider;

    struct Row
    {
        float position;
        int frame;
    };

    const Row rows[] = {
        { 0.0f, 0 },      { 1.0f, 127 },  { 0.5f, 64 },   // 63.5 rounds away from zero
        { 0.25f, 32 },    { 1.0f / 127.0f, 1 },
        { -0.001f, 0 },   { -0.5f, 0 },   { -10.0f, 0 },
        { 1.001f, 127 },  { 1.5f, 127 },  { 10.0f, 127 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.position);
        // Each 4 x 4 frame is drawn scaled up to 16 x 16.
        const auto image = renderKnob (lf, slider, row.position, { 0, 0, 16, 16 }, 16);
        // Inner pixels only: the outermost ones may be blended with the edge by the scaling.
        for (const auto p : { juce::Point<int> (2, 2), juce::Point<int> (8, 8), juce::Point<int> (13, 13) })
            EXPECT_EQ (frameAt (image, p.x, p.y), row.frame);
    }
}

TEST (FilmstripKnob, DrawsOnlyIntoTheGivenRectangle)
{
    FilmstripKnobLookAndFeel lf (numberedFilmstrip (128), 128);
    juce::Slider slider;
    // Full position into a 10 x 12 rectangle at (5, 6) of a 24 x 24 image: pixels x 5 to 14 and y
    // 6 to 17 must show frame 127, all others stay transparent.
    const auto image = renderKnob (lf, slider, 1.0f, { 5, 6, 10, 12 }, 24);

    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
        {
            const bool inside = x >= 5 && x < 15 && y >= 6 && y < 18;
            ASSERT_EQ (frameAt (image, x, y), inside ? 127 : -1) << x << "," << y;
            if (! inside)
            {
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
            }
        }
}

TEST (FilmstripKnob, DisabledKnobGetsAHalfBlackOverlayOverExactlyItsRectangle)
{
    // A plain white strip read as two 4 x 4 frames, so any darkening comes from the overlay alone.
    juce::Image white (juce::Image::ARGB, 4, 8, true);
    white.clear (white.getBounds(), juce::Colours::white);
    FilmstripKnobLookAndFeel lf (white, 2);

    juce::Component parent;
    juce::Slider slider;
    parent.addChildComponent (slider);

    const juce::Rectangle<int> area (4, 4, 10, 10);
    const auto enabled = renderKnob (lf, slider, 0.0f, area, 20);
    parent.setEnabled (false); // disabling a parent disables the knob too
    ASSERT_FALSE (slider.isEnabled());
    const auto disabled = renderKnob (lf, slider, 0.0f, area, 20);

    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
        {
            const auto e = enabled.getPixelAt (x, y);
            const auto d = disabled.getPixelAt (x, y);
            if (area.contains (x, y))
            {
                // Inside, the enabled knob is opaque white and the disabled one opaque grey near
                // 127 in every channel, white under half black; outside, both stay transparent.
                ASSERT_EQ (e.getARGB(), 0xffffffffu);
                ASSERT_EQ (d.getAlpha(), 255);
                ASSERT_NEAR (d.getRed(), 127, 1) << x << "," << y;
                ASSERT_EQ (d.getRed(), d.getGreen());
                ASSERT_EQ (d.getRed(), d.getBlue());
            }
            else
            {
                ASSERT_EQ (e.getAlpha(), 0);
                ASSERT_EQ (d.getAlpha(), 0) << x << "," << y;
            }
        }
}

TEST (FilmstripKnob, InvalidFilmstripDrawsNothing)
{
    // A null image: nothing is drawn, and with the slider disabled the overlay is not drawn
    // either.
    FilmstripKnobLookAndFeel lf (juce::Image(), 128);
    juce::Slider slider;
    slider.setEnabled (false);
    const auto image = renderKnob (lf, slider, 0.5f, { 0, 0, 16, 16 }, 16);

    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

TEST (FilmstripKnob, SliderPaintsThroughTheLookAndFeel)
{
    FilmstripKnobLookAndFeel lf (numberedFilmstrip (128), 128);
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // A range of 0 to 127 over 128 frames makes value v show frame v, so the centre pixel tells
    // whether the slider drew through this look-and-feel.
    slider.setRange (0.0, 127.0);
    slider.setLookAndFeel (&lf);
    slider.setBounds (0, 0, 40, 40);

    for (const double value : { 0.0, 40.0, 127.0 })
    {
        slider.setValue (value, juce::dontSendNotification);
        EXPECT_EQ (frameAt (snapshotOf (slider), 20, 20), (int) value);
    }

    // Detached before the look-and-feel goes out of scope.
    slider.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (FilmstripSwitch, FrameFollowsToggleStateForBothArtKinds)
{
    const auto onOff = juce::ImageCache::getFromMemory (BinaryData::Switch_100x60_2f_png, BinaryData::Switch_100x60_2f_pngSize);
    const auto ab = juce::ImageCache::getFromMemory (BinaryData::Switch_AB_100x60_2f_png, BinaryData::Switch_AB_100x60_2f_pngSize);
    ASSERT_TRUE (onOff.isValid());
    ASSERT_TRUE (ab.isValid());

    struct Row
    {
        const juce::Image* art;
        bool firstFrameIsOn;
        bool toggleState;
        int frame;
    };

    // With the lettered on/off art the first frame is On; with the A/B art the first frame is A,
    // which the switch shows when off.
    const Row rows[] = {
        { &onOff, true, true, 0 },   // lettered On
        { &onOff, true, false, 1 },  // lettered Off
        { &ab, false, false, 0 },    // A
        { &ab, false, true, 1 },     // B
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.firstFrameIsOn ? "on/off art" : "A/B art") + (row.toggleState ? " on" : " off"));
        FilmstripSwitchLookAndFeel lf (*row.art, row.firstFrameIsOn);
        juce::ToggleButton button;
        button.setLookAndFeel (&lf);
        button.setBounds (0, 0, 40, 22);
        button.setToggleState (row.toggleState, juce::dontSendNotification);

        const auto shown = snapshotOf (button);
        EXPECT_TRUE (samePixels (shown, referenceFrame (*row.art, 2, row.frame, 40, 22)));
        // The other frame must not match too, so the check cannot pass with two frames that look
        // alike.
        EXPECT_FALSE (samePixels (shown, referenceFrame (*row.art, 2, 1 - row.frame, 40, 22)));
        button.setLookAndFeel (nullptr);
    }
}

TEST (FilmstripSwitch, HighlightAndPressDoNotChangeTheFrame)
{
    // Two numbered frames with the first meaning on; the button is untoggled, so frame 1 is
    // expected whatever the highlight and press flags.
    FilmstripSwitchLookAndFeel lf (numberedFilmstrip (2), true);
    juce::ToggleButton button;
    button.setBounds (0, 0, 10, 10);

    for (const bool highlighted : { false, true })
        for (const bool down : { false, true })
        {
            juce::Image out (juce::Image::ARGB, 10, 10, true);
            juce::Graphics g (out);
            // Called directly, so the button needs no look-and-feel set.
            lf.drawToggleButton (g, button, highlighted, down);
            EXPECT_EQ (frameAt (out, 5, 5), 1);
        }
}

TEST (FilmstripSwitch, DisabledSwitchGetsAHalfBlackOverlay)
{
    juce::Image white (juce::Image::ARGB, 4, 8, true);
    white.clear (white.getBounds(), juce::Colours::white);
    FilmstripSwitchLookAndFeel lf (white, true);

    juce::ToggleButton button;
    button.setLookAndFeel (&lf);
    button.setBounds (0, 0, 12, 8);
    button.setEnabled (false);

    // Every pixel of the 12 x 8 button must be almost opaque grey near 127: the white art under
    // the half-black overlay.
    const auto shown = snapshotOf (button);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
        {
            const auto c = shown.getPixelAt (x, y);
            ASSERT_GE (c.getAlpha(), 250);
            ASSERT_NEAR (c.getRed(), 127, 1) << x << "," << y;
        }

    button.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (FilmstripLed, ValueSelectsTheRoundedClampedFrame)
{
    struct Row
    {
        float value;
        int frame;
    };

    // Sixteen frames, value v shows round (15 v) clamped to 0 to 15: 0.5 gives 7.5, so 8; 0.2
    // gives 3; 0.7 gives 10.5, so 11; NaN shows frame 0 and infinity frame 15.
    const Row rows[] = {
        { 0.0f, 0 }, { 0.5f, 8 }, { 1.0f, 15 }, { -0.3f, 0 }, { 1.2f, 15 },
        { 0.2f, 3 }, { 0.7f, 11 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 15 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        FilmstripLed led (numberedFilmstrip (16), 16);
        led.setBounds (0, 0, 24, 24);
        led.setValue (0.9f); // start away from the expected frame
        led.setValue (row.value);
        EXPECT_EQ (led.getCurrentFrame(), row.frame);
        EXPECT_EQ (frameAt (snapshotOf (led), 12, 12), row.frame);
    }
}

TEST (FilmstripLed, StartsUnlitAndLetsClicksThrough)
{
    FilmstripLed led (numberedFilmstrip (16), 16);
    led.setBounds (0, 0, 24, 24);
    EXPECT_EQ (led.getCurrentFrame(), 0);
    EXPECT_EQ (frameAt (snapshotOf (led), 12, 12), 0);

    // Both flags start true, so false results show the call wrote each of them.
    bool self = true, children = true;
    led.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST (FilmstripLed, RepaintsOnlyWhenTheFrameChanges)
{
    FilmstripLed led (numberedFilmstrip (16), 16);
    led.setBounds (0, 0, 24, 24);
    led.setVisible (true);
    auto& repaints = countRepaints (led);

    led.setValue (0.0f); // already frame 0
    EXPECT_EQ (repaints.count, 0);
    // 0.5 moves to frame 8, one repaint; repeating it adds none.
    led.setValue (0.5f);
    EXPECT_EQ (repaints.count, 1);
    led.setValue (0.5f);
    EXPECT_EQ (repaints.count, 1);
    led.setValue (0.51f); // 7.65 is still frame 8
    EXPECT_EQ (repaints.count, 1);
    // Frame 15 is a change, the second repaint.
    led.setValue (1.0f);
    EXPECT_EQ (repaints.count, 2);
}

TEST (FilmstripLed, InvalidFilmstripPaintsNothing)
{
    FilmstripLed led (juce::Image(), 16);
    led.setBounds (0, 0, 24, 24);
    led.setValue (1.0f);
    const auto image = snapshotOf (led);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

//==============================================================================
TEST (VerticalMeter, DefaultsAreALevelMeter)
{
    VerticalMeter meter;
    // A default meter is white at the top and cyan at the bottom, fills upward over -60 to 0 dB
    // and starts at the floor.
    EXPECT_EQ (meter.getTopColour().getARGB(), 0xffffffffu);
    EXPECT_EQ (meter.getBottomColour().getARGB(), 0xff00ffffu);
    EXPECT_EQ (meter.getDirection(), VerticalMeter::FillDirection::bottomUp);
    EXPECT_EQ (meter.getRangeStartDb(), -60.0f);
    EXPECT_EQ (meter.getRangeEndDb(), 0.0f);
    EXPECT_EQ (meter.getLevelDb(), -60.0f);
    // The fill direction's numeric values and four-byte size are fixed as well.
    EXPECT_EQ ((int) VerticalMeter::FillDirection::bottomUp, 0);
    EXPECT_EQ ((int) VerticalMeter::FillDirection::topDown, 1);
    EXPECT_EQ (sizeof (VerticalMeter::FillDirection), 4u);

    bool self = true, children = true;
    meter.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST (VerticalMeter, BarHeightFollowsTheLevel)
{
    struct Row
    {
        const char* what;
        bool gainReduction;
        float levelDb;
        float barRows;  // rows covered by the bar, partial rows counting by fraction
        bool fromTop;
    };

    // A 248-row level meter spans 60 dB, about 4.13 rows per dB: -30 gives 124 rows and -45, 15 dB
    // above the floor, gives 62. The reduction meter spans 0 to -18 dB from the top, so -6 dB
    // gives 248 / 3, about 82.7 rows; levels past either end clamp.
    const Row rows[] = {
        { "level at floor", false, -60.0f, 0.0f, false },
        { "level below floor", false, -90.0f, 0.0f, false },
        { "level at half", false, -30.0f, 124.0f, false },
        { "level full", false, 0.0f, 248.0f, false },
        { "level above full", false, 6.0f, 248.0f, false },
        { "level at -45", false, -45.0f, 62.0f, false },
        { "no reduction", true, 0.0f, 0.0f, true },
        { "reduction positive", true, 3.0f, 0.0f, true },
        { "reduction 6 dB", true, -6.0f, 248.0f / 3.0f, true },
        { "reduction 18 dB", true, -18.0f, 248.0f, true },
        { "reduction beyond", true, -30.0f, 248.0f, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto meter = row.gainReduction
                       ? std::make_unique<VerticalMeter> (juce::Colour (0xffff8080), juce::Colour (0xffff0000),
                                                          VerticalMeter::FillDirection::topDown, 0.0f, -18.0f)
                       : std::make_unique<VerticalMeter>();
        meter->setBounds (0, 0, row.gainReduction ? 36 : 21, 248);

        const auto image = renderMeter (*meter, row.levelDb);
        // The reduction meter is read by its red channel, the level meter by its green.
        const auto coverage = barCoverage (image, row.gainReduction);

        float total = 0.0f;
        for (auto c : coverage)
            total += c;
        // The total must match to within 0.02 of a row, a partial row counting by its fraction.
        EXPECT_NEAR (total, row.barRows, 0.02f);

        // The bar is contiguous from its edge: full rows, then at most one partial row, then black.
        const auto fullRows = (int) std::floor (row.barRows);
        for (int i = 0; i < 248; ++i)
        {
            // i counts rows from the bar's starting edge, the top for the reduction meter and the
            // bottom for the level meter.
            const int y = row.fromTop ? i : 247 - i;
            if (i < fullRows)
            {
                ASSERT_NEAR (coverage[(size_t) y], 1.0f, 0.01f) << "row " << y;
            }
            else if (i > fullRows)
            {
                // The row at index fullRows may be partial and is not checked; rows past it must
                // be opaque black at x = 10.
                ASSERT_EQ (image.getPixelAt (10, y).getARGB(), 0xff000000u) << "row " << y;
            }
        }
    }
}

TEST (VerticalMeter, GradientSpansTheWholeHeight)
{
    VerticalMeter level;
    level.setBounds (0, 0, 21, 248);
    const auto full = renderMeter (level, 0.0f);
    EXPECT_GT (full.getPixelAt (10, 0).getRed(), 250);    // white at the top
    EXPECT_LT (full.getPixelAt (10, 247).getRed(), 5);    // cyan at the bottom
    EXPECT_EQ (full.getPixelAt (10, 247).getGreen(), 255);
    EXPECT_EQ (full.getPixelAt (10, 247).getBlue(), 255);

    // A short bar shows only the colour near its own edge, not the whole gradient squeezed.
    const auto low = renderMeter (level, -54.0f);
    EXPECT_LT (low.getPixelAt (10, 240).getRed(), 15);

    VerticalMeter gr (juce::Colour (0xffff8080), juce::Colour (0xffff0000), VerticalMeter::FillDirection::topDown, 0.0f, -18.0f);
    gr.setBounds (0, 0, 36, 248);
    const auto grFull = renderMeter (gr, -18.0f);
    // The full reduction meter's top is near the top colour's green of 0x80 and its bottom is pure
    // red.
    EXPECT_NEAR (grFull.getPixelAt (18, 0).getGreen(), 0x80, 2);
    EXPECT_LT (grFull.getPixelAt (18, 247).getGreen(), 3);
    EXPECT_EQ (grFull.getPixelAt (18, 247).getRed(), 255);
}

TEST (VerticalMeter, NaNLevelDrawsBlack)
{
    VerticalMeter meter;
    meter.setBounds (0, 0, 21, 248);
    // A NaN level fills no rows, so every centre pixel stays opaque black.
    const auto image = renderMeter (meter, std::numeric_limits<float>::quiet_NaN());
    for (int y = 0; y < 248; ++y)
        ASSERT_EQ (image.getPixelAt (10, y).getARGB(), 0xff000000u);
}

TEST (VerticalMeter, RepaintsOnlyWhenTheLevelChangesBeyondTheTolerance)
{
    VerticalMeter meter;
    meter.setBounds (0, 0, 21, 248);
    meter.setVisible (true);
    auto& repaints = countRepaints (meter);

    // Equal to the starting level, so no repaint.
    meter.setLevel (-60.0f);
    EXPECT_EQ (repaints.count, 0);
    meter.setLevel (std::nextafter (-60.0f, 0.0f)); // one float step: within the relative tolerance
    EXPECT_EQ (repaints.count, 0);
    // Within tolerance the stored level is not updated either.
    EXPECT_EQ (meter.getLevelDb(), -60.0f);
    // A tenth of a dB is beyond the tolerance: one repaint, and the new level is stored.
    meter.setLevel (-59.9f);
    EXPECT_EQ (repaints.count, 1);
    EXPECT_EQ (meter.getLevelDb(), -59.9f);
    meter.setLevel (-59.9f);
    EXPECT_EQ (repaints.count, 1);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    meter.setLevel (nan);
    meter.setLevel (nan);
    EXPECT_EQ (repaints.count, 3); // NaN equals nothing, itself included
}

TEST (VerticalMeter, ApproximateEquality)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float eps = std::numeric_limits<float>::epsilon();
    const float minNormal = std::numeric_limits<float>::min();

    struct Row
    {
        float a, b;
        bool equal;
    };

    // Tolerance scales with size: a difference of epsilon times the magnitude passes, twice that
    // fails; near zero, up to the smallest normal float passes. Infinities equal only themselves
    // and NaN equals nothing.
    const Row rows[] = {
        { 0.0f, 0.0f, true },
        { -60.0f, -60.0f, true },
        { -60.0f, std::nextafter (-60.0f, 0.0f), true },   // negative values use their magnitude
        { std::nextafter (-60.0f, 0.0f), -60.0f, true },
        { -60.0f, std::nextafter (-60.0f, -100.0f), true },
        { -60.0f, -60.0001f, false },
        { -6.5f, std::nextafter (-6.5f, 0.0f), true },
        { -0.5f, -0.5f - 0.5f * eps, true },
        { -0.5f, -0.5f - 2.0f * eps, false },
        { 1.0f, 1.0f + eps, true },
        { 1.0f, 1.0f + 2.0f * eps, false },
        { 0.0f, minNormal, true },                        // the absolute tolerance
        { 0.0f, -minNormal, true },
        { 0.0f, 2.0f * minNormal, false },
        { 0.0f, 1.0e-30f, false },
        { -0.0f, 0.0f, true },
        { inf, inf, true },
        { -inf, -inf, true },
        { inf, -inf, false },
        { inf, 3.0e38f, false },
        { nan, nan, false },
        { nan, 0.0f, false },
        { 0.0f, nan, false },
        { nan, inf, false },
    };

    for (const auto& row : rows)
    {
        // Nine digits, so neighbouring floats print apart.
        SCOPED_TRACE (juce::String (row.a, 9) + " vs " + juce::String (row.b, 9));
        EXPECT_EQ (meterLevelsApproximatelyEqual (row.a, row.b), row.equal);
    }
}
