/*
 * Exercises the plugin editor through TQ4REditorProbe. The tests cover its fixed layout, how
 * controls are set up and bound to parameters, and how each timer tick copies the processor's
 * published levels into meters, LEDs and readouts. They also cover repaint economy, the mode
 * switch, painting of skin and meters, the readout font, release of shared images on close, and
 * the headless snapshot writer. Each test builds a processor and editor on the stack and usually
 * calls tick() itself, so results do not wait on a message loop. Tests that need real dispatch
 * check canPumpMessages and skip or guard their last step.
 */
#include "EditorProbe.h"
#include "EditorSnapshot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

namespace
{
// Looks up a parameter by ID in the processor's value tree state; a failed lookup is reported with
// the ID attached to the failure message.
juce::RangedAudioParameter& parameter (TQ4RAudioProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return *param;
}

/** A copy of part of a rendered panel. */
juce::Image regionOf (const juce::Image& editorImage, juce::Rectangle<int> bounds)
{
    // createCopy gives the region its own pixels, so the result no longer depends on the rendered
    // panel it was cut from.
    return editorImage.getClippedImage (bounds).createCopy();
}

/** The number of pixel rows from the first to the last that text lights in a region: the readouts
    draw pale turquoise on black, so a lit pixel is one whose green is past half. */
int drawnTextHeight (const juce::Image& region)
{
    // -1 means no lit row has been seen yet; the final line turns that case into a height of 0.
    int first = -1, last = -1;

    for (int y = 0; y < region.getHeight(); ++y)
    {
        for (int x = 0; x < region.getWidth(); ++x)
        {
            // 128 splits the green channel at half; the readout text colour has green 0xee, and
            // the black background has 0.
            if (region.getPixelAt (x, y).getGreen() >= 128)
            {
                // first is set once, at the first lit row; last follows every later lit row.
                first = first < 0 ? y : first;
                last = y;
                // One lit pixel is enough to count the row, so the rest of it is skipped.
                break;
            }
        }
    }

    // Example: lit rows 5 through 9 give 9 - 5 + 1 = 5; a region with no lit pixel gives 0.
    return first < 0 ? 0 : last - first + 1;
}

/** The readouts' font as the panel's design names it, made with the constructor JUCE 8 deprecates,
    as the reference the editor's font must equal. */
juce::Font designedReadoutFont()
{
    // The macros silence the deprecation warning for this one constructor call on GCC-like
    // compilers, leaving it on everywhere else.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    return juce::Font (8.0f, juce::Font::bold);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

/** Describes the first readout text that shows "-0.0" or does not show its value, or "". */
std::string readoutProblem (const juce::String& text, std::initializer_list<float> valuesDb)
{
    // Splits on "|" with no quote characters, so "-12.3 | -11.9" gives two parts whose spaces are
    // trimmed below.
    const auto parts = juce::StringArray::fromTokens (text, "|", "");

    // A count mismatch is reported first, e.g. the text "0.0" checked against two values.
    if (parts.size() != (int) valuesDb.size())
        return "\"" + text.toStdString() + "\" does not hold " + std::to_string (valuesDb.size()) + " values";

    int i = 0;

    for (const auto valueDb : valuesDb)
    {
        const auto part = parts[i++].trim();

        // Checked before the numeric test because "-0.0" parses to within tolerance of a tiny
        // negative value and would otherwise pass.
        if (part == "-0.0")
            return "\"" + text.toStdString() + "\" shows -0.0 for " + std::to_string (valueDb);

        // One decimal place is off by at most 0.05, and the extra 0.0001 absorbs float error.
        // Example: -0.051 shown as "-0.1" differs by 0.049 and passes.
        if (std::abs (part.getFloatValue() - valueDb) > 0.0501f)
            return "\"" + text.toStdString() + "\" does not show " + std::to_string (valueDb);
    }

    // An empty result means every part matched, which is why callers compare against "".
    return {};
}
} // namespace

// Checks the 810 x 450 non-resizable editor and the exact bounds, parent and visibility of each
// child.
TEST (Editor, OpensAtItsFixedSizeWithEveryComponentInPlace)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    EXPECT_EQ (editor.getWidth(), 810);
    EXPECT_EQ (editor.getHeight(), 450);
    EXPECT_FALSE (editor.isResizable());

    // Each row pairs a name for the trace with a reference to the live component and its required
    // bounds.
    struct Row
    {
        const char* name;
        juce::Component& component;
        juce::Rectangle<int> bounds;
    };

    const Row rows[] = {
        { "inputMeterL", probe.inputMeterL(), { 37, 42, 21, 248 } },
        { "inputMeterR", probe.inputMeterR(), { 62, 42, 21, 248 } },
        { "inputReadout", probe.inputReadout(), { 37, 292, 46, 16 } },
        { "outputMeterL", probe.outputMeterL(), { 727, 42, 21, 248 } },
        { "outputMeterR", probe.outputMeterR(), { 752, 42, 21, 248 } },
        { "outputReadout", probe.outputReadout(), { 727, 292, 46, 16 } },
        { "grMeter", probe.grMeter(), { 412, 42, 36, 248 } },
        { "grReadout", probe.grReadout(), { 412, 292, 36, 16 } },
        { "inputGainKnob", probe.inputGainKnob(), { 554, 65, 64, 64 } },
        { "compressKnob", probe.compressKnob(), { 170, 150, 160, 160 } },
        { "outputGainKnob", probe.outputGainKnob(), { 522, 182, 128, 128 } },
        { "inputXfmrSwitch", probe.inputXfmrSwitch(), { 40, 360, 40, 22 } },
        { "sideChainSwitch", probe.sideChainSwitch(), { 170, 360, 40, 22 } },
        { "modeSwitch", probe.modeSwitch(), { 290, 360, 40, 22 } },
        { "autoGainSwitch", probe.autoGainSwitch(), { 566, 360, 40, 22 } },
        { "outputXfmrSwitch", probe.outputXfmrSwitch(), { 730, 360, 40, 22 } },
        { "inputXfmrLed", probe.inputXfmrLed(), { 46, 336, 24, 24 } },
        { "outputXfmrLed", probe.outputXfmrLed(), { 736, 336, 24, 24 } },
        { "versionLabel", probe.versionLabel(), { 521, 13, 130, 35 } },
    };

    // Matching the child count to the table means no child exists that the table leaves out.
    EXPECT_EQ (editor.getNumChildComponents(), (int) std::size (rows));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.component.getBounds(), row.bounds);
        EXPECT_EQ (row.component.getParentComponent(), &editor);
        EXPECT_TRUE (row.component.isVisible());
    }

    // Bounds are fixed: a different size does not move anything.
    editor.setSize (400, 300);
    // After setSize (400, 300) every bound is still the table's, so the layout does not follow the
    // editor's size.
    for (const auto& row : rows)
        EXPECT_EQ (row.component.getBounds(), row.bounds) << row.name;
}

// Checks look-and-feels, text formatting, fonts and colours, and that every attachment exists and
// the timer runs.
TEST (Editor, ControlsAreSetUpAndBound)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    EXPECT_TRUE (probe.hasAllAttachments());
    EXPECT_TRUE (probe.isTimerRunning());
    // 33 ms gives about 30 ticks per second.
    EXPECT_EQ (probe.timerInterval(), 33);
    ASSERT_NE (probe.interTypeface(), nullptr);
    EXPECT_EQ (probe.interTypeface()->getName(), "Inter 18pt");
    EXPECT_TRUE (probe.backgroundImage().isValid());

    for (auto* knob : { &probe.inputGainKnob(), &probe.compressKnob(), &probe.outputGainKnob() })
    {
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (&knob->getLookAndFeel(), &probe.knobLookAndFeel());
    }

    EXPECT_EQ (probe.inputGainKnob().getTextValueSuffix(), " dB");
    EXPECT_EQ (probe.outputGainKnob().getTextValueSuffix(), " dB");
    EXPECT_EQ (probe.compressKnob().getTextValueSuffix(), "");
    // The ratio knob shows "1:" followed by the value with one decimal, e.g. 4.0 becomes "1:4.0".
    EXPECT_EQ (probe.compressKnob().getTextFromValue (4.0), "1:4.0");
    EXPECT_EQ (probe.compressKnob().getTextFromValue (1.1), "1:1.1");

    // The attachments gave each knob its parameter's range and value.
    EXPECT_NEAR (probe.compressKnob().getMinimum(), 1.1, 1.0e-6);
    // These limits come from the parameters through the attachments; the knobs have no range of
    // their own to check against.
    EXPECT_NEAR (probe.compressKnob().getMaximum(), 8.0, 1.0e-6);
    EXPECT_NEAR (probe.outputGainKnob().getMaximum(), 18.0, 1.0e-6);

    for (auto* button : { &probe.sideChainSwitch(), &probe.autoGainSwitch(), &probe.inputXfmrSwitch(), &probe.outputXfmrSwitch() })
        EXPECT_EQ (&button->getLookAndFeel(), &probe.switchLookAndFeel());
    EXPECT_EQ (&probe.modeSwitch().getLookAndFeel(), &probe.switchABLookAndFeel());

    for (auto* label : { &probe.inputReadout(), &probe.outputReadout(), &probe.grReadout() })
    {
        // Readouts stay empty until the first tick fills them.
        EXPECT_EQ (label->getText(), "");
        EXPECT_EQ (label->getFont().getHeight(), 8.0f);
        EXPECT_TRUE (label->getFont().isBold());
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
        // Opaque black behind pale turquoise text; drawnTextHeight relies on this contrast.
        EXPECT_EQ (label->findColour (juce::Label::backgroundColourId).getARGB(), 0xff000000u);
        EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), 0xffafeeeeu);
    }

    auto& version = probe.versionLabel();
    EXPECT_EQ (version.getText(), "Version 1.0.0");
    EXPECT_EQ (version.getFont().getTypefaceName(), "Inter 18pt");
    EXPECT_EQ (version.getFont().getHeight(), 10.0f);
    EXPECT_EQ (version.findColour (juce::Label::textColourId).getARGB(), 0xffafeeeeu);
    // A transparent background lets the skin show behind the version text.
    EXPECT_TRUE (version.findColour (juce::Label::backgroundColourId).isTransparent());
}

// Attachments carry changes both ways: from control to parameter, and from parameter back to
// control.
TEST (Editor, AttachedControlsMoveTheirParameters)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    probe.compressKnob().setValue (4.0, juce::sendNotificationSync);
    // getRawParameterValue holds the value in the parameter's own units, so the ratio reads 4.0,
    // not a normalised fraction.
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("COMPRESS_RATIO")->load(), 4.0f);

    probe.autoGainSwitch().setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("AUTO_GAIN")->load(), 1.0f);

    // setValueNotifyingHost takes a normalised value; 1.0 is the on end of the switch's parameter.
    parameter (processor, "INPUT_XFMR").setValueNotifyingHost (1.0f);
    // The test expects the switch to follow at once, with no timer tick.
    EXPECT_TRUE (probe.inputXfmrSwitch().getToggleState());
}

// Drives the tick with chosen processor values and checks what each display shows.
TEST (Editor, TimerTickFeedsMetersLedsAndReadouts)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    // Before the first tick: initial levels, unlit LEDs, empty readouts.
    EXPECT_EQ (probe.grMeter().getLevelDb(), -60.0f);
    EXPECT_EQ (probe.inputXfmrLed().getCurrentFrame(), 0);
    EXPECT_EQ (probe.inputReadout().getText(), "");

    probe.tick();
    // The first tick shows the processor's initial values: -60 dB levels and 0 dB of gain
    // reduction. This replaces the meter's starting -60 with 0.
    EXPECT_EQ (probe.inputReadout().getText(), "-60.0 | -60.0");
    EXPECT_EQ (probe.outputReadout().getText(), "-60.0 | -60.0");
    EXPECT_EQ (probe.grReadout().getText(), "0.0");
    EXPECT_EQ (probe.grMeter().getLevelDb(), 0.0f);
    EXPECT_EQ (probe.inputMeterL().getLevelDb(), -60.0f);

    struct Row
    {
        // Seven inputs written to the processor, then the texts and LED frames the tick must
        // produce.
        float inL, inR, outL, outR, gr, satIn, satOut;
        const char* inputText;
        const char* outputText;
        const char* grText;
        int ledIn, ledOut;
    };

    // The expected LED frames fit saturation × 15, rounded and held to 0..15. 0.5 gives 7.5, which
    // becomes 8; 0.2 gives 3; 1.2 and -0.3 give 15 and 0. Readouts round to one decimal without a
    // minus on zero: -2.96 shows "-3.0", -0.04 shows "0.0", and -0.051 shows "-0.1".
    const Row rows[] = {
        { -12.3f, -11.9f, -3.0f, -2.96f, -6.5f, 0.5f, 1.0f, "-12.3 | -11.9", "-3.0 | -3.0", "-6.5", 8, 15 },
        { -60.0f, -60.0f, 0.0f, 0.0f, -18.0f, 0.0f, 0.2f, "-60.0 | -60.0", "0.0 | 0.0", "-18.0", 0, 3 },
        { -0.04f, -59.95f, -24.26f, -7.0f, 0.0f, 1.2f, -0.3f, "0.0 | -60.0", "-24.3 | -7.0", "0.0", 15, 0 },
        { -0.0f, -0.049f, -0.051f, 0.04f, -0.01f, 0.0f, 0.0f, "0.0 | 0.0", "-0.1 | 0.0", "0.0", 0, 0 },
    };

    for (const auto& row : rows)
    {
        // Each row's input text names it in failure messages.
        SCOPED_TRACE (row.inputText);
        processor.inputLevelLeftDb = row.inL;
        processor.inputLevelRightDb = row.inR;
        processor.outputLevelLeftDb = row.outL;
        processor.outputLevelRightDb = row.outR;
        processor.gainReductionDb = row.gr;
        processor.inputSaturationLevel = row.satIn;
        processor.outputSaturationLevel = row.satOut;

        // One tick per row; the values were written just before, so each row shows only its own
        // state.
        probe.tick();

        // Meters get the exact published value; only the readout text is rounded.
        EXPECT_EQ (probe.inputMeterL().getLevelDb(), row.inL);
        EXPECT_EQ (probe.inputMeterR().getLevelDb(), row.inR);
        EXPECT_EQ (probe.outputMeterL().getLevelDb(), row.outL);
        EXPECT_EQ (probe.outputMeterR().getLevelDb(), row.outR);
        EXPECT_EQ (probe.grMeter().getLevelDb(), row.gr);
        EXPECT_EQ (probe.inputXfmrLed().getCurrentFrame(), row.ledIn);
        EXPECT_EQ (probe.outputXfmrLed().getCurrentFrame(), row.ledOut);
        EXPECT_EQ (probe.inputReadout().getText(), row.inputText);
        EXPECT_EQ (probe.outputReadout().getText(), row.outputText);
        EXPECT_EQ (probe.grReadout().getText(), row.grText);
    }
}

// Checks that a release toward 0 dB never shows "-0.0" on the readout.
TEST (Editor, GainReductionReadoutReadsZeroAsTheEnvelopeDecays)
{
    TQ4RAudioProcessor processor;
    // Prepares at 48 kHz with 512-sample blocks, which are the block sizes fed below.
    processor.prepareToPlay (48000.0, 512);
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    // A second of full scale: at the default ratio the envelope settles near -2.2 dB.
    tq4r::test::processConstant (processor, 1.0f, 48000);
    // Asserts real gain reduction before the release, or the rest of the test would prove nothing.
    ASSERT_LT (processor.gainReductionDb.load(), -2.0f);

    // Then silence for more than ten release time constants. The envelope approaches 0 dB from
    // below and never reaches it: every tick must show the value, and "0.0" once it rounds to zero.
    int ticksAtRest = 0;

    // 300 blocks of 512 samples at 48 kHz are 3.2 seconds of silence.
    for (int block = 0; block < 300; ++block)
    {
        tq4r::test::processConstant (processor, 0.0f, 512);
        const float grDb = processor.gainReductionDb.load();
        probe.tick();

        const auto text = probe.grReadout().getText();
        // Fails on "-0.0" or on any text more than 0.05 dB from the published value.
        ASSERT_EQ (readoutProblem (text, { grDb }), "") << "block " << block;
        ASSERT_EQ (probe.grMeter().getLevelDb(), grDb) << "block " << block;

        // Values in (-0.04, 0) round to zero but carry a minus sign, so the readout must show
        // "0.0" there.
        if (grDb < 0.0f && grDb > -0.04f)
        {
            ++ticksAtRest;
            ASSERT_EQ (text, "0.0") << "block " << block << ", " << grDb << " dB";
        }
    }

    // The value the processor publishes is left as the engine computed it: still below zero.
    EXPECT_GT (ticksAtRest, 100);
    // The published value is still negative, so the "0.0" comes from the editor's formatting, not
    // from the processor clamping the value.
    EXPECT_LT (processor.gainReductionDb.load(), 0.0f);

    // And the running timer shows the same.
    if (canPumpMessages)
    {
        // Clearing the text first makes any non-empty text proof that a real timer callback ran.
        probe.grReadout().setText ({}, juce::dontSendNotification);
        pumpMessagesUntil ([&] { return probe.grReadout().getText().isNotEmpty(); });
        EXPECT_EQ (probe.grReadout().getText(), "0.0");
    }
}

// Checks the level readouts just under full scale, where naive rounding would show "-0.0".
TEST (Editor, LevelReadoutsReadZeroJustBelowFullScale)
{
    TQ4RAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    // A constant 0.998 measures -0.017 dBFS once the dry path's latency has passed; the output
    // gain lifts what the compressor took away back to just below full scale as well.
    tq4r::test::setParam (processor, "OUTPUT_GAIN", 2.17f);
    // One second of a constant 0.998, which is 20·log10(0.998) ≈ -0.017 dBFS.
    tq4r::test::processConstant (processor, 0.998f, 48000);

    const float inLeftDb = processor.inputLevelLeftDb.load();
    const float inRightDb = processor.inputLevelRightDb.load();
    const float outLeftDb = processor.outputLevelLeftDb.load();
    const float outRightDb = processor.outputLevelRightDb.load();
    // Both asserts confine the input level to the band that rounds to a negative zero.
    ASSERT_LT (inLeftDb, 0.0f);
    ASSERT_GT (inLeftDb, -0.04f);

    probe.tick();
    EXPECT_EQ (probe.inputReadout().getText(), "0.0 | 0.0");
    EXPECT_EQ (readoutProblem (probe.inputReadout().getText(), { inLeftDb, inRightDb }), "");
    // The output levels depend on the gain stage, so they are checked against their own published
    // values rather than fixed text.
    EXPECT_EQ (readoutProblem (probe.outputReadout().getText(), { outLeftDb, outRightDb }), "");
    EXPECT_EQ (probe.inputMeterL().getLevelDb(), inLeftDb);
    EXPECT_EQ (probe.outputMeterR().getLevelDb(), outRightDb);
}

// Checks that a tick with unchanged values asks no displayed component to repaint.
TEST (Editor, SteadyValuesRepaintNothingAfterTheFirstTick)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    editor.setVisible (true);

    // The first tick changes every readout and the gain-reduction meter, so counting starts only
    // after it.
    probe.tick();

    // The counters follow the list's order; indices 4 and 9 below are grMeter and grReadout.
    std::vector<RepaintCounter*> counters;
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &probe.inputMeterL(), &probe.inputMeterR(), &probe.outputMeterL(), &probe.outputMeterR(), &probe.grMeter(),
             &probe.inputXfmrLed(), &probe.outputXfmrLed(), &probe.inputReadout(), &probe.outputReadout(),
             &probe.grReadout(), &probe.modeSwitch() })
        counters.push_back (&countRepaints (*c));

    // Five ticks with nothing changed must leave every counter at 0.
    for (int i = 0; i < 5; ++i)
        probe.tick();

    for (auto* counter : counters)
        EXPECT_EQ (counter->count, 0);

    // Only gain reduction changes, so only its meter and readout may repaint.
    processor.gainReductionDb = -3.0f;
    probe.tick();
    EXPECT_GE (counters[4]->count, 1);   // grMeter
    EXPECT_GE (counters[9]->count, 1);   // grReadout
    EXPECT_EQ (counters[0]->count, 0);   // inputMeterL unchanged
}

// Checks that the editor's own running timer, not a manual tick, fills the readout.
TEST (Editor, RealTimerShowsThePublishedValue)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    if (! canPumpMessages)
        GTEST_SKIP() << "no single-step message dispatch on this platform";

    processor.gainReductionDb = -4.0f;
    probe.grReadout().setText ({}, juce::dontSendNotification);
    // Waits on dispatched messages until a timer callback writes text; "-4.0" is -4 dB at one
    // decimal.
    pumpMessagesUntil ([&] { return probe.grReadout().getText().isNotEmpty(); });
    EXPECT_EQ (probe.grReadout().getText(), "-4.0");
}

// Checks that a real click sets the MODE parameter to B and a second click returns it to A.
TEST (Editor, ClickingTheModeSwitchSetsModeBAndBackToA)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    auto& mode = parameter (processor, "MODE");
    // Normalised 0 is mode A; the processor starts there.
    ASSERT_EQ (mode.getValue(), 0.0f);

    if (! canPumpMessages)
        GTEST_SKIP() << "no single-step message dispatch on this platform";

    // triggerClick delivers the click through the message queue, so messages are pumped before
    // checking.
    probe.modeSwitch().triggerClick();
    pumpMessages (5);
    EXPECT_TRUE (probe.modeSwitch().getToggleState());
    EXPECT_EQ (mode.getValue(), 1.0f);
    EXPECT_EQ (mode.getCurrentValueAsText(), "B");
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("MODE")->load(), 1.0f);

    probe.modeSwitch().triggerClick();
    pumpMessages (5);
    EXPECT_FALSE (probe.modeSwitch().getToggleState());
    EXPECT_EQ (mode.getValue(), 0.0f);
    EXPECT_EQ (mode.getCurrentValueAsText(), "A");
}

TEST (Editor, AutomationMovesTheModeSwitchAtTheNextTickWithoutClicking)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    auto& mode = parameter (processor, "MODE");

    int clicks = 0;
    // Wraps the switch's own handler so calls are counted while its behaviour is kept.
    auto handler = probe.modeSwitch().onClick;
    probe.modeSwitch().onClick = [&] { ++clicks; handler(); };

    struct Step
    {
        float automated;
        bool expectedOn;
    };

    for (const auto& step : { Step { 1.0f, true }, Step { 0.0f, false }, Step { 1.0f, true } })
    {
        // Stands in for host automation by writing the normalised value directly.
        mode.setValueNotifyingHost (step.automated);
        // The switch lags the parameter until the next tick picks the change up.
        EXPECT_NE (probe.modeSwitch().getToggleState(), step.expectedOn); // not before the tick
        probe.tick();
        EXPECT_EQ (probe.modeSwitch().getToggleState(), step.expectedOn);
        // The parameter keeps the automated value, so moving the switch did not write a value
        // back.
        EXPECT_EQ (mode.getValue(), step.automated);   // nothing was sent back
    }

    // Automation must never fire the click handler.
    EXPECT_EQ (clicks, 0);

    // The switch shows the B frame after automation moved it there.
    const auto& art = probe.switchABImage();
    // Frame 1 of the two-frame strip, scaled to the switch's 40 × 22 bounds, is the B position.
    EXPECT_TRUE (samePixels (snapshotOf (probe.modeSwitch()), referenceFrame (art, 2, 1, 40, 22)));
}

// Checks that a restored B mode is drawn from the very first paint.
TEST (Editor, RestoredModeBShowsBOnTheFirstPaint)
{
    juce::MemoryBlock state;
    {
        // The source processor lives only inside this scope, so the saved state is all that
        // carries MODE to the next processor.
        TQ4RAudioProcessor source;
        parameter (source, "MODE").setValueNotifyingHost (1.0f);
        source.getStateInformation (state);
    }

    TQ4RAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_EQ (parameter (processor, "MODE").getValue(), 1.0f);

    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    // The switch is on at construction, before any tick.
    EXPECT_TRUE (probe.modeSwitch().getToggleState());

    // The first paint of the whole panel, before any timer tick.
    const auto panel = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const auto shown = regionOf (panel, probe.modeSwitch().getBounds());
    const auto& art = probe.switchABImage();

    // Both frames are built the same way the switch draws, so either can be compared pixel for
    // pixel.
    const auto frameB = referenceFrame (art, 2, 1, 40, 22);
    const auto frameA = referenceFrame (art, 2, 0, 40, 22);
    EXPECT_TRUE (samePixels (snapshotOf (probe.modeSwitch()), frameB));

    // Where the art is opaque the panel shows the art's pixel, whatever skin lies below (within a
    // few levels: the scaled copy leaves the outermost pixels a shade short of opaque).
    auto close = [] (juce::Colour a, juce::Colour b)
    {
        // Allows 3 levels per channel, for the slightly transparent edge pixels of the scaled art.
        return std::abs (a.getRed() - b.getRed()) <= 3 && std::abs (a.getGreen() - b.getGreen()) <= 3
            && std::abs (a.getBlue() - b.getBlue()) <= 3;
    };

    int opaque = 0, matchB = 0, matchA = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 40; ++x)
            if (frameB.getPixelAt (x, y).getAlpha() == 255 && frameA.getPixelAt (x, y).getAlpha() == 255)
            {
                ++opaque;
                matchB += close (shown.getPixelAt (x, y), frameB.getPixelAt (x, y)) ? 1 : 0;
                matchA += close (shown.getPixelAt (x, y), frameA.getPixelAt (x, y)) ? 1 : 0;
            }

    // More than 400 of the 880 pixels must qualify, enough for the counts below to mean something.
    ASSERT_GT (opaque, 400);
    EXPECT_EQ (matchB, opaque);
    // Fewer than half match A, so the frames differ enough that showing B cannot be mistaken for
    // showing A.
    EXPECT_LT (matchA, opaque / 2);
}

// Painting draws the skin unchanged, or a flat fill when the background image is empty.
TEST (Editor, PaintDrawsTheSkinOrTheFallbackColour)
{
    TQ4RAudioProcessor processor;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };

    juce::Image painted (juce::Image::ARGB, 810, 450, true);
    {
        juce::Graphics g (painted);
        editor.paint (g);
    }
    const auto skin = juce::ImageFileFormat::loadFrom (BinaryData::TQ4R_Skin_png, (size_t) BinaryData::TQ4R_Skin_pngSize);
    // The skin is converted to ARGB so the comparison uses the same pixel format as the painted
    // image.
    EXPECT_TRUE (samePixels (painted, skin.convertedToFormat (juce::Image::ARGB)));

    // An invalid image takes paint down the fallback path.
    probe.backgroundImage() = juce::Image();
    juce::Image fallback (juce::Image::ARGB, 810, 450, true);
    {
        juce::Graphics g (fallback);
        editor.paint (g);
    }
    // Two corners and the centre must all hold the fallback colour.
    for (const auto& p : { juce::Point<int> (0, 0), juce::Point<int> (405, 225), juce::Point<int> (809, 449) })
        EXPECT_EQ (fallback.getPixelAt (p.x, p.y).getARGB(), 0xff0a1a1fu);
}

TEST (Editor, PanelShowsTheMetersItIsFed)
{
    TQ4RAudioProcessor processor;
    processor.inputLevelLeftDb = -30.0f;   // half bar in a 248-pixel window
    processor.inputLevelRightDb = -60.0f;  // empty
    processor.gainReductionDb = -6.0f;     // a third, from the top
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    probe.tick();

    const auto panel = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    // A brightness above 0.3 counts as a lit bar pixel on the dark panel.
    auto lit = [&panel] (int x, int y) { return panel.getPixelAt (x, y).getBrightness() > 0.3f; };

    // Rows 200 and 100 below the top sit either side of the half-height mark, which a -30 dB bar
    // reaches from the bottom.
    EXPECT_TRUE (lit (47, 42 + 200));     // inputMeterL, lower half
    EXPECT_FALSE (lit (47, 42 + 100));    // inputMeterL, upper half
    EXPECT_FALSE (lit (72, 42 + 247));    // inputMeterR empty
    // Row 40 lies inside the top third (about 83 of 248 rows), and row 120 lies outside it.
    EXPECT_TRUE (lit (430, 42 + 40));     // grMeter, top third
    EXPECT_FALSE (lit (430, 42 + 120));
}

// Checks that the readout font equals the deprecated-constructor font and draws digits five rows
// tall.
TEST (Editor, ReadoutTextDrawsAtTheSameHeightWithEveryFrameworkVersion)
{
    TQ4RAudioProcessor processor;
    processor.inputLevelLeftDb = -12.3f;
    processor.inputLevelRightDb = -11.9f;
    processor.outputLevelLeftDb = -3.0f;
    processor.outputLevelRightDb = -2.9f;
    processor.gainReductionDb = -18.0f;
    TQ4RAudioProcessorEditor editor (processor);
    TQ4REditorProbe probe { editor };
    probe.tick();
    // Renders the editor on its own, after the tick has filled the readouts.
    const auto panel = snapshotOf (editor);

    // The same font object as the deprecated constructor makes, down to its metrics kind on JUCE 8
    // (legacy; FontOptions alone would pick the portable metrics).
    for (auto* label : { &probe.inputReadout(), &probe.outputReadout(), &probe.grReadout() })
        EXPECT_TRUE (label->getFont() == designedReadoutFont());

    // And it draws the same: the default sans-serif face (DejaVu Sans here), bold, 8 px, whose
    // digits fill five rows with either version. (The input and output texts are squeezed sideways
    // to fit their labels, which leaves their height alone.)
    constexpr int digitHeightPx = 5;

    // These are the same readout bounds as the layout test.
    const std::pair<const char*, juce::Rectangle<int>> readouts[] = {
        { "input", { 37, 292, 46, 16 } },
        { "output", { 727, 292, 46, 16 } },
        { "gain reduction", { 412, 292, 36, 16 } },
    };

    for (const auto& [name, bounds] : readouts)
        EXPECT_EQ (drawnTextHeight (regionOf (panel, bounds)), digitHeightPx) << name;
}

// Checks that 200 open–close cycles return the shared cached images to their starting reference
// counts.
TEST (Editor, OpeningAndClosingLeavesNoLookAndFeelOrImageBehind)
{
    TQ4RAudioProcessor processor;

    // The image cache holds one reference and this test another; each editor's look-and-feels,
    // LEDs and members add theirs, and all of them must be gone again when the editor closes.
    const auto knob = juce::ImageCache::getFromMemory (BinaryData::Knob_128x128_128f_png, BinaryData::Knob_128x128_128f_pngSize);
    const auto led = juce::ImageCache::getFromMemory (BinaryData::led_org_24x24x16f_png, BinaryData::led_org_24x24x16f_pngSize);
    // The counts are taken after this test's own references exist, so they are the baseline for
    // each cycle.
    const int knobRefsBefore = knob.getReferenceCount();
    const int ledRefsBefore = led.getReferenceCount();

    for (int i = 0; i < 200; ++i)
    {
        // createEditorIfNeeded registers the editor as the processor's active editor, which the
        // next assert checks.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (processor.getActiveEditor(), editor.get());
        ASSERT_EQ (knob.getReferenceCount(), knobRefsBefore + 2);   // the editor's member and the look-and-feel
        ASSERT_EQ (led.getReferenceCount(), ledRefsBefore + 3);     // the editor's member and two LEDs

        // Every 50th cycle also ticks and paints, so references taken while painting must be
        // released too.
        if (i % 50 == 0)
        {
            auto& e = dynamic_cast<TQ4RAudioProcessorEditor&> (*editor);
            TQ4REditorProbe { e }.tick();
            e.createComponentSnapshot (e.getLocalBounds());
        }

        // Tells the processor its editor is going before destroying it; afterwards no active
        // editor may remain, and both counts must be back at baseline.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        ASSERT_EQ (processor.getActiveEditor(), nullptr);
        ASSERT_EQ (knob.getReferenceCount(), knobRefsBefore);
        ASSERT_EQ (led.getReferenceCount(), ledRefsBefore);
    }
}

// Checks that the headless snapshot has the panel's size, shows the skin and the published meter
// value, and survives a PNG round trip.
TEST (EditorSnapshot, WritesThePanelAsAPngWithoutADisplay)
{
    TQ4RAudioProcessor processor;
    processor.gainReductionDb = -9.0f;
    // Turns the output transformer on before the snapshot is taken.
    parameter (processor, "OUTPUT_XFMR").setValueNotifyingHost (1.0f);

    const auto image = createEditorSnapshot (processor);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 810);
    EXPECT_EQ (image.getHeight(), 450);

    // The skin shows where no component sits (a corner screw), and the gain-reduction meter shows
    // the published value without waiting for a timer.
    const auto skin = juce::ImageFileFormat::loadFrom (BinaryData::TQ4R_Skin_png, (size_t) BinaryData::TQ4R_Skin_pngSize);
    // At pixel (15, 15) no component covers the skin, so the snapshot must equal it exactly.
    EXPECT_EQ (image.getPixelAt (15, 15).getARGB(), skin.getPixelAt (15, 15).getARGB());
    // Row 100 of the gain-reduction meter must be strongly red at -9 dB, with no tick having run.
    EXPECT_GT (image.getPixelAt (430, 42 + 100).getRed(), 200);

    // The temporary file carries a .png suffix and is removed when temp goes out of scope.
    juce::TemporaryFile temp (".png");
    ASSERT_TRUE (writeEditorSnapshot (processor, temp.getFile()));
    const auto reloaded = juce::ImageFileFormat::loadFrom (temp.getFile());
    ASSERT_TRUE (reloaded.isValid());
    EXPECT_EQ (reloaded.getBounds(), image.getBounds());
    // Pixel (430, 142) is the meter pixel checked above, so the file holds the same rendering.
    EXPECT_EQ (reloaded.getPixelAt (430, 142).getARGB(), image.getPixelAt (430, 142).getARGB());
}
