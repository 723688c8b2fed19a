// The plug-in's panel: where its controls, meters and readouts lie, and how they are bound to the
// processor's parameters and levels.
#include "PluginEditor.h"

#include <initializer_list>
#include <utility>

namespace
{
constexpr int editorWidth = 810;
constexpr int editorHeight = 450;
constexpr int refreshPeriodMs = 33;

const juce::Colour fallbackBackground { 0xff0a1a1f };
const juce::Colour readoutText { 0xffafeeee }; // juce::Colours::paleturquoise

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
TQ4RAudioProcessorEditor::TQ4RAudioProcessorEditor (TQ4RAudioProcessor& p)
    : AudioProcessorEditor (p),
      audioProcessor (p),
      knobLookAndFeel (art.knob, PanelArt::knobFrameCount, art.hiResKnob),
      switchLookAndFeel (art.onOffSwitch, true, art.hiResOnOffSwitch),
      switchABLookAndFeel (art.abSwitch, false, art.hiResAbSwitch),
      inputXfmrLed (art.led, PanelArt::ledFrameCount, art.hiResLed),
      outputXfmrLed (art.led, PanelArt::ledFrameCount, art.hiResLed)
{
    auto& apvts = audioProcessor.apvts;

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
    versionLabel.setFont (versionFont (art.interTypeface));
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
    if (art.background.isValid())
        g.drawImage (art.hiResBackground.choose (g, art.background), getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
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
