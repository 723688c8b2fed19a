// The bundle's Turtle files as lilv reads them agree with the processor's parameter layout: one
// control port per parameter, with its ID as symbol, its name, range, default, steps and texts.
#include "LilvTestHost.h"
#include "PluginProcessor.h"

#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

namespace
{
struct Nodes
{
    explicit Nodes (LilvWorld* w) : world (w) {}
    ~Nodes()
    {
        for (auto* node : owned)
            lilv_node_free (node);
    }

    const LilvNode* uri (const char* text)
    {
        owned.push_back (lilv_new_uri (world, text));
        return owned.back();
    }

    LilvWorld* world;
    std::vector<LilvNode*> owned;
};

std::string firstValue (const LilvPlugin* plugin, const LilvPort* port, const LilvNode* predicate)
{
    auto* values = lilv_port_get_value (plugin, port, predicate);
    std::string result = values != nullptr && lilv_nodes_size (values) > 0 ? lilv_node_as_string (lilv_nodes_get_first (values)) : "";
    lilv_nodes_free (values);
    return result;
}
} // namespace

TEST (Lv2Turtle, ControlPortsAgreeWithTheParameterLayout)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TQ4RAudioProcessor processor;
    LilvTestWorld world (TQ4R_LV2_PORTS_BUNDLE);
    const auto* plugin = world.plugin (TQ4R_LV2_URI);
    ASSERT_NE (plugin, nullptr);
    Nodes nodes (world.world);

    const auto* toggled = nodes.uri (LV2_CORE__toggled);
    const auto* enumeration = nodes.uri (LV2_CORE__enumeration);
    const auto* integer = nodes.uri (LV2_CORE__integer);
    const auto* unit = nodes.uri (LV2_UNITS__unit);
    const auto* controlPort = nodes.uri (LV2_CORE__ControlPort);
    const auto* inputPort = nodes.uri (LV2_CORE__InputPort);

    // The decibel parameters are the ones whose panel readouts say "dB".
    const std::map<juce::String, std::string> units { { "INPUT_GAIN", LV2_UNITS__db }, { "OUTPUT_GAIN", LV2_UNITS__db } };

    const auto& parameters = processor.getParameters();
    uint32_t numControlInputs = 0;

    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        numControlInputs += lilv_port_is_a (plugin, port, controlPort) && lilv_port_is_a (plugin, port, inputPort) ? 1u : 0u;
    }

    // The parameters, and the host's bypass and free-wheeling ports.
    EXPECT_EQ (numControlInputs, (uint32_t) (parameters.size() + 2));

    for (int index = 0; index < parameters.size(); ++index)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        const auto id = parameter->getParameterID();
        SCOPED_TRACE (id.toStdString());

        auto* symbol = lilv_new_string (world.world, id.toRawUTF8());
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr);

        EXPECT_EQ (lilv_port_get_index (plugin, port), 4u + (uint32_t) index);
        EXPECT_TRUE (lilv_port_is_a (plugin, port, controlPort) && lilv_port_is_a (plugin, port, inputPort));

        auto* name = lilv_port_get_name (plugin, port);
        EXPECT_EQ (std::string (lilv_node_as_string (name)), parameter->getName (256).toStdString());
        lilv_node_free (name);

        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (plugin, port, &defaultValue, &minimum, &maximum);
        ASSERT_TRUE (defaultValue != nullptr && minimum != nullptr && maximum != nullptr);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (lilv_node_as_float (minimum), range.start);
        EXPECT_FLOAT_EQ (lilv_node_as_float (maximum), range.end);
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaultValue), parameter->convertFrom0to1 (parameter->getDefaultValue()));
        lilv_node_free (defaultValue);
        lilv_node_free (minimum);
        lilv_node_free (maximum);

        EXPECT_EQ (lilv_port_has_property (plugin, port, toggled), parameter->isBoolean());
        const bool isChoice = parameter->isDiscrete() && ! parameter->isBoolean();
        EXPECT_EQ (lilv_port_has_property (plugin, port, enumeration), isChoice);
        EXPECT_EQ (lilv_port_has_property (plugin, port, integer), isChoice);

        const auto expectedUnit = units.count (id) != 0 ? units.at (id) : std::string();
        EXPECT_EQ (firstValue (plugin, port, unit), expectedUnit);

        // Every step of a switch or choice, with the parameter's own text for it.
        std::map<float, std::string> expectedPoints;

        if (parameter->isDiscrete())
            for (int step = 0; step < parameter->getNumSteps(); ++step)
            {
                const auto normalised = (float) step / (float) (parameter->getNumSteps() - 1);
                expectedPoints[parameter->convertFrom0to1 (normalised)] = parameter->getText (normalised, 256).toStdString();
            }

        std::map<float, std::string> points;
        auto* scalePoints = lilv_port_get_scale_points (plugin, port);

        LILV_FOREACH (scale_points, it, scalePoints)
        {
            const auto* point = lilv_scale_points_get (scalePoints, it);
            points[lilv_node_as_float (lilv_scale_point_get_value (point))] = lilv_node_as_string (lilv_scale_point_get_label (point));
        }

        lilv_scale_points_free (scalePoints);
        EXPECT_EQ (points, expectedPoints);
    }
}

TEST (Lv2Turtle, DescribesTheHostsPorts)
{
    LilvTestWorld world (TQ4R_LV2_PORTS_BUNDLE);
    const auto* plugin = world.plugin (TQ4R_LV2_URI);
    ASSERT_NE (plugin, nullptr);
    Nodes nodes (world.world);

    EXPECT_TRUE (lilv_plugin_has_latency (plugin));
    const auto latencyIndex = lilv_plugin_get_latency_port_index (plugin);
    const auto* latency = lilv_plugin_get_port_by_index (plugin, latencyIndex);
    EXPECT_TRUE (lilv_port_is_a (plugin, latency, nodes.uri (LV2_CORE__OutputPort)));
    EXPECT_TRUE (lilv_port_has_property (plugin, latency, nodes.uri (LV2_CORE__reportsLatency)));

    const auto* enabled = lilv_plugin_get_port_by_designation (plugin, nodes.uri (LV2_CORE__InputPort), nodes.uri (LV2_CORE_PREFIX "enabled"));
    ASSERT_NE (enabled, nullptr);
    EXPECT_TRUE (lilv_port_has_property (plugin, enabled, nodes.uri (LV2_CORE__toggled)));

    // Two audio ports each way, and nothing a host must provide beyond the URID map.
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, nodes.uri (LV2_CORE__AudioPort), nodes.uri (LV2_CORE__InputPort), nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, nodes.uri (LV2_CORE__AudioPort), nodes.uri (LV2_CORE__OutputPort), nullptr), 2u);

    auto* required = lilv_plugin_get_required_features (plugin);
    ASSERT_EQ (lilv_nodes_size (required), 1u);
    EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (required)), LV2_URID__map);
    lilv_nodes_free (required);
}
