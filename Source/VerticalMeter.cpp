#include "VerticalMeter.h"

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
