// The Turtle files of the LV2 bundle, from the processor's parameter layout.
#include "Lv2Turtle.h"
#include "Lv2PortLayout.h"

#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

namespace tq4r::lv2
{
namespace
{
const char* const prefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                             "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                             "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                             "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                             "\n";

// The stereo input and output, as port groups: hosts (the framework's among them) take the
// channel layout from them, and without one see two unrelated channels.
juce::String audioGroupUri (bool isInput)
{
    // The group's URI is the plug-in's URI with a fixed suffix; the group statement, each audio
    // port's pg:group and pg:mainInput/pg:mainOutput all call this, so they name the same node.
    return "<" + juce::String (pluginUri) + (isInput ? ":input_group_1>" : ":output_group_1>");
}

// Writes the group as a statement of its own, closed by "." and a blank line, ahead of the plug-in
// statement in dsp.ttl.
juce::String audioGroup (bool isInput)
{
    return audioGroupUri (isInput) + "\n"
           "\ta pg:" + (isInput ? "InputGroup" : "OutputGroup") + " , pg:StereoGroup ;\n"
           "\tlv2:name \"" + (isInput ? "Input" : "Output") + "\" ;\n"
           "\tlv2:symbol \"" + (isInput ? "input_group_1" : "output_group_1") + "\" .\n\n";
}

// Writes only the inside of one port's blank node; the caller supplies the surrounding "[" and "]
// , [". Channel 1 is designated left and any other channel right, so audioPort (audioOut1, false,
// 1) gives index 2, symbol "audio_out_1" and pg:left.
juce::String audioPort (uint32_t index, bool isInput, int channel)
{
    return juce::String ("\t\ta lv2:") + (isInput ? "InputPort" : "OutputPort") + " , lv2:AudioPort ;\n"
           "\t\tlv2:index " + juce::String (index) + " ;\n"
           "\t\tlv2:symbol \"" + (isInput ? "audio_in_" : "audio_out_") + juce::String (channel) + "\" ;\n"
           "\t\tlv2:name \"" + (isInput ? "Audio In " : "Audio Out ") + juce::String (channel) + "\" ;\n"
           "\t\tpg:group " + audioGroupUri (isInput) + " ;\n"
           "\t\tlv2:designation pg:" + (channel == 1 ? "left" : "right") + " ;\n";
}

// Writes the inside of one parameter's port node, with the caller adding the brackets. The symbol
// and name go through turtleString so quotes cannot end the literal, and the three numbers go
// through turtleNumber so they are decimals.
juce::String controlPort (const ControlPort& port)
{
    juce::String text;
    text << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << (int) port.index << " ;\n"
         << "\t\tlv2:symbol " << turtleString (port.symbol) << " ;\n"
         << "\t\tlv2:name " << turtleString (port.name) << " ;\n"
         << "\t\tlv2:default " << turtleNumber (port.defaultValue) << " ;\n"
         << "\t\tlv2:minimum " << turtleNumber (port.minimum) << " ;\n"
         << "\t\tlv2:maximum " << turtleNumber (port.maximum) << " ;\n";

    // The flags are gathered first so that they share one lv2:portProperty line, comma-separated;
    // a port with no flag set gets no such line.
    juce::StringArray properties;

    if (port.toggled)
        properties.add ("lv2:toggled");

    if (port.integer)
        properties.add ("lv2:integer");

    if (port.enumeration)
        properties.add ("lv2:enumeration");

    if (! properties.isEmpty())
        text << "\t\tlv2:portProperty " << properties.joinIntoString (" , ") << " ;\n";

    // The unit is written as a full IRI in angle brackets, and only when the port has one.
    if (port.unitUri.isNotEmpty())
        text << "\t\tunits:unit <" << port.unitUri << "> ;\n";

    // The first point opens "lv2:scalePoint [", each later point closes the one before with "] ,
    // [", and the last also closes itself with "] ;". One point gives open, label, value, close;
    // an empty list writes nothing.
    for (size_t i = 0; i < port.scalePoints.size(); ++i)
        text << (i == 0 ? "\t\tlv2:scalePoint [\n" : "\t\t] , [\n")
             << "\t\t\trdfs:label " << turtleString (port.scalePoints[i].label) << " ;\n"
             << "\t\t\trdf:value " << turtleNumber (port.scalePoints[i].value) << " ;\n"
             << (i + 1 == port.scalePoints.size() ? "\t\t] ;\n" : "");

    return text;
}
} // namespace

juce::String turtleNumber (float value)
{
    std::string text;

    // Tries 1 to 9 significant digits and keeps the first text that reads back to the same float;
    // nine digits are enough for every finite float. For example 0.5f stops at precision 1 with
    // "0.5".
    for (int precision = 1; precision <= 9; ++precision)
    {
        std::ostringstream stream;
        // The classic locale makes the stream write "." as the decimal separator whatever the
        // program's global locale is.
        stream.imbue (std::locale::classic());
        stream.precision (precision);
        stream << value;
        text = stream.str();

        const float readBack = std::strtof (text.c_str(), nullptr);

        // Compares the bits rather than the values, so -0.0f is kept apart from 0.0f and only an
        // exact round trip ends the search.
        if (std::memcmp (&readBack, &value, sizeof (float)) == 0)
            break;
    }

    // Text with neither a point nor an exponent, such as "1" or "-3", would be a Turtle integer,
    // so ".0" turns it into "1.0". Text like "1e+06" is left as it is, because the exponent
    // already makes it a number Turtle reads as a double.
    if (text.find_first_of (".e") == std::string::npos)
        text += ".0";

    return text;
}

juce::String turtleString (const juce::String& text)
{
    // Backslashes are doubled before quotes are escaped; the other order would double the
    // backslashes just added for the quotes. For example a"b becomes "a\"b".
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

juce::String uiUri()
{
    // The same text as uiUriText in the panel's code, where the UI descriptor's URI must match
    // this one for the host to pair them.
    return juce::String (pluginUri) + ":UI";
}

juce::String manifestTurtle (const juce::AudioProcessor& processor, const juce::String& binaryFileName)
{
    // The file name is escaped so that it forms a valid relative IRI, which resolves against the
    // manifest's own folder.
    const auto binary = juce::URL::addEscapeChars (binaryFileName, false);

    juce::String text (prefixes);
    // The manifest declares the plug-in and its panel and points at dsp.ttl and ui.ttl, which the
    // generator writes into the same bundle folder.
    text << "<" << pluginUri << ">\n"
         << "\ta lv2:Plugin ;\n"
         << "\tlv2:binary <" << binary << "> ;\n"
         << "\trdfs:seeAlso <dsp.ttl> .\n\n";

    text << "<" << uiUri() << ">\n"
         << "\ta ui:X11UI ;\n"
         << "\tlv2:binary <" << binary << "> ;\n"
         << "\trdfs:seeAlso <ui.ttl> .\n\n";

    // The one program, under the URI and label the framework's LV2 gave it, as port values: a
    // preset of control ports is one every host can load.
    text << "<" << pluginUri << ":preset1>\n"
         << "\ta pset:Preset ;\n"
         << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
         << "\trdfs:label " << turtleString (const_cast<juce::AudioProcessor&> (processor).getProgramName (0)) << " ;\n"
         << "\tlv2:port [\n";

    // Each parameter's default becomes the preset's value for that port, keyed by symbol. The
    // "lv2:port [" above opens the first node, so only later ports write the "] , [" separator,
    // and the closing "] ." ends the statement; with no ports the preset holds one empty node.
    const auto ports = describeParameterPorts (processor);

    for (size_t i = 0; i < ports.size(); ++i)
        text << (i == 0 ? "" : "\t] , [\n")
             << "\t\tlv2:symbol " << turtleString (ports[i].symbol) << " ;\n"
             << "\t\tpset:value " << turtleNumber (ports[i].defaultValue) << " ;\n";

    text << "\t] .\n";
    return text;
}

juce::String dspTurtle (const juce::AudioProcessor& processor)
{
    // The host ports' indices come from hostPortsAfter with the parameter count, which keeps them
    // after the last parameter port.
    const auto ports = describeParameterPorts (processor);
    const auto host = hostPortsAfter (ports.size());
    // The version string is split at dots: token 1 is the minor and token 2 the micro version, so
    // "1.2.3" gives 2 and 3. A missing token reads as an empty string and gives 0.
    const auto version = juce::StringArray::fromTokens (JucePlugin_VersionString, ".", "");

    juce::String text (prefixes);
    text << audioGroup (true) << audioGroup (false);
    text << "<" << pluginUri << ">\n"
         << "\ta lv2:Plugin , lv2:CompressorPlugin ;\n"
         << "\tdoap:name " << turtleString (JucePlugin_Name) << " ;\n"
         << "\tdoap:description " << turtleString (JucePlugin_Desc) << " ;\n"
         << "\tdoap:maintainer [\n"
         << "\t\tfoaf:name " << turtleString (JucePlugin_Manufacturer) << " ;\n"
         << "\t\tfoaf:homepage <" << JucePlugin_ManufacturerWebsite << "> ;\n"
         << "\t] ;\n"
         << "\tlv2:minorVersion " << version[1].getIntValue() << " ;\n"
         << "\tlv2:microVersion " << version[2].getIntValue() << " ;\n"
         << "\tui:ui <" << uiUri() << "> ;\n"
         << "\tlv2:requiredFeature urid:map ;\n"
         << "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufs:boundedBlockLength ;\n"
         << "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n"
         << "\tlv2:extensionData state:interface ;\n"
         << "\tpg:mainInput " << audioGroupUri (true) << " ;\n"
         << "\tpg:mainOutput " << audioGroupUri (false) << " ;\n"
         << "\tlv2:port [\n"
         << audioPort (audioIn1, true, 1) << "\t] , [\n"
         << audioPort (audioIn2, true, 2) << "\t] , [\n"
         << audioPort (audioOut1, false, 1) << "\t] , [\n"
         << audioPort (audioOut2, false, 2) << "\t] , [\n";

    // Every port, the last parameter included, is followed by "] , [", because the three host
    // ports always come after the parameters.
    for (const auto& port : ports)
        text << controlPort (port) << "\t] , [\n";

    // The latency output, the host's bypass input (default 1.0, meaning processing is on) and the
    // free-wheeling input close the port list. The final "] ." ends the plug-in statement.
    text << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << (int) host.latency << " ;\n"
         << "\t\tlv2:symbol \"latency\" ;\n"
         << "\t\tlv2:name \"Latency\" ;\n"
         << "\t\tlv2:designation lv2:latency ;\n"
         << "\t\tlv2:minimum 0.0 ;\n"
         << "\t\tlv2:maximum 4096.0 ;\n"
         << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI ;\n"
         << "\t\tunits:unit units:frame ;\n"
         << "\t] , [\n"
         << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << (int) host.enabled << " ;\n"
         << "\t\tlv2:symbol \"enabled\" ;\n"
         << "\t\tlv2:name \"Enabled\" ;\n"
         << "\t\tlv2:designation lv2:enabled ;\n"
         << "\t\tlv2:default 1.0 ;\n"
         << "\t\tlv2:minimum 0.0 ;\n"
         << "\t\tlv2:maximum 1.0 ;\n"
         << "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
         << "\t] , [\n"
         << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << (int) host.freeWheeling << " ;\n"
         << "\t\tlv2:symbol \"freeWheeling\" ;\n"
         << "\t\tlv2:name \"Free Wheeling\" ;\n"
         << "\t\tlv2:designation lv2:freeWheeling ;\n"
         << "\t\tlv2:default 0.0 ;\n"
         << "\t\tlv2:minimum 0.0 ;\n"
         << "\t\tlv2:maximum 1.0 ;\n"
         << "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
         << "\t] .\n";

    return text;
}

juce::String uiTurtle()
{
    // The host's idle calls drive the panel's event loop, as the framework's LV2 panel does.
    juce::String text (prefixes);
    // instance-access is required because the panel reaches the plug-in object directly and
    // refuses to start without it. The idle interface is listed as extension data because
    // uiExtensionData supplies it.
    text << "<" << uiUri() << ">\n"
         << "\ta ui:X11UI ;\n"
         << "\tlv2:requiredFeature ui:idleInterface , urid:map , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
         << "\tlv2:optionalFeature ui:resize , ui:touch , opts:options ;\n"
         << "\tlv2:extensionData ui:idleInterface .\n";
    return text;
}
} // namespace tq4r::lv2
