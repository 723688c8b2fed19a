/*
 * Turns parameter texts from the command line or a state file into processor settings, and turns
 * the processor's parameters back into text for summaries and --help. Parameters are found by ID,
 * ignoring case, among the processor's ranged parameters; parsePlainValue picks its parsing by the
 * parameter's dynamic type, and applyAssignments feeds each result through convertTo0to1 and
 * setValueNotifyingHost in the given order, so a later assignment to the same ID wins. Units come
 * from the parameterFlags table, not from the parameters. loadStateFile runs every check before it
 * hands the blob to the processor.
 */
#include "ParameterSettings.h"

#include <cmath>
#include <cstdlib>

namespace tq4r::render
{
namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", the framework's binary XML envelope
constexpr size_t stateHeaderBytes = 9;          // magic, length, terminating zero

// [[noreturn]] lets parsePlainValue end on a call to this with no return after it; the exit status
// is the usage one.
[[noreturn]] void valueError (const juce::String& message)
{
    throw RenderError (message, RenderError::exitUsageError);
}

const ParameterFlag* flagFor (const juce::String& parameterId)
{
    // An exact, case-sensitive match against the flag table; an ID with no row gets no unit.
    for (const auto& flag : parameterFlags())
        if (parameterId == flag.parameterId)
            return &flag;

    return nullptr;
}

juce::String withUnit (const juce::String& parameterId, const juce::String& valueText)
{
    const auto* flag = flagFor (parameterId);
    const juce::String unit = flag != nullptr ? flag->unit : "";
    return unit.isEmpty() ? valueText : valueText + " " + unit;
}

juce::String knownIds (TQ4RAudioProcessor& processor)
{
    juce::StringArray ids;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->getParameterID());

    return ids.joinIntoString (", ");
}

juce::RangedAudioParameter* findParameter (TQ4RAudioProcessor& processor, const juce::String& id)
{
    // The first ranged parameter whose ID matches ignoring case, so INPUT_GAIN is found from
    // input_gain; nullptr when none matches.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID().equalsIgnoreCase (id))
                return ranged;

    return nullptr;
}

std::optional<bool> parseSwitch (const juce::String& text)
{
    // Case and surrounding spaces are ignored: " ON " is true, and any other word, such as
    // "maybe", gives nullopt.
    const auto t = text.trim().toLowerCase();

    if (t == "on" || t == "true" || t == "yes" || t == "1")
        return true;

    if (t == "off" || t == "false" || t == "no" || t == "0")
        return false;

    return std::nullopt;
}

juce::String rangeText (const juce::AudioParameterFloat& param)
{
    const juce::AudioProcessorParameter& p = param; // getText is public on the base
    const auto& range = param.getNormalisableRange();
    // The ends are the parameter's own text at normalised 0 and 1 with the unit added; the step is
    // the range's interval.
    return withUnit (param.getParameterID(), p.getText (0.0f, 16)) + " to "
           + withUnit (param.getParameterID(), p.getText (1.0f, 16)) + " (step "
           + juce::String (range.interval) + ")";
}
} // namespace

float parsePlainValue (const juce::RangedAudioParameter& parameter, const juce::String& text,
                       const juce::String& origin)
{
    const auto what = origin + " (" + parameter.getParameterID() + "): ";

    if (auto* floatParam = dynamic_cast<const juce::AudioParameterFloat*> (&parameter))
    {
        const auto number = parseNumber (text);

        if (! number.has_value())
            valueError (what + "\"" + text + "\" is not a number");

        // Compared as float, the parameter's own type, so "1.1" is the ratio's 1.1f minimum.
        const auto value = (float) *number;
        const auto& range = floatParam->getNormalisableRange();

        // Inclusive at both ends: with a range of 1.1 to 8, "8" passes and "8.01" is refused with
        // the range quoted.
        if (value < range.start || value > range.end)
            valueError (what + text + " is out of range " + rangeText (*floatParam));

        return value;
    }

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        if (const auto on = parseSwitch (text))
            return *on ? 1.0f : 0.0f;

        valueError (what + "\"" + text + "\" is not on or off");
    }

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        // The index of the first choice whose name equals the trimmed text ignoring case, so "b"
        // picks an item named B.
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (text.trim()))
                return (float) i;

        valueError (what + "\"" + text + "\" is not one of " + choice->choices.joinIntoString (", "));
    }

    valueError (what + "this parameter cannot be set from the command line");
}

void applyAssignments (TQ4RAudioProcessor& processor, const std::vector<ParameterAssignment>& assignments)
{
    for (const auto& assignment : assignments)
    {
        auto* parameter = findParameter (processor, assignment.parameterId);

        if (parameter == nullptr)
            valueError (assignment.origin + ": unknown parameter \"" + assignment.parameterId
                        + "\"; known IDs are " + knownIds (processor));

        const float plain = parsePlainValue (*parameter, assignment.valueText, assignment.origin);
        // Each value is set through the host-facing setter before the next assignment is looked
        // up.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
}

void loadStateFile (TQ4RAudioProcessor& processor, const juce::File& file)
{
    const auto name = file.getFullPathName();

    if (! file.existsAsFile())
        throw RenderError ("state file " + name + " does not exist");

    juce::MemoryBlock blob;

    if (! file.loadFileAsData (blob))
        throw RenderError ("cannot read state file " + name);

    // The size test comes first, so the four-byte magic is never read from a shorter blob.
    if (blob.getSize() < stateHeaderBytes
        || juce::ByteOrder::littleEndianInt (blob.getData()) != stateMagic)
        throw RenderError (name + " is not a TQ4R Compressor state (no state header)");

    // The same reader the plug-in uses, so a file accepted here is one the plug-in accepts.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

    if (xml == nullptr)
        throw RenderError (name + " is not a TQ4R Compressor state (damaged settings text)");

    // The root tag must be the type of the processor's own state tree; a well-formed state of
    // another type is refused by name.
    const auto expectedType = processor.apvts.state.getType().toString();

    if (! xml->hasTagName (expectedType))
        throw RenderError (name + " holds \"" + xml->getTagName() + "\" settings, not " + expectedType);

    // Only here, after every check has passed, does the processor change, so a refused file leaves
    // the settings as they were.
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::String describeSettings (TQ4RAudioProcessor& processor)
{
    juce::StringArray parts;

    // One entry per ranged parameter in the processor's order: the name cut to 64 characters, the
    // current value text, then any unit.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            parts.add (ranged->getName (64) + " " + withUnit (ranged->getParameterID(), ranged->getCurrentValueAsText()));

    return parts.joinIntoString (", ");
}

juce::String parameterHelp (TQ4RAudioProcessor& processor, const juce::String& parameterId)
{
    auto* ranged = findParameter (processor, parameterId);

    // An unknown ID gives an empty string, not an error.
    if (ranged == nullptr)
        return {};

    juce::String values;

    // Any parameter that is neither float nor choice is described as a switch.
    if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (ranged))
        values = rangeText (*f);
    else if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        values = c->choices.joinIntoString (" or ");
    else
        values = "On or Off";

    const auto defaultText = withUnit (ranged->getParameterID(), ranged->getText (ranged->getDefaultValue(), 16));
    return ranged->getName (64) + ": " + values + ", default " + defaultText;
}
} // namespace tq4r::render
