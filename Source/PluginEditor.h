// The plug-in's panel: where its controls, meters and readouts lie, and how they are bound to the
// processor's parameters and levels. What they look like is in PanelArt.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

#include "PanelArt.h"
#include "PanelControls.h"
#include "PluginProcessor.h"
#include "VerticalMeter.h"

/** The plug-in's fixed 810 x 450 panel. */
class TQ4RAudioProcessorEditor : public juce::AudioProcessorEditor,
                                 private juce::Timer
{
public:
    explicit TQ4RAudioProcessorEditor (TQ4RAudioProcessor& p);
    ~TQ4RAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

private:
    /** Lets Tab enter the panel when its window holds the keyboard focus itself (the Standalone's
        window takes it when it is activated): Tab then goes to the first control, Shift-Tab to the
        last. Once a control has focus, the framework moves it on and wraps round within the panel. */
    class TabIntoPanel : public juce::KeyListener
    {
    public:
        explicit TabIntoPanel (TQ4RAudioProcessorEditor& e) : editor (e) {}
        ~TabIntoPanel() override;

        /** Listens to the panel's current top-level component, and to no other. */
        void follow (juce::Component* topLevel);

        bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    private:
        TQ4RAudioProcessorEditor& editor;
        juce::Component::SafePointer<juce::Component> listenedTo;
    };

    void timerCallback() override;
    void setUpAccessibility();

    TQ4RAudioProcessor& audioProcessor;

    PanelArt art;

    // Declared before the controls so that they outlive every control that uses them.
    FilmstripKnobLookAndFeel knobLookAndFeel;
    FilmstripSwitchLookAndFeel switchLookAndFeel;
    FilmstripSwitchLookAndFeel switchABLookAndFeel;

    PanelKnob inputGainKnob;
    PanelKnob compressKnob;
    PanelSwitch sideChainSwitch;
    PanelSwitch modeSwitch;
    PanelKnob outputGainKnob;
    PanelSwitch autoGainSwitch;
    PanelSwitch inputXfmrSwitch;
    PanelSwitch outputXfmrSwitch;

    FilmstripLed inputXfmrLed;
    FilmstripLed outputXfmrLed;

    VerticalMeter inputMeterL;
    VerticalMeter inputMeterR;
    VerticalMeter outputMeterL;
    VerticalMeter outputMeterR;
    VerticalMeter grMeter { juce::Colour (0xffff8080), juce::Colour (0xffff0000),
                            VerticalMeter::FillDirection::topDown, 0.0f, -18.0f };

    ReadoutLabel inputReadout;
    ReadoutLabel outputReadout;
    ReadoutLabel grReadout;
    juce::Label versionLabel;

    // Declared after the controls, so they are destroyed before the controls they bind.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> compressAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> sideChainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autoGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> inputXfmrAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> outputXfmrAttachment;

    TabIntoPanel tabIntoPanel { *this };

    // Tests and the offscreen snapshot reach the panel's internals through these; nothing else does.
    friend struct TQ4REditorProbe;
    friend juce::Image createEditorSnapshot (TQ4RAudioProcessor&, const std::function<void (juce::AudioProcessorEditor&)>&, float);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TQ4RAudioProcessorEditor)
};
