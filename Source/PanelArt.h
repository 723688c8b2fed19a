// The panel's art: its embedded images at both densities, the shared cache of decoded 2x knob
// frames, and the filmstrip drawing of its knobs, switches and LEDs.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Embedded art for high-density screens, decoded the first time a panel draws at a physical
    scale above 1, and never at scale 1. The framework's image cache hands every panel the same
    decoded copy while any of them holds it. */
class HiResArt
{
public:
    HiResArt() = default;
    HiResArt (const char* pngData, int pngSize) noexcept : data (pngData), size (pngSize) {}

    /** The high-density image when `g` draws at a physical scale above 1 and the art decodes;
        otherwise `standard`, so that at scale 1 everything draws exactly as without this art. */
    const juce::Image& choose (juce::Graphics& g, const juce::Image& standard);

    /** The decoded image, or an invalid one until the first draw above scale 1. */
    const juce::Image& getDecoded() const noexcept { return image; }

private:
    const char* data = nullptr;
    int size = 0;
    bool triedDecoding = false;
    juce::Image image;
};

/** The most recently drawn frames of per-frame high-density art, decoded, shared by every panel
    in the process while any panel exists. Bounded, because a panel only ever shows a few frames at
    once while the whole 2x knob would be 52 MB of pixels. */
class HiResFrameCache
{
public:
    static constexpr int maxFrames = 12;

    /** The frame decoded from `data`, from the cache or decoded now; invalid if it does not
        decode. The least recently used frame is dropped once more than maxFrames are held. */
    juce::Image get (const char* data, int size);

    int getNumDecoded() const;

private:
    struct Entry
    {
        const char* data;
        juce::Image image;
    };

    // Painting may happen on more than one thread (a host's editor, an offscreen snapshot).
    mutable juce::CriticalSection lock;
    std::vector<Entry> recentFirst;
};

/** High-density art stored as one PNG per frame (the 2x knob), decoded one frame at a time when
    first drawn above scale 1 and never at scale 1, through the shared HiResFrameCache. */
class HiResFrames
{
public:
    struct Png
    {
        const char* data = nullptr;
        int size = 0;
    };

    HiResFrames() = default;
    explicit HiResFrames (std::vector<Png> framePngs) : frames (std::move (framePngs)) {}

    /** Frame `index` when `g` draws at a physical scale above 1 and the frame decodes; otherwise
        an invalid image, so the caller draws its standard art exactly as without this. */
    juce::Image choose (juce::Graphics& g, int index) const;

    int getNumFrames() const noexcept { return (int) frames.size(); }

    /** Frames decoded right now across every panel in the process. */
    int getNumDecoded() const { return cache->getNumDecoded(); }

private:
    std::vector<Png> frames;
    juce::SharedResourcePointer<HiResFrameCache> cache;
};

/** Every embedded image the panel draws, decoded at scale 1 when a panel is made, with its art
    for high-density screens beside it (decoded only when first drawn above scale 1), and the
    embedded face of the version caption. */
struct PanelArt
{
    static constexpr int knobFrameCount = 128;
    static constexpr int ledFrameCount = 16;

    PanelArt();

    juce::Image background;
    HiResArt hiResBackground;
    juce::Image knob;
    HiResFrames hiResKnob;
    juce::Image onOffSwitch;
    HiResArt hiResOnOffSwitch;
    juce::Image abSwitch;
    HiResArt hiResAbSwitch;
    juce::Image led;
    HiResArt hiResLed;
    juce::Typeface::Ptr interTypeface;
};

/** Draws rotary sliders from a vertical filmstrip, one frame per position step. */
class FilmstripKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FilmstripKnobLookAndFeel (juce::Image filmstripImage, int frameCount, HiResFrames hiResFrames = {});
    ~FilmstripKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    const HiResFrames& getHiResFrames() const noexcept { return hiRes; }

private:
    juce::Image filmstrip;
    int numFrames;
    HiResFrames hiRes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripKnobLookAndFeel)
};

/** Draws toggle buttons from a two-frame filmstrip; which frame means "on" depends on the art. */
class FilmstripSwitchLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FilmstripSwitchLookAndFeel (juce::Image filmstripImage, bool frameZeroIsOn, HiResArt hiResFilmstrip = {});
    ~FilmstripSwitchLookAndFeel() override;

    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    const HiResArt& getHiResArt() const noexcept { return hiRes; }

private:
    juce::Image filmstrip;
    bool firstFrameIsOn;
    HiResArt hiRes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripSwitchLookAndFeel)
};

/** An LED drawn from a filmstrip whose frames run from unlit to fully lit. Clicks fall through. */
class FilmstripLed : public juce::Component
{
public:
    FilmstripLed (juce::Image filmstripImage, int frameCount, HiResArt hiResFilmstrip = {});
    ~FilmstripLed() override;

    /** Selects the frame for a value in 0..1 (clamped); repaints only when the frame changes. */
    void setValue (float value);

    void paint (juce::Graphics& g) override;

    int getCurrentFrame() const noexcept { return currentFrame; }

    /** The glow as a screen reader reads it: the share of the LED's range that is lit, e.g. "53 %". */
    juce::String getGlowText() const;

    const HiResArt& getHiResArt() const noexcept { return hiRes; }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Image filmstrip;
    int numFrames;
    int currentFrame;
    HiResArt hiRes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripLed)
};
