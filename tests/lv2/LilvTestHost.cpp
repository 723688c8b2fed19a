// A small lilv host for the LV2 tests.
#include "LilvTestHost.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace
{
constexpr size_t atomBufferBytes = 65536;

std::string nodeUri (const LilvNode* node)
{
    return node != nullptr ? lilv_node_as_string (node) : "";
}
} // namespace

LilvTestWorld::LilvTestWorld (const std::string& bundlePath)
    : world (lilv_world_new())
{
    // Only the bundle under test, whatever else the machine has installed.
    auto* bundleUri = lilv_new_file_uri (world, nullptr, (bundlePath + "/").c_str());
    // The LV2 specifications and plug-in class data are loaded one by one because
    // lilv_world_load_all, which would scan every installed bundle, is never called. lilv wants
    // the bundle's directory URI to end in a slash, hence the appended "/".
    lilv_world_load_specifications (world);
    lilv_world_load_plugin_classes (world);
    lilv_world_load_bundle (world, bundleUri);
    lilv_node_free (bundleUri);

    // The handle is this object, and the captureless lambdas convert to the plain C function
    // pointers the features hold. The world must therefore outlive every instance given these
    // features, and must stay at one address; copying is deleted.
    mapFeature.handle = this;
    mapFeature.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<LilvTestWorld*> (handle)->map (uri); };
    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<LilvTestWorld*> (handle)->unmap (urid); };
}

LilvTestWorld::~LilvTestWorld()
{
    lilv_world_free (world);
}

const LilvPlugin* LilvTestWorld::plugin (const std::string& uri) const
{
    auto* node = lilv_new_uri (world, uri.c_str());
    const auto* result = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    lilv_node_free (node);
    return result;
}

// A linear search where URIDs are one-based positions in uris, so 0 is never issued. For example,
// mapping "a" gives 1, then "b" gives 2, then "a" again gives 1. Strings are compared by content.
LV2_URID LilvTestWorld::map (const char* uri)
{
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) (i + 1);

    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

const char* LilvTestWorld::unmap (LV2_URID urid) const
{
    // Zero, or any URID past the last one issued, gives null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
LilvTestInstance::LilvTestInstance (LilvTestWorld& w, const LilvPlugin* p, double sampleRate, int32_t maxBlockIn)
    : world (w), plugin (p), maxBlock (maxBlockIn), sampleRateOption ((float) sampleRate),
      atomSequence (w.map (LV2_ATOM__Sequence)), atomChunk (w.map (LV2_ATOM__Chunk))
{
    // With no plug-in, instance stays null and isValid() is false, with no ports, options or
    // features.
    if (plugin == nullptr)
        return;

    const auto intType = world.map (LV2_ATOM__Int);
    // The minimum, maximum and nominal block lengths all point at maxBlock, so the plug-in is told
    // that blocks are at most that length. A zero-key entry ends the list. features keeps
    // options.data(), so options must not grow after this.
    options = {
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_PARAMETERS__sampleRate), sizeof (float), world.map (LV2_ATOM__Float), &sampleRateOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    featureStorage = {
        { LV2_URID__map, &world.mapFeature },
        { LV2_URID__unmap, &world.unmapFeature },
        { LV2_OPTIONS__options, options.data() },
        { LV2_BUF_SIZE__boundedBlockLength, nullptr },
    };

    for (auto& feature : featureStorage)
        features.push_back (&feature);

    features.push_back (nullptr);

    auto* audioClass = lilv_new_uri (world.world, LILV_URI_AUDIO_PORT);
    auto* controlClass = lilv_new_uri (world.world, LILV_URI_CONTROL_PORT);
    auto* atomClass = lilv_new_uri (world.world, LV2_ATOM__AtomPort);
    auto* inputClass = lilv_new_uri (world.world, LILV_URI_INPUT_PORT);

    // Each port gets an entry keyed by its symbol. Control ports start at the plug-in's declared
    // default, or 0 when it has none. Every entry, audio or not, gets maxBlock floats. Only atom
    // ports get atomBufferBytes bytes.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* lilvPort = lilv_plugin_get_port_by_index (plugin, i);
        Port entry;
        entry.index = i;
        entry.isAudio = lilv_port_is_a (plugin, lilvPort, audioClass);
        entry.isControl = lilv_port_is_a (plugin, lilvPort, controlClass);
        entry.isAtom = lilv_port_is_a (plugin, lilvPort, atomClass);
        entry.isInput = lilv_port_is_a (plugin, lilvPort, inputClass);

        if (entry.isControl)
        {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, lilvPort, &defaultValue, nullptr, nullptr);
            entry.control = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
        }

        entry.audio.assign ((size_t) maxBlock, 0.0f);
        entry.atom.assign (entry.isAtom ? atomBufferBytes : 0, 0);
        ports.emplace (lilv_node_as_string (lilv_port_get_symbol (plugin, lilvPort)), std::move (entry));
    }

    for (auto* node : { audioClass, controlClass, atomClass, inputClass })
        lilv_node_free (node);

    // Connections below point into ports entries. std::map nodes do not move when other entries
    // are added, so these addresses stay valid for the instance's life.
    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

    if (instance == nullptr)
        return;

    // A port that is neither audio, control nor atom is left unconnected.
    for (auto& [symbol, entry] : ports)
    {
        if (entry.isAudio)
            lilv_instance_connect_port (instance, entry.index, entry.audio.data());
        else if (entry.isControl)
            lilv_instance_connect_port (instance, entry.index, &entry.control);
        else if (entry.isAtom)
            lilv_instance_connect_port (instance, entry.index, entry.atom.data());
    }

    // This gives every atom port a valid header before the first run, so an input forged through
    // atomBuffer before any run starts from a sequence.
    prepareAtomPorts();
}

LilvTestInstance::~LilvTestInstance()
{
    if (instance != nullptr)
        lilv_instance_free (instance);
}

void LilvTestInstance::activate()
{
    lilv_instance_activate (instance);
}

void LilvTestInstance::deactivate()
{
    lilv_instance_deactivate (instance);
}

// An input that already holds a sequence is left alone, so events written through atomBuffer
// survive until the run. Any other input becomes an empty sequence. An output is reset to a chunk
// as large as its buffer, telling the plug-in how much room it has: 65536 - 8 = 65528 bytes.
void LilvTestInstance::prepareAtomPorts()
{
    for (auto& [symbol, entry] : ports)
    {
        if (! entry.isAtom)
            continue;

        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (entry.atom.data());

        if (entry.isInput)
        {
            // An empty sequence unless the test has put events in it.
            if (sequence->atom.type != atomSequence)
            {
                sequence->atom.type = atomSequence;
                // The size covers only the body's unit and pad fields, so the sequence holds no
                // events.
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->body.unit = 0;
                sequence->body.pad = 0;
            }
        }
        else
        {
            sequence->atom.type = atomChunk;
            sequence->atom.size = (uint32_t) (entry.atom.size() - sizeof (LV2_Atom));
        }
    }
}

// Only ports using their own vectors are length-checked. A buffer handed in through connectAudio
// is the caller's to size, which is how one long in-place block can exceed maxBlock.
void LilvTestInstance::run (uint32_t numSamples)
{
    for (auto& [symbol, entry] : ports)
        if (entry.isAudio && entry.ownBuffer && entry.audio.size() < numSamples)
            throw std::logic_error ("the audio buffers are shorter than the block");

    prepareAtomPorts();
    lilv_instance_run (instance, numSamples);

    // Events go in once: the next block's input sequence is empty again.
    for (auto& [symbol, entry] : ports)
        if (entry.isAtom && entry.isInput)
            reinterpret_cast<LV2_Atom_Sequence*> (entry.atom.data())->atom.size = sizeof (LV2_Atom_Sequence_Body);
}

// This throws out_of_range for an unknown symbol. The accessors and the state callbacks all go
// through it.
LilvTestInstance::Port& LilvTestInstance::port (const std::string& symbol)
{
    const auto it = ports.find (symbol);

    if (it == ports.end())
        throw std::out_of_range ("no port " + symbol);

    return it->second;
}

float& LilvTestInstance::control (const std::string& symbol)
{
    return port (symbol).control;
}

std::vector<float>& LilvTestInstance::audio (const std::string& symbol)
{
    return port (symbol).audio;
}

std::vector<uint8_t>& LilvTestInstance::atomBuffer (const std::string& symbol)
{
    return port (symbol).atom;
}

void LilvTestInstance::connectAudio (const std::string& symbol, float* data)
{
    auto& entry = port (symbol);
    // Passing null reconnects the port's own vector and marks it owned again, so run checks its
    // length once more.
    entry.ownBuffer = data == nullptr;
    lilv_instance_connect_port (instance, entry.index, data != nullptr ? data : entry.audio.data());
}

// The plug-in's save writes each property through the callback, which stores it under the key's
// URI as raw bytes. Value type and flags are dropped, and a key written twice keeps its last
// value. A plug-in without the state interface gives an empty map.
std::map<std::string, std::string> LilvTestInstance::saveProperties()
{
    struct Saved
    {
        LilvTestWorld* world;
        std::map<std::string, std::string> properties;
    } saved { &world, {} };

    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

    if (state == nullptr)
        return {};

    state->save (
        lilv_instance_get_handle (instance),
        [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) -> LV2_State_Status
        {
            auto& s = *static_cast<Saved*> (handle);
            s.properties[s.world->unmap (key)] = std::string (static_cast<const char*> (value), size);
            return LV2_STATE_SUCCESS;
        },
        &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());

    return saved.properties;
}

LilvState* LilvTestInstance::saveState()
{
    // The getter hands lilv only input control ports, as 4-byte atom:Float values. Other ports get
    // null and so stay out of the state. The null directories mean no files are written beside the
    // state. The caller frees the result.
    return lilv_state_new_from_instance (
        plugin, instance, &world.mapFeature, nullptr, nullptr, nullptr, nullptr,
        [] (const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void*
        {
            auto& instanceSelf = *static_cast<LilvTestInstance*> (self);
            auto& entry = instanceSelf.port (symbol);

            if (! entry.isControl || ! entry.isInput)
                return nullptr;

            *size = sizeof (float);
            *type = instanceSelf.world.map (LV2_ATOM__Float);
            return &entry.control;
        },
        this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}

std::string LilvTestInstance::saveStateTurtle (const std::string& uri)
{
    auto* state = saveState();

    if (state == nullptr)
        return {};

    char* text = lilv_state_to_string (world.world, &world.mapFeature, &world.unmapFeature, state, uri.c_str(), nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool LilvTestInstance::saveStateFolder (const std::string& folder)
{
    auto* state = saveState();

    if (state == nullptr)
        return false;

    // lilv_state_save returns 0 on success and writes state.ttl into the folder. The state is
    // freed either way.
    const int status = lilv_state_save (world.world, &world.mapFeature, &world.unmapFeature, state, nullptr, folder.c_str(), "state.ttl");
    lilv_state_free (state);
    return status == 0;
}

// restore takes ownership of the state and frees it. It gives false only when the state could not
// be parsed or read. The port callback copies only 4-byte atom:Float values into the control
// fields, and other port values are ignored.
bool LilvTestInstance::restore (LilvState* state)
{
    if (state == nullptr)
        return false;

    lilv_state_restore (
        state, instance,
        [] (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
        {
            auto& instanceSelf = *static_cast<LilvTestInstance*> (self);

            if (size == sizeof (float) && type == instanceSelf.world.map (LV2_ATOM__Float))
                std::memcpy (&instanceSelf.port (symbol).control, value, sizeof (float));
        },
        this, 0, features.data());

    lilv_state_free (state);
    return true;
}

bool LilvTestInstance::restoreStateFile (const std::string& path)
{
    return restore (lilv_state_new_from_file (world.world, &world.mapFeature, nullptr, path.c_str()));
}

bool LilvTestInstance::restoreStateTurtle (const std::string& turtle)
{
    return restore (lilv_state_new_from_string (world.world, &world.mapFeature, turtle.c_str()));
}

//==============================================================================
std::map<std::string, double> parametersInState (const std::map<std::string, std::string>& properties,
                                                 const std::string& pluginUri)
{
    // The state is looked up under "<plug-in URI>:StateString"; without it the result is empty.
    const auto it = properties.find (pluginUri + ":StateString");

    if (it == properties.end())
        return {};

    // The framework's own text form of a memory block: the size in bytes, a dot, then six bits a
    // character from its own alphabet, the lowest bits first.
    static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const std::string& text = it->second;
    const auto dot = text.find ('.');

    if (dot == std::string::npos)
        return {};

    // The digits before the dot give the byte count, and the bytes start zeroed. For example,
    // "377." yields 377 zero bytes. A prefix with no digits gives 0, and the header check below
    // then refuses it.
    const auto size = (size_t) std::strtoul (text.substr (0, dot).c_str(), nullptr, 10);
    std::string bytes (size, '\0');

    // Character k carries bits 6k to 6k+5, lowest first. Character 2 fills bits 12 to 17, which
    // are bits 4 to 7 of byte 1 and bits 0 and 1 of byte 2. Bits past the byte count are dropped,
    // a NUL ends the text, and any character outside the alphabet refuses the whole text.
    for (size_t i = dot + 1, bit = 0; i < text.size() && text[i] != '\0'; ++i, bit += 6)
    {
        const auto value = alphabet.find (text[i]);

        if (value == std::string::npos)
            return {};

        for (size_t b = 0; b < 6; ++b)
            if (((value >> b) & 1u) != 0 && (bit + b) / 8 < size)
                bytes[(bit + b) / 8] = (char) (bytes[(bit + b) / 8] | (1 << ((bit + b) % 8)));
    }

    // The blob: "VC2!", a 32-bit size, and the XML text.
    if (bytes.size() < 8 || bytes.compare (0, 4, "VC2!") != 0)
        return {};

    // The XML starts after the 4-byte magic and the 4-byte size, and that size is not checked.
    // Each PARAM needs id before value. The value is read with strtod, and a repeated id keeps its
    // last value.
    std::map<std::string, double> values;
    const std::regex param (R"re(<PARAM id="([A-Za-z0-9_]+)" value="([^"]*)")re");
    const std::string xml = bytes.substr (8);

    for (auto match = std::sregex_iterator (xml.begin(), xml.end(), param); match != std::sregex_iterator(); ++match)
        values[(*match)[1].str()] = std::strtod ((*match)[2].str().c_str(), nullptr);

    return values;
}
