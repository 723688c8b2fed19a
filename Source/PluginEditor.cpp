#include "PluginEditor.h"

#include <BinaryData.h>
#include <BinaryData2x.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace
{
constexpr int editorWidth = 810;
constexpr int editorHeight = 450;
constexpr int refreshPeriodMs = 33;
constexpr int knobFrameCount = 128;
constexpr int ledFrameCount = 16;

const juce::Colour fallbackBackground { 0xff0a1a1f };
const juce::Colour disabledOverlay { 0x80000000 };
const juce::Colour readoutText { 0xffafeeee }; // juce::Colours::paleturquoise

juce::Image imageFromMemory (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

juce::Typeface::Ptr loadInterTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::Inter_18ptRegular_ttf,
                                                    (size_t) BinaryData::Inter_18ptRegular_ttfSize);
}

// The default sans-serif face, 8 px, bold, as JUCE 7's Font (8.0f, Font::bold) draws it. JUCE 8
// deprecates that constructor; FontOptions alone would use the newer "portable" metrics, which
// draw the same height noticeably larger, so the legacy metrics are asked for by name.
juce::Font readoutFont()
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), 8.0f, juce::Font::bold)
                           .withMetricsKind (juce::TypefaceMetricsKind::legacy));
#else
    return juce::Font (8.0f, juce::Font::bold);
#endif
}

juce::Font versionFont (const juce::Typeface::Ptr& typeface)
{
    // Without a usable embedded face the caption falls back to the default sans-serif.
    if (typeface == nullptr)
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (10.0f));
#else
        return juce::Font (10.0f);
#endif
    }

#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typeface).withHeight (10.0f));
#else
    return juce::Font (typeface).withHeight (10.0f);
#endif
}

/** Copies frame `index` of a vertical filmstrip, scaled, into the destination rectangle. */
void drawFrame (juce::Graphics& g, const juce::Image& filmstrip, int frameHeight, int index,
                juce::Rectangle<int> destination)
{
    g.drawImage (filmstrip,
                 destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(),
                 0, index * frameHeight, filmstrip.getWidth(), frameHeight);
}

void setUpGainStyleKnob (juce::Slider& knob, juce::Component& bubbleParent)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    knob.setPopupDisplayEnabled (true, true, &bubbleParent, 2000);
}

void setUpReadout (juce::Label& label)
{
    label.setFont (readoutFont());
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::backgroundColourId, juce::Colours::black);
    label.setColour (juce::Label::textColourId, readoutText);
}

// The 2x knob, one embedded PNG per frame (Knob_320x320_f000.png and on). Without all of them
// the knob keeps to its 1x strip at every scale.
HiResFrames hiResKnobFrames()
{
    std::vector<HiResFrames::Png> frames;

    for (int i = 0; i < knobFrameCount; ++i)
    {
        const auto name = "Knob_320x320_f" + juce::String (i).paddedLeft ('0', 3) + "_png";
        int size = 0;
        const auto* data = BinaryData2x::getNamedResource (name.toRawUTF8(), size);

        if (data == nullptr)
            return {};

        frames.push_back ({ data, size });
    }

    return HiResFrames (std::move (frames));
}

// Screen readers name a control as the host names its parameter.
void titleFromParameter (juce::Component& control, juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    if (auto* param = apvts.getParameter (id))
        control.setTitle (param->getName (64));
}

// A switch reads its value as the host shows its parameter: "On", "Off", "A", "B".
void valueFromParameter (PanelSwitch& control, juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    if (auto* param = apvts.getParameter (id))
        control.setValueText ([param] { return param->getCurrentValueAsText(); });
}

// A value that rounds to zero reads 0.0: the gain reduction decays towards 0 dB from below
// without ever reaching it, and its sign alone would leave the readout on "-0.0" at rest.
juce::String oneDecimal (float value)
{
    const juce::String text (value, 1);
    return text == "-0.0" ? juce::String ("0.0") : text;
}
} // namespace

//==============================================================================
const juce::Image& HiResArt::choose (juce::Graphics& g, const juce::Image& standard)
{
    if (data == nullptr || ! (g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f))
        return standard;

    if (! triedDecoding)
    {
        triedDecoding = true;
        image = juce::ImageCache::getFromMemory (data, size);
    }

    return image.isValid() ? image : standard;
}

//==============================================================================
juce::Image HiResFrameCache::get (const char* data, int size)
{
    const juce::ScopedLock sl (lock);

    const auto found = std::find_if (recentFirst.begin(), recentFirst.end(),
                                     [data] (const Entry& e) { return e.data == data; });
    if (found != recentFirst.end())
    {
        std::rotate (recentFirst.begin(), found, found + 1);
        return recentFirst.front().image;
    }

    // Not through the framework's image cache, which would keep every frame ever drawn until
    // its timer purges them.
    auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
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
    setInterceptsMouseClicks (false, false);
}

FilmstripLed::~FilmstripLed() = default;

void FilmstripLed::setValue (float value)
{
    // A NaN saturation reading shows the unlit frame rather than an arbitrary one.
    const float v = std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 1.0f, value);
    const auto rounded = std::lroundf ((float) (numFrames - 1) * v);
    const int frame = (int) juce::jlimit (0L, (long) juce::jmax (0, numFrames - 1), rounded);

    if (frame != currentFrame)
    {
        currentFrame = frame;
        repaint();
    }
}

juce::String FilmstripLed::getGlowText() const
{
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
    drawFrame (g, art, art.getHeight() / numFrames, currentFrame, getLocalBounds());
}

//==============================================================================
TQ4RAudioProcessorEditor::TQ4RAudioProcessorEditor (TQ4RAudioProcessor& p)
    : AudioProcessorEditor (p),
      audioProcessor (p),
      hiResBackground (BinaryData2x::TQ4R_Skin_2x_png, BinaryData2x::TQ4R_Skin_2x_pngSize),
      interTypeface (loadInterTypeface()),
      knobImage (imageFromMemory (BinaryData::Knob_128x128_128f_png, BinaryData::Knob_128x128_128f_pngSize)),
      switchImage (imageFromMemory (BinaryData::Switch_100x60_2f_png, BinaryData::Switch_100x60_2f_pngSize)),
      switchABImage (imageFromMemory (BinaryData::Switch_AB_100x60_2f_png, BinaryData::Switch_AB_100x60_2f_pngSize)),
      ledImage (imageFromMemory (BinaryData::led_org_24x24x16f_png, BinaryData::led_org_24x24x16f_pngSize)),
      knobLookAndFeel (knobImage, knobFrameCount, hiResKnobFrames()),
      switchLookAndFeel (switchImage, true, { BinaryData2x::Switch_200x120_2f_png, BinaryData2x::Switch_200x120_2f_pngSize }),
      switchABLookAndFeel (switchABImage, false, { BinaryData2x::Switch_AB_200x120_2f_png, BinaryData2x::Switch_AB_200x120_2f_pngSize }),
      inputXfmrLed (ledImage, ledFrameCount, { BinaryData2x::led_org_48x48x16f_png, BinaryData2x::led_org_48x48x16f_pngSize }),
      outputXfmrLed (ledImage, ledFrameCount, { BinaryData2x::led_org_48x48x16f_png, BinaryData2x::led_org_48x48x16f_pngSize })
{
    auto& apvts = audioProcessor.apvts;

    backgroundImage = imageFromMemory (BinaryData::TQ4R_Skin_png, BinaryData::TQ4R_Skin_pngSize);

    setUpGainStyleKnob (inputGainKnob, *this);
    inputGainKnob.setTextValueSuffix (" dB");
    inputGainKnob.setLookAndFeel (&knobLookAndFeel);
    addAndMakeVisible (inputGainKnob);
    inputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, "INPUT_GAIN", inputGainKnob);

    setUpGainStyleKnob (compressKnob, *this);
    compressKnob.setLookAndFeel (&knobLookAndFeel);
    addAndMakeVisible (compressKnob);
    compressAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, "COMPRESS_RATIO", compressKnob);
    // Installed after the attachment, which replaces the text function with the parameter's own.
    compressKnob.textFromValueFunction = [] (double value) { return "1:" + juce::String (value, 1); };

    sideChainSwitch.setLookAndFeel (&switchLookAndFeel);
    addAndMakeVisible (sideChainSwitch);
    sideChainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, "SIDE_CHAIN", sideChainSwitch);

    // MODE is a choice parameter, which a button attachment cannot bind, so the switch is wired by hand.
    modeSwitch.setLookAndFeel (&switchABLookAndFeel);
    addAndMakeVisible (modeSwitch);
    if (auto* mode = apvts.getParameter ("MODE"))
        modeSwitch.setToggleState (mode->getValue() > 0.5f, juce::dontSendNotification);
    modeSwitch.onClick = [this]
    {
        if (auto* mode = audioProcessor.apvts.getParameter ("MODE"))
            mode->setValueNotifyingHost (modeSwitch.getToggleState() ? 1.0f : 0.0f);
    };

    setUpGainStyleKnob (outputGainKnob, *this);
    outputGainKnob.setTextValueSuffix (" dB");
    outputGainKnob.setLookAndFeel (&knobLookAndFeel);
    addAndMakeVisible (outputGainKnob);
    outputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, "OUTPUT_GAIN", outputGainKnob);

    autoGainSwitch.setLookAndFeel (&switchLookAndFeel);
    addAndMakeVisible (autoGainSwitch);
    autoGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, "AUTO_GAIN", autoGainSwitch);

    inputXfmrSwitch.setLookAndFeel (&switchLookAndFeel);
    addAndMakeVisible (inputXfmrSwitch);
    inputXfmrAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, "INPUT_XFMR", inputXfmrSwitch);

    outputXfmrSwitch.setLookAndFeel (&switchLookAndFeel);
    addAndMakeVisible (outputXfmrSwitch);
    outputXfmrAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, "OUTPUT_XFMR", outputXfmrSwitch);

    addAndMakeVisible (inputXfmrLed);
    addAndMakeVisible (outputXfmrLed);
    addAndMakeVisible (inputMeterL);
    addAndMakeVisible (inputMeterR);
    addAndMakeVisible (outputMeterL);
    addAndMakeVisible (outputMeterR);
    addAndMakeVisible (grMeter);

    for (auto* readout : { &inputReadout, &outputReadout, &grReadout })
    {
        setUpReadout (*readout);
        addAndMakeVisible (*readout);
    }

    versionLabel.setText ("Version " + juce::String (JucePlugin_VersionString), juce::dontSendNotification);
    versionLabel.setFont (versionFont (interTypeface));
    versionLabel.setJustificationType (juce::Justification::centred);
    versionLabel.setColour (juce::Label::textColourId, readoutText);
    addAndMakeVisible (versionLabel);

    setUpAccessibility();

    setSize (editorWidth, editorHeight);
    startTimer (refreshPeriodMs);
}

void TQ4RAudioProcessorEditor::setUpAccessibility()
{
    auto& apvts = audioProcessor.apvts;

    setTitle (JucePlugin_Name);

    // Tab moves round the controls of this panel only, and a click on the panel's background
    // or a display leaves the focus where it was (it would otherwise give it to the first knob).
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    setMouseClickGrabsKeyboardFocus (false);

    titleFromParameter (inputGainKnob, apvts, "INPUT_GAIN");
    titleFromParameter (compressKnob, apvts, "COMPRESS_RATIO");
    titleFromParameter (outputGainKnob, apvts, "OUTPUT_GAIN");

    const std::pair<PanelSwitch*, const char*> switches[] = {
        { &inputXfmrSwitch, "INPUT_XFMR" }, { &sideChainSwitch, "SIDE_CHAIN" }, { &modeSwitch, "MODE" },
        { &autoGainSwitch, "AUTO_GAIN" },   { &outputXfmrSwitch, "OUTPUT_XFMR" },
    };
    for (const auto& [control, id] : switches)
    {
        titleFromParameter (*control, apvts, id);
        valueFromParameter (*control, apvts, id);
    }

    inputMeterL.setTitle ("Input level left");
    inputMeterR.setTitle ("Input level right");
    inputReadout.setTitle ("Input level");
    inputXfmrLed.setTitle ("Input transformer saturation");
    grMeter.setTitle ("Gain reduction");
    grReadout.setTitle ("Gain reduction");
    outputMeterL.setTitle ("Output level left");
    outputMeterR.setTitle ("Output level right");
    outputReadout.setTitle ("Output level");
    outputXfmrLed.setTitle ("Output transformer saturation");

    for (auto* label : std::initializer_list<juce::Label*> { &inputReadout, &outputReadout, &grReadout, &versionLabel })
        label->setMouseClickGrabsKeyboardFocus (false);

    // Reading order, left to right and top to bottom: the knobs from the top down, then the row of
    // switches. The displays follow for screen readers, the input side first; Tab skips them.
    juce::Component* const order[] = {
        &inputGainKnob, &compressKnob, &outputGainKnob,
        &inputXfmrSwitch, &sideChainSwitch, &modeSwitch, &autoGainSwitch, &outputXfmrSwitch,
        &inputMeterL, &inputMeterR, &inputReadout, &inputXfmrLed,
        &grMeter, &grReadout,
        &outputMeterL, &outputMeterR, &outputReadout, &outputXfmrLed,
        &versionLabel,
    };
    int position = 0;
    for (auto* component : order)
        component->setExplicitFocusOrder (++position);
}

TQ4RAudioProcessorEditor::~TQ4RAudioProcessorEditor()
{
    stopTimer();

    // The look-and-feels are members too; detach them before anything is torn down.
    inputGainKnob.setLookAndFeel (nullptr);
    compressKnob.setLookAndFeel (nullptr);
    outputGainKnob.setLookAndFeel (nullptr);
    sideChainSwitch.setLookAndFeel (nullptr);
    autoGainSwitch.setLookAndFeel (nullptr);
    inputXfmrSwitch.setLookAndFeel (nullptr);
    outputXfmrSwitch.setLookAndFeel (nullptr);
    modeSwitch.setLookAndFeel (nullptr);
}

void TQ4RAudioProcessorEditor::parentHierarchyChanged()
{
    tabIntoPanel.follow (getTopLevelComponent());
}

//==============================================================================
TQ4RAudioProcessorEditor::TabIntoPanel::~TabIntoPanel()
{
    follow (nullptr);
}

void TQ4RAudioProcessorEditor::TabIntoPanel::follow (juce::Component* topLevel)
{
    if (listenedTo.getComponent() == topLevel)
        return;

    if (auto* previous = listenedTo.getComponent())
        previous->removeKeyListener (this);

    listenedTo = topLevel;

    if (topLevel != nullptr)
        topLevel->addKeyListener (this);
}

bool TQ4RAudioProcessorEditor::TabIntoPanel::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const bool forwards = key == juce::KeyPress (juce::KeyPress::tabKey);
    const bool backwards = key == juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);

    if (! (forwards || backwards) || ! editor.isShowing() || editor.hasKeyboardFocus (true))
        return false;

    const auto controls = juce::KeyboardFocusTraverser().getAllComponents (&editor);
    if (controls.empty())
        return false;

    // Moving on from the last control wraps round to the first (and back from the first to the
    // last), so the control is reached as any Tab reaches it, and shows that it was.
    (forwards ? controls.back() : controls.front())->moveKeyboardFocusToSibling (forwards);
    return editor.hasKeyboardFocus (true);
}

//==============================================================================
void TQ4RAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImage (hiResBackground.choose (g, backgroundImage), getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    else
        g.fillAll (fallbackBackground);
}

void TQ4RAudioProcessorEditor::resized()
{
    inputMeterL.setBounds (37, 42, 21, 248);
    inputMeterR.setBounds (62, 42, 21, 248);
    inputReadout.setBounds (37, 292, 46, 16);
    outputMeterL.setBounds (727, 42, 21, 248);
    outputMeterR.setBounds (752, 42, 21, 248);
    outputReadout.setBounds (727, 292, 46, 16);
    grMeter.setBounds (412, 42, 36, 248);
    grReadout.setBounds (412, 292, 36, 16);
    inputGainKnob.setBounds (554, 65, 64, 64);
    compressKnob.setBounds (170, 150, 160, 160);
    outputGainKnob.setBounds (522, 182, 128, 128);
    inputXfmrSwitch.setBounds (40, 360, 40, 22);
    sideChainSwitch.setBounds (170, 360, 40, 22);
    modeSwitch.setBounds (290, 360, 40, 22);
    autoGainSwitch.setBounds (566, 360, 40, 22);
    outputXfmrSwitch.setBounds (730, 360, 40, 22);
    inputXfmrLed.setBounds (46, 336, 24, 24);
    outputXfmrLed.setBounds (736, 336, 24, 24);
    versionLabel.setBounds (521, 13, 130, 35);
}

void TQ4RAudioProcessorEditor::timerCallback()
{
    // All five levels are loaded before any is shown, so meters and readouts agree within a tick.
    const float inLeftDb = audioProcessor.inputLevelLeftDb.load();
    const float inRightDb = audioProcessor.inputLevelRightDb.load();
    const float outLeftDb = audioProcessor.outputLevelLeftDb.load();
    const float outRightDb = audioProcessor.outputLevelRightDb.load();
    const float grDb = audioProcessor.gainReductionDb.load();

    inputMeterL.setLevel (inLeftDb);
    inputMeterR.setLevel (inRightDb);
    outputMeterL.setLevel (outLeftDb);
    outputMeterR.setLevel (outRightDb);
    grMeter.setLevel (grDb);

    inputXfmrLed.setValue (audioProcessor.inputSaturationLevel.load());
    outputXfmrLed.setValue (audioProcessor.outputSaturationLevel.load());

    inputReadout.setText (oneDecimal (inLeftDb) + " | " + oneDecimal (inRightDb), juce::dontSendNotification);
    outputReadout.setText (oneDecimal (outLeftDb) + " | " + oneDecimal (outRightDb), juce::dontSendNotification);
    grReadout.setText (oneDecimal (grDb), juce::dontSendNotification);

    // Automation or a restored state may have moved MODE; follow it without echoing it back.
    if (auto* mode = audioProcessor.apvts.getParameter ("MODE"))
    {
        const bool on = mode->getValue() > 0.5f;
        if (modeSwitch.getToggleState() != on)
            modeSwitch.setToggleState (on, juce::dontSendNotification);
    }
}
