// Makes the saved-state fixture of the framework's LV2 (the plug-in's LV2 before its parameters
// were control ports): sets every parameter through that wrapper's patch:Set messages, runs, and
// saves the state into a folder as a lilv host (jalv, and other lilv-based hosts) saves a session's.
// Usage: tq4r_lv2_framework_state_maker <framework bundle> <plug-in URI> <state folder>
#include "LilvTestHost.h"

#include <lv2/atom/forge.h>
#include <lv2/patch/patch.h>

#include <iostream>
#include <utility>

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: tq4r_lv2_framework_state_maker <framework bundle> <plug-in URI> <state folder>\n";
        return 2;
    }

    const std::string uri = argv[2];
    LilvTestWorld world (argv[1]);
    LilvTestInstance instance (world, world.plugin (uri), 48000.0, 512);

    if (! instance.isValid())
    {
        std::cerr << "cannot instantiate " << uri << " from " << argv[1] << "\n";
        return 1;
    }

    // Settings a user could have saved: every parameter away from its default.
    const std::pair<const char*, float> settings[] {
        { "INPUT_GAIN", 3.5f }, { "COMPRESS_RATIO", 5.25f }, { "SIDE_CHAIN", 1.0f }, { "MODE", 1.0f },
        { "OUTPUT_GAIN", 4.2f }, { "AUTO_GAIN", 1.0f }, { "INPUT_XFMR", 1.0f }, { "OUTPUT_XFMR", 1.0f },
    };

    instance.activate();
    instance.run (512);

    auto& buffer = instance.atomBuffer ("in");
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &world.mapFeature);
    lv2_atom_forge_set_buffer (&forge, buffer.data(), buffer.size());
    LV2_Atom_Forge_Frame sequenceFrame;
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

    for (const auto& [id, value] : settings)
    {
        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objectFrame, 0, world.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, world.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, world.map ((uri + ":" + id).c_str()));
        lv2_atom_forge_key (&forge, world.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &objectFrame);
    }

    lv2_atom_forge_pop (&forge, &sequenceFrame);
    instance.run (512);
    instance.run (512);

    if (! instance.saveStateFolder (argv[3]))
    {
        std::cerr << "the plug-in's state could not be saved\n";
        return 1;
    }

    return 0;
}
