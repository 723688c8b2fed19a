// The panel's art: the embedded images at both densities, the shared cache of decoded 2x knob
// frames, and the filmstrip drawing of the knobs, switches and LEDs.
#include "PanelArt.h"

#include "PanelControls.h"

#include <BinaryData.h>
#include <BinaryData2x.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Drawn over any control that is disabled; its alpha byte of 0x80 darkens the control about
// halfway.
const juce::Colour disabledOverlay { 0x80000000 };

juce::Image imageFromMemory (const char* data, int size)
{
    // The framework's image cache keys decoded images by data, so every PanelArt shares one copy
    // of each 1x image.
    return juce::ImageCache::getFromMemory (data, size);
}

juce::Typeface::Ptr loadInterTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::Inter_18ptRegular_ttf,
                                                    (size_t) BinaryData::Inter_18ptRegular_ttfSize);
}

/** Copies frame `index` of a vertical filmstrip, scaled, into the destination rectangle. */
void drawFrame (juce::Graphics& g, const juce::Image& filmstrip, int frameHeight, int index,
                juce::Rectangle<int> destination)
{
    // The source rectangle is one frame tall, starting at row index times frameHeight: with
    // 128-pixel frames, frame 3 starts at y 384.
    g.drawImage (filmstrip,
                 destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(),
                 0, index * frameHeight, filmstrip.getWidth(), frameHeight);
}

// The 2x knob, one embedded PNG per frame (Knob_320x320_f000.png and on). Without all of them
// the knob keeps to its 1x strip at every scale.
HiResFrames hiResKnobFrames()
{
    std::vector<HiResFrames::Png> frames;

    for (int i = 0; i < PanelArt::knobFrameCount; ++i)
    {
        // Frame numbers are padded to three digits, so frame 7 is looked up as
        // "Knob_320x320_f007_png".
        const auto name = "Knob_320x320_f" + juce::String (i).paddedLeft ('0', 3) + "_png";
        int size = 0;
        const auto* data = BinaryData2x::getNamedResource (name.toRawUTF8(), size);

        if (data == nullptr)
            return {};

        frames.push_back ({ data, size });
    }

    return HiResFrames (std::move (frames));
}
} // namespace

//==============================================================================
PanelArt::PanelArt()
    : background (imageFromMemory (BinaryData::TQ4R_Skin_png, BinaryData::TQ4R_Skin_pngSize)),
      hiResBackground (BinaryData2x::TQ4R_Skin_2x_png, BinaryData2x::TQ4R_Skin_2x_pngSize),
      knob (imageFromMemory (BinaryData::Knob_128x128_128f_png, BinaryData::Knob_128x128_128f_pngSize)),
      hiResKnob (hiResKnobFrames()),
      onOffSwitch (imageFromMemory (BinaryData::Switch_100x60_2f_png, BinaryData::Switch_100x60_2f_pngSize)),
      hiResOnOffSwitch (BinaryData2x::Switch_200x120_2f_png, BinaryData2x::Switch_200x120_2f_pngSize),
      abSwitch (imageFromMemory (BinaryData::Switch_AB_100x60_2f_png, BinaryData::Switch_AB_100x60_2f_pngSize)),
      hiResAbSwitch (BinaryData2x::Switch_AB_200x120_2f_png, BinaryData2x::Switch_AB_200x120_2f_pngSize),
      led (imageFromMemory (BinaryData::led_org_24x24x16f_png, BinaryData::led_org_24x24x16f_pngSize)),
      hiResLed (BinaryData2x::led_org_48x48x16f_png, BinaryData2x::led_org_48x48x16f_pngSize),
      interTypeface (loadInterTypeface())
{
}

//==============================================================================
const juce::Image& HiResArt::choose (juce::Graphics& g, const juce::Image& standard)
{
    // The hi-res art is used only when the context really draws more than one device pixel per
    // unit; this test also fails for a NaN scale.
    if (data == nullptr || ! (g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f))
        return standard;

    if (! triedDecoding)
    {
        // The flag is set before decoding, so a failed decode is not retried on each paint and the
        // 1x image is used from then on.
        triedDecoding = true;
        image = juce::ImageCache::getFromMemory (data, size);
    }

    return image.isValid() ? image : standard;
}

//==============================================================================
juce::Image HiResFrameCache::get (const char* data, int size)
{
    // The lock is needed because the cache is shared by every knob that draws hi-res frames.
    const juce::ScopedLock sl (lock);

    const auto found = std::find_if (recentFirst.begin(), recentFirst.end(),
                                     [data] (const Entry& e) { return e.data == data; });
    if (found != recentFirst.end())
    {
        // A hit moves the entry to the front, so that the back always holds the least recently
        // used frame: hitting C in [A, B, C] gives [C, A, B].
        std::rotate (recentFirst.begin(), found, found + 1);
        return recentFirst.front().image;
    }

    // Not through the framework's image cache, which would keep every frame ever drawn until
    // its timer purges them.
    auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    // A failed decode is not cached, so it is tried again on the next draw.
    if (! image.isValid())
        return {};

    recentFirst.insert (recentFirst.begin(), { data, image });
    if ((int) recentFirst.size() > maxFrames)
        recentFirst.pop_back(); // a panel still drawing it holds its own reference

    return image;
}

int HiResFrameCache::getNumDecoded() const
{
    const juce::ScopedLock sl (lock);
    return (int) recentFirst.size();
}

juce::Image HiResFrames::choose (juce::Graphics& g, int index) const
{
    // An index out of range, or a drawing scale of 1x or less, gives an empty image, and the
    // caller then falls back to the 1x strip.
    if (! juce::isPositiveAndBelow (index, getNumFrames())
        || ! (g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f))
        return {};

    const auto& png = frames[(size_t) index];
    return cache->get (png.data, png.size);
}

//==============================================================================
FilmstripKnobLookAndFeel::FilmstripKnobLookAndFeel (juce::Image filmstripImage, int frameCount, HiResFrames hiResFrames)
    : filmstrip (std::move (filmstripImage)), numFrames (frameCount), hiRes (std::move (hiResFrames))
{
}

FilmstripKnobLookAndFeel::~FilmstripKnobLookAndFeel() = default;

void FilmstripKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                 float sliderPos, float, float, juce::Slider& slider)
{
    if (! filmstrip.isValid() || numFrames < 1)
        return;

    // The slider position, from 0 to 1, is spread over the frames and rounded: with 128 frames,
    // 0.5 gives 63.5, which rounds to 64. The clamp keeps positions outside 0 to 1 on the first or
    // last frame.
    const auto rounded = std::lroundf (sliderPos * (float) (numFrames - 1));
    const int index = (int) juce::jlimit (0L, (long) (numFrames - 1), rounded);
    const juce::Rectangle<int> destination (x, y, width, height);

    if (const auto hiResFrame = hiRes.choose (g, index); hiResFrame.isValid())
        drawFrame (g, hiResFrame, hiResFrame.getHeight(), 0, destination);
    else
        drawFrame (g, filmstrip, filmstrip.getHeight() / numFrames, index, destination);

    if (! slider.isEnabled())
    {
        g.setColour (disabledOverlay);
        g.fillRect (destination);
    }
}

//==============================================================================
FilmstripSwitchLookAndFeel::FilmstripSwitchLookAndFeel (juce::Image filmstripImage, bool frameZeroIsOn, HiResArt hiResFilmstrip)
    : filmstrip (std::move (filmstripImage)), firstFrameIsOn (frameZeroIsOn), hiRes (hiResFilmstrip)
{
}

FilmstripSwitchLookAndFeel::~FilmstripSwitchLookAndFeel() = default;

void FilmstripSwitchLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    if (! filmstrip.isValid())
        return;

    const auto& art = hiRes.choose (g, filmstrip);
    const int frameHeight = art.getHeight() / 2;
    // The strip has two frames; frame 0 shows when the toggle state equals firstFrameIsOn. With
    // firstFrameIsOn true, on draws frame 0 and off draws frame 1.
    const int index = button.getToggleState() == firstFrameIsOn ? 0 : 1;
    const auto destination = button.getLocalBounds();
    drawFrame (g, art, frameHeight, index, destination);

    if (! button.isEnabled())
    {
        g.setColour (disabledOverlay);
        g.fillRect (destination);
    }
}

//==============================================================================
FilmstripLed::FilmstripLed (juce::Image filmstripImage, int frameCount, HiResArt hiResFilmstrip)
    : filmstrip (std::move (filmstripImage)), numFrames (frameCount), currentFrame (0), hiRes (hiResFilmstrip)
{
    // The LED only displays a value, so clicks pass through it to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

FilmstripLed::~FilmstripLed() = default;

void FilmstripLed::setValue (float value)
{
    // A NaN saturation reading shows the unlit frame rather than an arbitrary one.
    const float v = std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 1.0f, value);
    const auto rounded = std::lroundf ((float) (numFrames - 1) * v);
    // With 16 frames, a value of 0.5 gives 7.5, which rounds to frame 8. The jmax keeps the upper
    // bound at 0 when there are no frames, and repaint happens only when the frame changes.
    const int frame = (int) juce::jlimit (0L, (long) juce::jmax (0, numFrames - 1), rounded);

    if (frame != currentFrame)
    {
        currentFrame = frame;
        repaint();
    }
}

juce::String FilmstripLed::getGlowText() const
{
    // Reports the lit frame as a percentage of the last one: frame 8 of 16 gives 100 × 8 / 15,
    // which rounds to "53 %". A strip with a single frame reads "0 %".
    const int percent = numFrames > 1 ? juce::roundToInt (100.0 * currentFrame / (numFrames - 1)) : 0;
    return juce::String (percent) + " %";
}

std::unique_ptr<juce::AccessibilityHandler> FilmstripLed::createAccessibilityHandler()
{
    return std::make_unique<DisplayAccessibilityHandler> (*this, juce::AccessibilityRole::progressBar,
                                                          [this] { return getGlowText(); });
}

void FilmstripLed::paint (juce::Graphics& g)
{
    if (! filmstrip.isValid() || numFrames < 1)
        return;

    const auto& art = hiRes.choose (g, filmstrip);
    // The frame height is taken from whichever image was chosen, so the same frame index works at
    // both densities.
    drawFrame (g, art, art.getHeight() / numFrames, currentFrame, getLocalBounds());
}
