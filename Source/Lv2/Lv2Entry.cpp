// The LV2 plug-in's entry point: the descriptor hosts find in the binary, and the calls it forwards
// to each instance.
#include "Lv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <cstring>

namespace tq4r::lv2
{
namespace
{
// Walks the host's null-terminated feature array and returns the data of the first feature whose
// URI matches, or null when the array is null or holds no match.
const void* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return (*feature)->data;

    return nullptr;
}

/** The host's maximum block length, or its nominal one, if it states either as an integer. */
int maxBlockFromOptions (const LV2_Options_Option* options, const LV2_URID_Map& map) noexcept
{
    // Without an options feature the result is 0, which the Plugin constructor replaces with
    // defaultMaxBlockSamples.
    if (options == nullptr)
        return 0;

    const auto maxKey = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
    const auto nominalKey = map.map (map.handle, LV2_BUF_SIZE__nominalBlockLength);
    const auto intType = map.map (map.handle, LV2_ATOM__Int);
    int nominal = 0;

    // A maximum block length returns at once, while a nominal one is only kept, so a maximum wins
    // wherever it stands in the list: nominal 512 then maximum 1024 gives 1024. Options of another
    // type or size, or with a value of 0 or less, are skipped.
    for (auto* option = options; option->key != 0; ++option)
    {
        if (option->type != intType || option->size != sizeof (int32_t) || option->value == nullptr)
            continue;

        int32_t value = 0;
        std::memcpy (&value, option->value, sizeof (value));

        if (option->key == maxKey && value > 0)
            return value;

        if (option->key == nominalKey && value > 0)
            nominal = value;
    }

    return nominal;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));

    // The URID map is needed for the state keys and the options' keys, so without it, or with a
    // sample rate of 0 or less, the host gets null and no instance.
    if (map == nullptr || sampleRate <= 0.0)
        return nullptr;

    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    return new Plugin (sampleRate, *map, maxBlockFromOptions (options, *map));
}

Plugin& plugin (LV2_Handle handle) noexcept
{
    return *static_cast<Plugin*> (handle);
}

const void* extensionData (const char* uri)
{
    // Built once and shared by all instances; its two callbacks pass the handle on to that
    // instance's save() and restore(), ignoring the flags and features arguments.
    static const LV2_State_Interface state {
        [] (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*)
        { return plugin (handle).save (store, stateHandle); },
        [] (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*)
        { return plugin (handle).restore (retrieve, stateHandle); }
    };

    // Only the state interface is offered; any other extension URI gets null.
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

// The entries follow the order of LV2_Descriptor's fields; cleanup deletes the Plugin that
// instantiate() created.
const LV2_Descriptor descriptor {
    pluginUri,
    instantiate,
    [] (LV2_Handle handle, uint32_t port, void* data) { plugin (handle).connectPort (port, data); },
    [] (LV2_Handle handle) { plugin (handle).activate(); },
    [] (LV2_Handle handle, uint32_t numSamples) { plugin (handle).run (numSamples); },
    [] (LV2_Handle handle) { plugin (handle).deactivate(); },
    [] (LV2_Handle handle) { delete &plugin (handle); },
    extensionData
};
} // namespace
} // namespace tq4r::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // The binary holds one plug-in, so only index 0 has a descriptor, and the null for any other
    // index ends the host's enumeration.
    return index == 0 ? &tq4r::lv2::descriptor : nullptr;
}
