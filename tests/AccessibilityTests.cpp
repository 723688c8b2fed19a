// The panel as screen readers and the keyboard reach it: titles, roles, values, focus order, keys.
#include "EditorProbe.h"
#include "XErrors.h"

#include <string>
#include <utility>
#include <vector>

namespace
{
using tq4r::test::getParam;
using tq4r::test::setParam;

/** The framework makes accessibility handlers only for components in a window, so these tests
    need a display (the test command gives them a virtual one). */
bool haveDisplay()
{
    // Both must hold, the DISPLAY variable set and a primary display known to the framework;
    // either missing gives false.
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()
        && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

/** Skips the test without a display, unless the run asks for one (the virtual-display run does,
    so that it cannot pass by skipping everything). */
#define SKIP_WITHOUT_DISPLAY()                                                                       \
    if (! haveDisplay())                                                                             \
    {                                                                                                \
        if (juce::SystemStats::getEnvironmentVariable ("TQ4R_REQUIRE_DISPLAY", {}).isNotEmpty())     \
            FAIL() << "no display";                                                                  \
        GTEST_SKIP() << "no display";                                                                \
    }

/** Puts a component in an unmapped window of its own for the lifetime of the object. */
struct InAWindow
{
    explicit InAWindow (juce::Component& c) : component (c)
    {
        tolerateXErrors();
        component.addToDesktop (0);
    }

    // Each check declares the holder after the editor, so it is destroyed first and the editor
    // leaves the desktop before it is deleted.
    ~InAWindow() { component.removeFromDesktop(); }

    // A reference, so the holder must not outlive the component it was given.
    juce::Component& component;
};

// A missing handler is recorded as a failure that names the component by its title.
juce::AccessibilityHandler& handlerOf (juce::Component& c)
{
    auto* handler = c.getAccessibilityHandler();
    EXPECT_NE (handler, nullptr) << c.getTitle();
    return *handler;
}

juce::String valueOf (juce::Component& c)
{
    // A component without a value interface reads "(no value)", so a comparison against the
    // expected text fails with a readable message.
    if (auto* value = handlerOf (c).getValueInterface())
        return value->getCurrentValueAsString();

    return "(no value)";
}

// Maps the four roles these checks expect to names, so a mismatched role prints as words; any
// other role prints as "other" with its numeric value.
std::string roleName (juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    for (const auto& [r, name] : { std::pair { R::slider, "slider" }, std::pair { R::toggleButton, "toggleButton" },
                                   std::pair { R::progressBar, "progressBar" }, std::pair { R::label, "label" } })
        if (r == role)
            return name;

    return "other (" + std::to_string ((int) role) + ")";
}

/** Counts the change gestures a parameter reports to the host. */
struct GestureCounter final : juce::AudioProcessorParameter::Listener
{
    // Registers on construction and unregisters on destruction, so each counter must be destroyed
    // before the parameter it watches.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override {}
    // The conditional picks which counter to increment: a starting gesture counts in begun, an
    // ending one in ended.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }

    juce::AudioProcessorParameter& param;
    int begun = 0, ended = 0;
};

// A key press with no modifiers.
const juce::KeyPress key (int code) { return juce::KeyPress (code); }
} // namespace

TEST (EditorAccessibility, ControlsAreNamedAfterTheirParametersAndReadAsTheHostShowsThem)
{
    SKIP_WITHOUT_DISPLAY();

    TQ4RAudioProcessor processor;
    // Values are in the parameters' own units: the rows below expect 3.5 to read as "3.5 dB" and
    // 4.0 as "1:4.0".
    setParam (processor, "INPUT_GAIN", 3.5f);
    setParam (processor, "COMPRESS_RATIO", 4.0f);
    setParam (processor, "SIDE_CHAIN", 1.0f);
    setParam (processor, "MODE", 1.0f);
    setParam (processor, "OUTPUT_GAIN", 12.0f);
    setParam (processor, "OUTPUT_XFMR", 1.0f);

    // The editor is built after the parameters are set, and the window after the editor.
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    const InAWindow window (editor);

    struct Row
    {
        juce::Component& control;
        const char* id;
        juce::AccessibilityRole role;
        const char* value;
    };

    // INPUT_XFMR and AUTO_GAIN are left at their defaults, which these rows expect to read "Off";
    // MODE at 1 reads "B".
    const Row rows[] = {
        { probe.inputGainKnob(), "INPUT_GAIN", juce::AccessibilityRole::slider, "3.5 dB" },
        { probe.compressKnob(), "COMPRESS_RATIO", juce::AccessibilityRole::slider, "1:4.0" },
        { probe.outputGainKnob(), "OUTPUT_GAIN", juce::AccessibilityRole::slider, "12.0 dB" },
        { probe.inputXfmrSwitch(), "INPUT_XFMR", juce::AccessibilityRole::toggleButton, "Off" },
        { probe.sideChainSwitch(), "SIDE_CHAIN", juce::AccessibilityRole::toggleButton, "On" },
        { probe.modeSwitch(), "MODE", juce::AccessibilityRole::toggleButton, "B" },
        { probe.autoGainSwitch(), "AUTO_GAIN", juce::AccessibilityRole::toggleButton, "Off" },
        { probe.outputXfmrSwitch(), "OUTPUT_XFMR", juce::AccessibilityRole::toggleButton, "On" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto& handler = handlerOf (row.control);
        // The control's title must be the host's name for the parameter, taken at up to 64
        // characters.
        EXPECT_EQ (handler.getTitle(), processor.apvts.getParameter (row.id)->getName (64));
        EXPECT_EQ (roleName (handler.getRole()), roleName (row.role));
        // An assertion here stops the row before the value interface is dereferenced.
        ASSERT_NE (handler.getValueInterface(), nullptr);
        EXPECT_EQ (handler.getValueInterface()->getCurrentValueAsString(), row.value);
        EXPECT_TRUE (handler.getCurrentState().isFocusable());
    }

    // The switches say whether they are on, as toggle buttons do.
    EXPECT_TRUE (handlerOf (probe.modeSwitch()).getCurrentState().isChecked());
    EXPECT_FALSE (handlerOf (probe.autoGainSwitch()).getCurrentState().isChecked());

    // The knobs' values are ranged in the parameter's steps, and writable.
    const auto range = handlerOf (probe.inputGainKnob()).getValueInterface()->getRange();
    // Input gain runs from -12 to 12 dB in steps of 0.1.
    EXPECT_DOUBLE_EQ (range.getMinimumValue(), -12.0);
    EXPECT_DOUBLE_EQ (range.getMaximumValue(), 12.0);
    EXPECT_NEAR (range.getInterval(), 0.1, 1e-6);
    EXPECT_FALSE (handlerOf (probe.inputGainKnob()).getValueInterface()->isReadOnly());
}

TEST (EditorAccessibility, DisplaysAreReadOnlyValuesNamedForWhatTheyShow)
{
    SKIP_WITHOUT_DISPLAY();

    TQ4RAudioProcessor processor;
    processor.inputLevelLeftDb = -12.3f;
    processor.inputLevelRightDb = -11.9f;
    processor.outputLevelLeftDb = -3.0f;
    processor.outputLevelRightDb = -60.0f;
    processor.gainReductionDb = -6.5f;
    processor.inputSaturationLevel = 0.5f;
    processor.outputSaturationLevel = 1.0f;

    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    const InAWindow window (editor);
    // The rows below are checked after this one tick and expect the levels set on the processor
    // above.
    probe.tick();

    struct Row
    {
        juce::Component& display;
        const char* title;
        juce::AccessibilityRole role;
        const char* value;
    };

    // The readouts join left and right with " | "; the saturation lights read 53 % for 0.5 and 100
    // % for 1.0, so their text is not the raw level times 100.
    const Row rows[] = {
        { probe.inputMeterL(), "Input level left", juce::AccessibilityRole::progressBar, "-12.3 dB" },
        { probe.inputMeterR(), "Input level right", juce::AccessibilityRole::progressBar, "-11.9 dB" },
        { probe.inputReadout(), "Input level", juce::AccessibilityRole::label, "-12.3 dB | -11.9 dB" },
        { probe.inputXfmrLed(), "Input transformer saturation", juce::AccessibilityRole::progressBar, "53 %" },
        { probe.grMeter(), "Gain reduction", juce::AccessibilityRole::progressBar, "-6.5 dB" },
        { probe.grReadout(), "Gain reduction", juce::AccessibilityRole::label, "-6.5 dB" },
        { probe.outputMeterL(), "Output level left", juce::AccessibilityRole::progressBar, "-3.0 dB" },
        { probe.outputMeterR(), "Output level right", juce::AccessibilityRole::progressBar, "-60.0 dB" },
        { probe.outputReadout(), "Output level", juce::AccessibilityRole::label, "-3.0 dB | -60.0 dB" },
        { probe.outputXfmrLed(), "Output transformer saturation", juce::AccessibilityRole::progressBar, "100 %" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.title);
        auto& handler = handlerOf (row.display);
        EXPECT_EQ (handler.getTitle(), row.title);
        EXPECT_EQ (roleName (handler.getRole()), roleName (row.role));
        ASSERT_NE (handler.getValueInterface(), nullptr);
        // Every display's value is read-only, and the next check keeps each out of keyboard focus.
        EXPECT_TRUE (handler.getValueInterface()->isReadOnly());
        EXPECT_EQ (handler.getValueInterface()->getCurrentValueAsString(), row.value);
        EXPECT_FALSE (row.display.getWantsKeyboardFocus());
    }

    // A reduction that has decayed to a hair below zero reads as zero, not "minus zero".
    processor.gainReductionDb = -0.001f;
    probe.tick();
    EXPECT_EQ (valueOf (probe.grMeter()), "0.0 dB");
    EXPECT_EQ (valueOf (probe.grReadout()), "0.0 dB");
}

TEST (EditorAccessibility, TreeListsTheControlsInReadingOrderThenTheDisplays)
{
    SKIP_WITHOUT_DISPLAY();

    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    const InAWindow window (editor);

    auto& panel = handlerOf (editor);
    EXPECT_EQ (panel.getTitle(), "TQ4R Compressor");

    std::vector<std::string> titles;
    // The titles are collected in the order the handler reports its children, which the expected
    // list fixes.
    for (auto* child : panel.getChildren())
    {
        titles.push_back (child->getTitle().toStdString());
        // Each child's parent is the panel itself, so controls and displays all sit at one level
        // under it.
        EXPECT_EQ (child->getParent(), &panel) << titles.back();
    }

    // Eight controls, ten displays and the version label make nineteen entries; the version title
    // is joined to the macro's string at compile time.
    const std::vector<std::string> expected {
        "Input Gain", "Compress", "Output",
        "Input Xfmr", "Side-Chain", "Mode", "Auto Level", "Output Xfmr",
        "Input level left", "Input level right", "Input level", "Input transformer saturation",
        "Gain reduction", "Gain reduction",
        "Output level left", "Output level right", "Output level", "Output transformer saturation",
        "Version " JucePlugin_VersionString,
    };
    EXPECT_EQ (titles, expected);
}

TEST (EditorAccessibility, PressAndToggleActionsFlipTheSwitchAndItsParameter)
{
    SKIP_WITHOUT_DISPLAY();
    // The parameter checks below wait in pumpMessagesUntil, so without single-step dispatch the
    // check is skipped rather than run.
    if (! canPumpMessages)
        GTEST_SKIP() << "no single-step message dispatch on this platform";

    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    const InAWindow window (editor);

    // A toggle that flipped only the button would leave the parameter behind.
    auto& sideChain = handlerOf (probe.sideChainSwitch());
    // Toggling through the handler must move SIDE_CHAIN from off to on, and the button's state and
    // text must follow.
    ASSERT_TRUE (sideChain.getActions().invoke (juce::AccessibilityActionType::toggle));
    pumpMessagesUntil ([&] { return getParam (processor, "SIDE_CHAIN") > 0.5f; });
    EXPECT_TRUE (probe.sideChainSwitch().getToggleState());
    EXPECT_EQ (valueOf (probe.sideChainSwitch()), "On");

    auto& mode = handlerOf (probe.modeSwitch());
    // Press and toggle both flip MODE: press takes it from A to B, toggle back to A.
    ASSERT_TRUE (mode.getActions().invoke (juce::AccessibilityActionType::press));
    pumpMessagesUntil ([&] { return getParam (processor, "MODE") > 0.5f; });
    EXPECT_EQ (valueOf (probe.modeSwitch()), "B");

    ASSERT_TRUE (mode.getActions().invoke (juce::AccessibilityActionType::toggle));
    pumpMessagesUntil ([&] { return getParam (processor, "MODE") < 0.5f; });
    EXPECT_EQ (valueOf (probe.modeSwitch()), "A");
}

TEST (EditorAccessibility, KnobValueSetByAClientMovesTheParameterInOneGesture)
{
    SKIP_WITHOUT_DISPLAY();

    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    const InAWindow window (editor);

    GestureCounter gestures (*processor.apvts.getParameter ("COMPRESS_RATIO"));
    // The client sets 4.0 in the parameter's units; exactly one begin and one end gesture must
    // reach the parameter.
    handlerOf (probe.compressKnob()).getValueInterface()->setValue (4.0);
    EXPECT_FLOAT_EQ (getParam (processor, "COMPRESS_RATIO"), 4.0f);
    EXPECT_EQ (valueOf (probe.compressKnob()), "1:4.0");
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
}

// No display is needed here: focus order is worked out without a window.
TEST (EditorKeyboard, TabVisitsTheControlsInReadingOrderAndNothingElse)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    const std::vector<juce::Component*> expected {
        &probe.inputGainKnob(), &probe.compressKnob(), &probe.outputGainKnob(),
        &probe.inputXfmrSwitch(), &probe.sideChainSwitch(), &probe.modeSwitch(),
        &probe.autoGainSwitch(), &probe.outputXfmrSwitch(),
    };

    // The panel is its own round of Tab stops, whatever window holds it.
    EXPECT_TRUE (editor.isKeyboardFocusContainer());
    auto traverser = editor.createKeyboardFocusTraverser();
    ASSERT_NE (traverser, nullptr);
    // The traverser yields exactly the eight controls and no display, with the input gain knob as
    // the default.
    EXPECT_EQ (traverser->getAllComponents (&editor), expected);
    EXPECT_EQ (traverser->getDefaultComponent (&editor), expected.front());

    // Each neighbouring pair is checked both ways through the earlier control's own traverser;
    // wrapping from last to first is not checked.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
    {
        auto controlTraverser = expected[i]->createKeyboardFocusTraverser();
        EXPECT_EQ (controlTraverser->getNextComponent (expected[i]), expected[i + 1]) << i;
        EXPECT_EQ (controlTraverser->getPreviousComponent (expected[i + 1]), expected[i]) << i;
    }

    // A click on the background or a display leaves the focus where it is.
    EXPECT_FALSE (editor.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (probe.inputReadout().getMouseClickGrabsKeyboardFocus());
}

TEST (EditorKeyboard, ArrowKeysStepAKnobByItsParameterStepAndPageKeysByTen)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    struct Row
    {
        int keyCode;
        float inputGainDb;
    };

    // From 0 dB, in steps of 0.1 dB.
    const Row rows[] = {
        { juce::KeyPress::upKey, 0.1f },      { juce::KeyPress::rightKey, 0.2f },  { juce::KeyPress::pageUpKey, 1.2f },
        { juce::KeyPress::downKey, 1.1f },    { juce::KeyPress::leftKey, 1.0f },   { juce::KeyPress::pageDownKey, 0.0f },
        { juce::KeyPress::pageDownKey, -1.0f },
    };

    // From 0 dB: up and right add 0.1, page up adds 1.0, down and left take 0.1 away, page down
    // takes 1.0, giving 0.1, 0.2, 1.2, 1.1, 1.0, 0.0 and -1.0.
    GestureCounter gestures (*processor.apvts.getParameter ("INPUT_GAIN"));
    int presses = 0;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.keyCode);
        EXPECT_TRUE (probe.inputGainKnob().keyPressed (key (row.keyCode)));
        // The 1e-4 tolerance absorbs float rounding from adding tenths.
        EXPECT_NEAR (getParam (processor, "INPUT_GAIN"), row.inputGainDb, 1e-4f);
        ++presses;
        // Each press is one gesture, so a host records each as one change.
        EXPECT_EQ (gestures.begun, presses);
        EXPECT_EQ (gestures.ended, presses);
    }

    // The ratio's step is 0.01; its ends hold.
    EXPECT_TRUE (probe.compressKnob().keyPressed (key (juce::KeyPress::upKey)));
    // One step up from the ratio's starting value gives 1.11; a page down of ten 0.01 steps would
    // give 1.01 but stops at 1.1, the range's lower end.
    EXPECT_NEAR (getParam (processor, "COMPRESS_RATIO"), 1.11f, 1e-4f);
    EXPECT_TRUE (probe.compressKnob().keyPressed (key (juce::KeyPress::pageDownKey)));
    EXPECT_NEAR (getParam (processor, "COMPRESS_RATIO"), 1.1f, 1e-4f);

    // Keys a knob has no use for pass on to the host; so do modified arrows.
    EXPECT_FALSE (probe.outputGainKnob().keyPressed (key (juce::KeyPress::spaceKey)));
    // Up with the command modifier is refused and OUTPUT_GAIN stays at 0 dB.
    EXPECT_FALSE (probe.outputGainKnob().keyPressed (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FLOAT_EQ (getParam (processor, "OUTPUT_GAIN"), 0.0f);
}

TEST (EditorKeyboard, SpaceFlipsASwitchAndItsParameter)
{
    if (! canPumpMessages)
        GTEST_SKIP() << "no single-step message dispatch on this platform";

    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    // Space turns AUTO_GAIN on; the parameter is read after pumping until it reads on.
    EXPECT_TRUE (probe.autoGainSwitch().keyPressed (key (juce::KeyPress::spaceKey)));
    pumpMessagesUntil ([&] { return getParam (processor, "AUTO_GAIN") > 0.5f; });
    EXPECT_TRUE (probe.autoGainSwitch().getToggleState());

    EXPECT_TRUE (probe.modeSwitch().keyPressed (key (juce::KeyPress::spaceKey)));
    pumpMessagesUntil ([&] { return getParam (processor, "MODE") > 0.5f; });
    EXPECT_TRUE (probe.modeSwitch().getToggleState());

    // A second space on the same switch turns it off again.
    EXPECT_TRUE (probe.autoGainSwitch().keyPressed (key (juce::KeyPress::spaceKey)));
    pumpMessagesUntil ([&] { return getParam (processor, "AUTO_GAIN") < 0.5f; });

    // Arrows are not a switch's keys.
    EXPECT_FALSE (probe.sideChainSwitch().keyPressed (key (juce::KeyPress::upKey)));
}
