// Keyboard stepping, focus marks and accessibility for the panel's knobs, switches and readouts.
#include "PanelControls.h"

namespace
{
// Pale turquoise like the readouts' text, faint enough to sit on the artwork without hiding it.
const juce::Colour focusMarkColour = juce::Colour (0xffafeeee).withAlpha (0.7f);
constexpr float focusMarkThickness = 1.5f;

class ReadOnlyText final : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadOnlyText (std::function<juce::String()> text) : valueText (std::move (text)) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return valueText != nullptr ? valueText() : juce::String(); }
    void setValueAsString (const juce::String&) override {}

private:
    std::function<juce::String()> valueText;
};

/** A switch as a toggle button whose value is its parameter's text, and whose press and toggle
    actions click it: a plain toggle would flip the button without telling its parameter. */
class SwitchAccessibilityHandler final : public juce::AccessibilityHandler
{
public:
    explicit SwitchAccessibilityHandler (PanelSwitch& s)
        : juce::AccessibilityHandler (s,
                                      juce::AccessibilityRole::toggleButton,
                                      juce::AccessibilityActions()
                                          .addAction (juce::AccessibilityActionType::press, [&s] { s.triggerClick(); })
                                          .addAction (juce::AccessibilityActionType::toggle, [&s] { s.triggerClick(); }),
                                      { std::make_unique<ReadOnlyText> ([&s] { return s.getValueText(); }) }),
          button (s)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return button.getToggleState() ? state.withChecked() : state;
    }

private:
    PanelSwitch& button;
};

bool hasNoModifiers (const juce::KeyPress& key)
{
    return ! key.getModifiers().isAnyModifierKeyDown();
}
} // namespace

//==============================================================================
DisplayAccessibilityHandler::DisplayAccessibilityHandler (juce::Component& display, juce::AccessibilityRole displayRole,
                                                          std::function<juce::String()> valueText)
    : juce::AccessibilityHandler (display, displayRole, {}, { std::make_unique<ReadOnlyText> (std::move (valueText)) })
{
}

//==============================================================================
void KeyboardFocusMark::focusGained (juce::Component& control, juce::Component::FocusChangeType cause)
{
    // Focus given back directly (the window regaining focus) keeps the mark it had.
    if (cause == juce::Component::focusChangedByTabKey)
        reachedByKeyboard = true;
    else if (cause == juce::Component::focusChangedByMouseClick)
        reachedByKeyboard = false;

    control.repaint();
}

void KeyboardFocusMark::focusLost (juce::Component& control)
{
    control.repaint();
}

void KeyboardFocusMark::mouseDown (juce::Component& control)
{
    // A click on the control that already has focus does not change focus, so clear the mark here.
    if (reachedByKeyboard)
    {
        reachedByKeyboard = false;
        control.repaint();
    }
}

bool KeyboardFocusMark::isShown (const juce::Component& control) const
{
    return reachedByKeyboard && control.hasKeyboardFocus (false);
}

void KeyboardFocusMark::paint (juce::Graphics& g, const juce::Component& control, bool round) const
{
    if (! isShown (control))
        return;

    const auto area = control.getLocalBounds().toFloat().reduced (focusMarkThickness * 0.5f);
    g.setColour (focusMarkColour);

    if (round)
        g.drawEllipse (area, focusMarkThickness);
    else
        g.drawRoundedRectangle (area, 3.0f, focusMarkThickness);
}

//==============================================================================
PanelKnob::PanelKnob()
{
    setWantsKeyboardFocus (true);
}

PanelKnob::~PanelKnob() = default;

bool PanelKnob::keyPressed (const juce::KeyPress& key)
{
    if (! isEnabled() || ! hasNoModifiers (key))
        return juce::Slider::keyPressed (key);

    const int steps = key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey)   ? 1
                      : key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey) ? -1
                      : key.isKeyCode (juce::KeyPress::pageUpKey)                                          ? 10
                      : key.isKeyCode (juce::KeyPress::pageDownKey)                                        ? -10
                                                                                                           : 0;
    if (steps == 0)
        return juce::Slider::keyPressed (key);

    // A parameter's step is the knob's interval; a knob without one moves by a hundredth of its range.
    const double interval = getInterval() > 0.0 ? getInterval() : getRange().getLength() * 0.01;

    // One key press is one gesture, as one drag is, so a host records it as one change.
    const ScopedDragNotification gesture (*this);
    setValue (getValue() + steps * interval, juce::sendNotificationSync);
    return true;
}

void PanelKnob::paintOverChildren (juce::Graphics& g) { focusMark.paint (g, *this, true); }
void PanelKnob::focusGained (FocusChangeType cause) { focusMark.focusGained (*this, cause); }
void PanelKnob::focusLost (FocusChangeType) { focusMark.focusLost (*this); }

void PanelKnob::mouseDown (const juce::MouseEvent& e)
{
    focusMark.mouseDown (*this);
    juce::Slider::mouseDown (e);
}

//==============================================================================
PanelSwitch::PanelSwitch() = default;
PanelSwitch::~PanelSwitch() = default;

void PanelSwitch::setValueText (std::function<juce::String()> newValueText)
{
    valueText = std::move (newValueText);
}

juce::String PanelSwitch::getValueText() const
{
    if (valueText != nullptr)
        return valueText();

    return getToggleState() ? "On" : "Off";
}

bool PanelSwitch::keyPressed (const juce::KeyPress& key)
{
    if (isEnabled() && hasNoModifiers (key) && key.isKeyCode (juce::KeyPress::spaceKey))
    {
        triggerClick();
        return true;
    }

    return juce::ToggleButton::keyPressed (key);
}

void PanelSwitch::paintOverChildren (juce::Graphics& g) { focusMark.paint (g, *this, false); }

void PanelSwitch::focusGained (FocusChangeType cause)
{
    juce::ToggleButton::focusGained (cause);
    focusMark.focusGained (*this, cause);
}

void PanelSwitch::focusLost (FocusChangeType cause)
{
    juce::ToggleButton::focusLost (cause);
    focusMark.focusLost (*this);
}

void PanelSwitch::mouseDown (const juce::MouseEvent& e)
{
    focusMark.mouseDown (*this);
    juce::ToggleButton::mouseDown (e);
}

std::unique_ptr<juce::AccessibilityHandler> PanelSwitch::createAccessibilityHandler()
{
    return std::make_unique<SwitchAccessibilityHandler> (*this);
}

//==============================================================================
ReadoutLabel::ReadoutLabel() = default;
ReadoutLabel::~ReadoutLabel() = default;

std::unique_ptr<juce::AccessibilityHandler> ReadoutLabel::createAccessibilityHandler()
{
    // The readouts show decibels without a unit; a listener hears it.
    return std::make_unique<DisplayAccessibilityHandler> (*this, juce::AccessibilityRole::label, [this]
    {
        const auto text = getText();
        return text.isEmpty() ? text : text.replace (" | ", " dB | ") + " dB";
    });
}
