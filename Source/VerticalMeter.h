#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

/** Whether two meter levels are close enough that a repaint would show no difference: equal
    within float epsilon relative to the larger magnitude, or within the smallest normal float.
    JUCE 7's approximatelyEqual scales by the larger signed value, which makes the relative
    tolerance vanish for the negative decibel levels a meter shows; this compares magnitudes. */
inline bool meterLevelsApproximatelyEqual (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::exactlyEqual (a, b);
#else
        return a == b;
#endif
    }

    const float difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** A bar meter that fills a gradient in proportion to a decibel level between two range ends,
    growing from the top or the bottom. Clicks fall through to the panel below. */
class VerticalMeter : public juce::Component
{
public:
    enum class FillDirection : std::int32_t
    {
        bottomUp = 0,
        topDown = 1
    };

    VerticalMeter (juce::Colour top = juce::Colour (0xffffffff),
                   juce::Colour bottom = juce::Colour (0xff00ffff),
                   FillDirection fillDirection = FillDirection::bottomUp,
                   float rangeStart = -60.0f,
                   float rangeEnd = 0.0f);
    ~VerticalMeter() override;

    /** Stores the level and repaints, unless it is approximately the level already shown. */
    void setLevel (float newLevelDb);

    void paint (juce::Graphics& g) override;

    /** The level as a screen reader reads it, e.g. "-12.3 dB". */
    juce::String getLevelText() const;

    float getLevelDb() const noexcept { return levelDb; }
    juce::Colour getTopColour() const noexcept { return topColour; }
    juce::Colour getBottomColour() const noexcept { return bottomColour; }
    FillDirection getDirection() const noexcept { return direction; }
    float getRangeStartDb() const noexcept { return rangeStartDb; }
    float getRangeEndDb() const noexcept { return rangeEndDb; }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Colour topColour;
    juce::Colour bottomColour;
    FillDirection direction;
    float rangeStartDb;
    float rangeEndDb;
    float levelDb = -60.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerticalMeter)
};
