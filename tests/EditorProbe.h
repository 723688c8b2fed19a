#pragma once

#include <gtest/gtest.h>

#include "PluginEditor.h"
#include "TestUtils.h"

#include <BinaryData.h>

using tq4r::test::canPumpMessages;
using tq4r::test::pumpMessages;
using tq4r::test::pumpMessagesUntil;

/** The one window into the editor's members, for tests. */
struct TQ4REditorProbe
{
    TQ4RAudioProcessorEditor& e;

    void tick() { e.timerCallback(); }
    bool isTimerRunning() const { return e.isTimerRunning(); }
    int timerInterval() const { return e.getTimerInterval(); }

    juce::Image& backgroundImage() { return e.art.background; }
    HiResArt& hiResBackground() { return e.art.hiResBackground; }
    juce::Typeface::Ptr& interTypeface() { return e.art.interTypeface; }
    juce::Image& knobImage() { return e.art.knob; }
    juce::Image& switchImage() { return e.art.onOffSwitch; }
    juce::Image& switchABImage() { return e.art.abSwitch; }
    juce::Image& ledImage() { return e.art.led; }

    FilmstripKnobLookAndFeel& knobLookAndFeel() { return e.knobLookAndFeel; }
    FilmstripSwitchLookAndFeel& switchLookAndFeel() { return e.switchLookAndFeel; }
    FilmstripSwitchLookAndFeel& switchABLookAndFeel() { return e.switchABLookAndFeel; }

    PanelKnob& inputGainKnob() { return e.inputGainKnob; }
    PanelKnob& compressKnob() { return e.compressKnob; }
    PanelKnob& outputGainKnob() { return e.outputGainKnob; }
    PanelSwitch& sideChainSwitch() { return e.sideChainSwitch; }
    PanelSwitch& modeSwitch() { return e.modeSwitch; }
    PanelSwitch& autoGainSwitch() { return e.autoGainSwitch; }
    PanelSwitch& inputXfmrSwitch() { return e.inputXfmrSwitch; }
    PanelSwitch& outputXfmrSwitch() { return e.outputXfmrSwitch; }
    FilmstripLed& inputXfmrLed() { return e.inputXfmrLed; }
    FilmstripLed& outputXfmrLed() { return e.outputXfmrLed; }
    VerticalMeter& inputMeterL() { return e.inputMeterL; }
    VerticalMeter& inputMeterR() { return e.inputMeterR; }
    VerticalMeter& outputMeterL() { return e.outputMeterL; }
    VerticalMeter& outputMeterR() { return e.outputMeterR; }
    VerticalMeter& grMeter() { return e.grMeter; }
    ReadoutLabel& inputReadout() { return e.inputReadout; }
    ReadoutLabel& outputReadout() { return e.outputReadout; }
    ReadoutLabel& grReadout() { return e.grReadout; }
    juce::Label& versionLabel() { return e.versionLabel; }

    bool hasAllAttachments() const
    {
        return e.inputGainAttachment && e.compressAttachment && e.outputGainAttachment && e.sideChainAttachment
            && e.autoGainAttachment && e.inputXfmrAttachment && e.outputXfmrAttachment;
    }
};

/** Counts repaint requests: a component forwards every repaint() to its cached image first. */
struct RepaintCounter final : juce::CachedComponentImage
{
    int count = 0;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}
};

/** Attaches a RepaintCounter (owned by the component) and returns it. */
inline RepaintCounter& countRepaints (juce::Component& c)
{
    auto* counter = new RepaintCounter();
    c.setCachedComponentImage (counter);
    counter->count = 0; // attaching the cache repaints once by itself
    return *counter;
}

/** Renders a component on its own, as it paints itself, without a display. */
inline juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Frame k of a vertical filmstrip, drawn scaled into a w x h image the same way the controls draw. */
inline juce::Image referenceFrame (const juce::Image& filmstrip, int frames, int k, int w, int h)
{
    juce::Image out (juce::Image::ARGB, w, h, true);
    juce::Graphics g (out);
    const int frameHeight = filmstrip.getHeight() / frames;
    g.drawImage (filmstrip, 0, 0, w, h, 0, k * frameHeight, filmstrip.getWidth(), frameHeight);
    return out;
}

/** True if both images have the same size and identical pixels. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;

    return true;
}
