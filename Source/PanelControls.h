// The panel's knob, switch and readout classes that the keyboard and screen readers can use.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Presents a display (meter, LED, readout) to accessibility clients as a read-only value that
    they read when they ask for it. Nothing is announced on change: the meters update 30 times a
    second, and a screen reader that spoke every update would say nothing else. */
class DisplayAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    DisplayAccessibilityHandler (juce::Component& display, juce::AccessibilityRole displayRole,
                                 std::function<juce::String()> valueText);
};

/** Remembers whether a control's keyboard focus came from the keyboard, so that the focus mark is
    drawn for keyboard users only: a click focuses the control without changing how it looks. */
class KeyboardFocusMark
{
public:
    void focusGained (juce::Component& control, juce::Component::FocusChangeType cause);
    void focusLost (juce::Component& control);
    void mouseDown (juce::Component& control);

    /** Draws the mark inside the control's bounds, if the control holds focus that the keyboard gave it. */
    void paint (juce::Graphics& g, const juce::Component& control, bool round) const;

    bool isShown (const juce::Component& control) const;

private:
    bool reachedByKeyboard = false;
};

/** A rotary knob that the arrow keys move by one step of its range and the page keys by ten. */
class PanelKnob : public juce::Slider
{
public:
    PanelKnob();
    ~PanelKnob() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void paintOverChildren (juce::Graphics& g) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void mouseDown (const juce::MouseEvent& e) override;

    bool isFocusMarkShown() const { return focusMark.isShown (*this); }

private:
    KeyboardFocusMark focusMark;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelKnob)
};

/** A two-state switch that Space flips, and that reports to accessibility clients the value its
    parameter shows to the host ("On", "B") rather than a bare checked state. Every way of
    flipping it (mouse, Space, Return, an accessibility client) goes through a click, so the
    parameter it is bound to always follows. */
class PanelSwitch : public juce::ToggleButton
{
public:
    PanelSwitch();
    ~PanelSwitch() override;

    /** Sets what the switch reports as its value; without it, "On" or "Off". */
    void setValueText (std::function<juce::String()> newValueText);
    juce::String getValueText() const;

    bool keyPressed (const juce::KeyPress& key) override;
    void paintOverChildren (juce::Graphics& g) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void mouseDown (const juce::MouseEvent& e) override;

    bool isFocusMarkShown() const { return focusMark.isShown (*this); }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<juce::String()> valueText;
    KeyboardFocusMark focusMark;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelSwitch)
};

/** A numeric readout: its title says what it measures, its text is its value. */
class ReadoutLabel : public juce::Label
{
public:
    ReadoutLabel();
    ~ReadoutLabel() override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadoutLabel)
};
