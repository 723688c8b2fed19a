// A small lilv host for the LV2 tests: loads one bundle, instantiates its plug-in with the features
// session hosts give, connects every port, and saves and restores state as those hosts do.
#pragma once

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** The world, with one bundle loaded, and the URID map every instance shares. */
class LilvTestWorld
{
public:
    explicit LilvTestWorld (const std::string& bundlePath);
    ~LilvTestWorld();

    LilvTestWorld (const LilvTestWorld&) = delete;
    LilvTestWorld& operator= (const LilvTestWorld&) = delete;

    /** The plug-in of that URI, or null. */
    const LilvPlugin* plugin (const std::string& uri) const;

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LilvWorld* world = nullptr;
    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

private:
    std::vector<std::string> uris;  // URID n is uris[n - 1]
};

/** One instance with a buffer for each port; control ports start at their defaults. */
class LilvTestInstance
{
public:
    LilvTestInstance (LilvTestWorld& world, const LilvPlugin* plugin, double sampleRate, int32_t maxBlock);
    ~LilvTestInstance();

    LilvTestInstance (const LilvTestInstance&) = delete;
    LilvTestInstance& operator= (const LilvTestInstance&) = delete;

    bool isValid() const noexcept { return instance != nullptr; }

    void activate();
    void deactivate();

    /** Runs one block of numSamples from the audio inputs' buffers (resized to fit). */
    void run (uint32_t numSamples);

    /** The host's value of a control port, by symbol. */
    float& control (const std::string& symbol);

    /** The buffer of an audio port, by symbol. */
    std::vector<float>& audio (const std::string& symbol);

    /** The buffer of an atom port, by symbol (input ports hold an empty sequence before each run). */
    std::vector<uint8_t>& atomBuffer (const std::string& symbol);

    /** Points an audio port at a buffer of the caller's (in-place processing), or back at its own. */
    void connectAudio (const std::string& symbol, float* data);

    /** The plug-in's saved state through its state interface: URI of each key, and its bytes. */
    std::map<std::string, std::string> saveProperties();

    /** The state as a lilv host writes it into a session (Turtle). */
    std::string saveStateTurtle (const std::string& uri);

    /** The same, as jalv saves a session: state.ttl (its subject the file itself) in the folder. */
    bool saveStateFolder (const std::string& folder);

    /** Restores a state file as a lilv host opens a session: port values, then the plug-in's state. */
    bool restoreStateFile (const std::string& path);

    /** The same, from text made by saveStateTurtle. */
    bool restoreStateTurtle (const std::string& turtle);

    LilvInstance* instance = nullptr;

private:
    struct Port
    {
        uint32_t index = 0;
        bool isAudio = false;
        bool isControl = false;
        bool isAtom = false;
        bool isInput = false;
        bool ownBuffer = true;
        float control = 0.0f;
        std::vector<float> audio;
        std::vector<uint8_t> atom;
    };

    Port& port (const std::string& symbol);
    LilvState* saveState();
    bool restore (LilvState* state);
    void prepareAtomPorts();

    LilvTestWorld& world;
    const LilvPlugin* plugin;
    std::map<std::string, Port> ports;
    int32_t maxBlock;
    float sampleRateOption;
    LV2_URID atomSequence, atomChunk;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStorage;
    std::vector<const LV2_Feature*> features;
};

/** The processor's parameter values in a saved state of this plug-in (ID → value), read from
    the Base64 text under "<plug-in URI>:StateString"; empty if there is none. */
std::map<std::string, double> parametersInState (const std::map<std::string, std::string>& properties,
                                                 const std::string& pluginUri);
