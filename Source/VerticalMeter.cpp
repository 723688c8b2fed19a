#include "VerticalMeter.h"

#include "PanelControls.h"

VerticalMeter::VerticalMeter (juce::Colour top, juce::Colour bottom, FillDirection fillDirection,
                              float rangeStart, float rangeEnd)
    : topColour (top), bottomColour (bottom), direction (fillDirection),
      rangeStartDb (rangeStart), rangeEndDb (rangeEnd)
{
    setInterceptsMouseClicks (false, false);
}

VerticalMeter::~VerticalMeter() = default;

void VerticalMeter::setLevel (float newLevelDb)
{
    if (meterLevelsApproximatelyEqual (newLevelDb, levelDb))
        return;

    levelDb = newLevelDb;
    repaint();
}

void VerticalMeter::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.setColour (juce::Colours::black);
    g.fillRect (0.0f, 0.0f, width, height);

    // Written out rather than with jlimit so that a NaN level falls through to "no bar".
    float proportion = (levelDb - rangeStartDb) / (rangeEndDb - rangeStartDb);
    if (proportion > 1.0f)
        proportion = 1.0f;
    if (proportion < 0.0f)
        proportion = 0.0f;

    const float barHeight = proportion * height;
    if (! (barHeight > 0.0f))
        return;

    // The gradient spans the whole meter, so a short bar shows only the colour near its own edge.
    g.setGradientFill (juce::ColourGradient (topColour, 0.0f, 0.0f, bottomColour, 0.0f, height, false));

    const float barY = direction == FillDirection::topDown ? 0.0f : height - barHeight;
    g.fillRect (0.0f, barY, width, barHeight);
}

juce::String VerticalMeter::getLevelText() const
{
    // The gain reduction decays towards 0 dB from below; "-0.0" would be read out as "minus zero".
    const juce::String number (levelDb, 1);
    return (number == "-0.0" ? juce::String ("0.0") : number) + " dB";
}

std::unique_ptr<juce::AccessibilityHandler> VerticalMeter::createAccessibilityHandler()
{
    return std::make_unique<DisplayAccessibilityHandler> (*this, juce::AccessibilityRole::progressBar,
                                                          [this] { return getLevelText(); });
}
