// The LV2 plug-in's panel: the processor's own editor in the host's window, joined to the host's
// control ports.
#include "Lv2Ui.h"

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>

namespace tq4r::lv2
{
namespace
{
// Exact comparison on purpose: a value either is the one the other side holds, or must be sent.
bool same (float a, float b) noexcept
{
    // True for identical bits or equal values, so two identical NaNs count as the same and so do
    // 0.0f and -0.0f.
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (a >= b && a <= b);
}
} // namespace

Ui::Ui (Plugin& p, LV2UI_Write_Function write, LV2UI_Controller c, void* parentWindow,
        const LV2UI_Resize* resize, const LV2UI_Touch* touch, std::optional<float> scaleFactor)
    : plugin (p), writeFunction (write), controller (c), resizeFeature (resize), touchFeature (touch)
{
    auto& processor = plugin.getProcessor();
    for (auto* parameter : portedParameters (processor))
    {
        const float value = plainValue (*parameter);
        // Ports follow portedParameters' order: the parameter at position n gets port
        // firstParameterPort + n, so the third one (n = 2) gets port 6. Both stored values start
        // at the current value, and heardFromHost starts false, so the host's first event on each
        // port takes the first-word path in portEvent.
        ports.push_back ({ parameter, ports.size(), (uint32_t) (firstParameterPort + ports.size()), false, value, value });
    }

    // Without an editor the constructor stops here: nothing is added to the desktop and no
    // listener is attached.
    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return;

    // The scale is set before fitEditor, so the panel's size and the size reported to the host
    // both include it. A non-positive factor is ignored.
    if (scaleFactor.has_value() && *scaleFactor > 0.0f)
        editor->setScaleFactor (*scaleFactor);

    setOpaque (true);
    addAndMakeVisible (*editor);
    fitEditor();
    // The panel is sized before it is embedded in the host's parent window. Listeners come last,
    // so no callback arrives while it is still being built.
    addToDesktop (0, parentWindow);
    setVisible (true);
    editor->addComponentListener (this);
    processor.addListener (this);
}

Ui::~Ui()
{
    auto& processor = plugin.getProcessor();
    // The listener is removed first so that no parameter change reaches a panel that is being torn
    // down. editorBeingDeleted clears the processor's active editor, which is what lets a later
    // panel pass the one-editor check in instantiateUi.
    processor.removeListener (this);

    if (editor != nullptr)
    {
        editor->removeComponentListener (this);
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    removeFromDesktop();
}

void Ui::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

float Ui::plainValue (const juce::RangedAudioParameter& parameter) noexcept
{
    // Ports carry plain values, while the parameter stores a 0 to 1 value; the parameter's range
    // maps between the two.
    return parameter.convertFrom0to1 (parameter.getValue());
}

Ui::PortState* Ui::stateForParameter (int parameterIndex) noexcept
{
    // This is a linear search by the processor's parameter index; a parameter without a port gives
    // null.
    for (auto& state : ports)
        if (state.parameter->getParameterIndex() == parameterIndex)
            return &state;

    return nullptr;
}

// Records the processor's value, then writes it to the port in format 0 (a plain float), unless
// the host is already known to hold exactly that value.
void Ui::tellHost (PortState& state)
{
    const float value = plainValue (*state.parameter);
    state.processorValue = value;

    if (state.heardFromHost && same (value, state.hostValue))
        return;

    state.hostValue = value;
    state.heardFromHost = true;
    writeFunction (controller, state.portIndex, sizeof (float), 0, &value);
}

void Ui::portEvent (uint32_t portIndex, uint32_t bufferSize, uint32_t format, const void* buffer)
{
    // Only single floats on parameter ports are accepted; audio and host ports, and any other
    // format, fall out here. The first test keeps the unsigned subtraction from wrapping.
    if (format != 0 || bufferSize != sizeof (float) || buffer == nullptr || portIndex < firstParameterPort
        || portIndex - firstParameterPort >= ports.size())
        return;

    float value = 0.0f;
    std::memcpy (&value, buffer, sizeof (value));
    auto& state = ports[portIndex - firstParameterPort];
    const bool first = ! state.heardFromHost;
    state.heardFromHost = true;
    // The host's value is recorded even when it is NaN. The NaN is never applied, but because it
    // is recorded, the panel's next value will differ from it and be sent back to the port.
    state.hostValue = value;

    if (std::isnan (value))
        return;

    // The host's first word on a port is the value it holds. Once the plug-in has run, the
    // processor has taken every value the host set, and differs only where a restored state (a
    // session saved before the parameters were ports) set it: the host learns that value instead.
    if (first && plugin.hasTakenPortValues())
    {
        if (! same (plainValue (*state.parameter), value))
            tellHost (state);

        return;
    }

    auto& parameter = *state.parameter;
    const auto& range = parameter.getNormalisableRange();
    // The value is clamped to the range, snapped and then normalised. For example, on a 0 to 10
    // range with step 1, 12.4 becomes 10 and then 1.0.
    const float normalised = range.convertTo0to1 (range.snapToLegalValue (juce::jlimit (range.start, range.end, value)));

    if (! same (normalised, parameter.getValue()))
    {
        // While this is set, audioProcessorParameterChanged ignores the change, so the host's
        // value is not written back to the host.
        const juce::ScopedValueSetter<bool> applying (applyingHostValue, true);
        parameter.setValueNotifyingHost (normalised);
    }

    // Refreshing processorValue keeps idle() from treating this change as a new one from
    // elsewhere.
    state.processorValue = plainValue (parameter);
}

void Ui::idle()
{
    // Messages are delivered first; any change still unseen after them came from another source,
    // and the polling below finds it.
    eventLoop.dispatchPending();

    for (auto& state : ports)
    {
        const float value = plainValue (*state.parameter);

        if (same (value, state.processorValue))
            continue;

        // A value the audio thread took from the port is the host's own: it hears nothing back.
        if (same (value, plugin.valueTakenFromPort (state.parameterNumber)))
        {
            state.processorValue = value;
            state.hostValue = value;
            state.heardFromHost = true;
            continue;
        }

        tellHost (state);
    }
}

void Ui::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    // Changes from other threads (a state restored by the host) reach the host from idle().
    if (applyingHostValue || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (auto* state = stateForParameter (parameterIndex))
        tellHost (*state);
}

void Ui::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    if (touchFeature == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (auto* state = stateForParameter (parameterIndex))
        touchFeature->touch (touchFeature->handle, state->portIndex, true);
}

void Ui::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    if (touchFeature == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (auto* state = stateForParameter (parameterIndex))
    {
        tellHost (*state);
        touchFeature->touch (touchFeature->handle, state->portIndex, false);
    }
}

// When the editor resizes itself, the panel follows and tells the host its new size.
void Ui::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        fitEditor();
}

void Ui::fitEditor()
{
    // The editor's bounds are taken in the panel's coordinates, so they include the editor's
    // scale: a 400 by 300 editor at scale 2 gives 800 by 600.
    const auto bounds = getLocalArea (editor.get(), editor->getLocalBounds());
    setSize (bounds.getWidth(), bounds.getHeight());

    if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
        resizeFeature->ui_resize (resizeFeature->handle, bounds.getWidth(), bounds.getHeight());
}

//==============================================================================
namespace
{
const void* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    // Walks the host's null-terminated feature list; a null list finds nothing.
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return (*feature)->data;

    return nullptr;
}

std::optional<float> scaleFactorFrom (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));

    if (map == nullptr || options == nullptr)
        return std::nullopt;

    // Both URIDs are needed because an option matches only on its key and its type. The option
    // list ends at a key of 0.
    const auto key = map->map (map->handle, LV2_UI__scaleFactor);
    const auto floatType = map->map (map->handle, LV2_ATOM__Float);

    for (auto* option = options; option->key != 0; ++option)
        if (option->key == key && option->type == floatType && option->size == sizeof (float) && option->value != nullptr)
            return *static_cast<const float*> (option->value);

    return std::nullopt;
}

Ui& ui (LV2UI_Handle handle) noexcept
{
    // The handle is the Ui pointer that instantiateUi returned to the host.
    return *static_cast<Ui*> (handle);
}

// Kept in a static so that the raw UTF-8 pointer in the descriptor stays valid for as long as the
// library is loaded.
const juce::String uiUriText = juce::String (pluginUri) + ":UI";

LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // The framework's message thread is this one from before the panel's first component exists.
    const HostDrivenEventLoop eventLoop;
    // The plug-in object comes through instance access; without it, a parent window or a write
    // function, no panel is made.
    auto* plugin = static_cast<Plugin*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

    // One panel per instance: the processor keeps one editor, which a second panel would share.
    if (plugin == nullptr || parent == nullptr || write == nullptr || plugin->getProcessor().getActiveEditor() != nullptr)
        return nullptr;

    // The unique_ptr frees the panel if it throws before it is handed over; after release the host
    // owns it until the cleanup callback.
    auto instance = std::make_unique<Ui> (*plugin, write, controller, parent,
                                          static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)),
                                          static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch)),
                                          scaleFactorFrom (features));
    *widget = instance->nativeWindow();
    return instance.release();
}

const void* uiExtensionData (const char* uri)
{
    // The interface is static so the pointer given to the host stays valid. Returning 0 tells the
    // host the panel is still open.
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle handle)
                                             {
                                                 ui (handle).idle();
                                                 return 0;
                                             } };

    return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idle : nullptr;
}

// The fields, in order: the URI, instantiate, cleanup, port event and extension data.
const LV2UI_Descriptor uiDescriptor {
    uiUriText.toRawUTF8(),
    instantiateUi,
    [] (LV2UI_Handle handle)
    {
        // ... until its last component has gone.
        const HostDrivenEventLoop eventLoop;
        delete &ui (handle);
    },
    [] (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    { ui (handle).portEvent (port, size, format, buffer); },
    uiExtensionData
};
} // namespace
} // namespace tq4r::lv2

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    // The library holds one panel, at index 0; any other index gives null so the host stops
    // asking.
    return index == 0 ? &tq4r::lv2::uiDescriptor : nullptr;
}
