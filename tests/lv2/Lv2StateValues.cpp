// Prints the parameter values a saved state of the LV2 gives the plug-in, one "ID value" line
// each, after restoring the state file into a fresh instance as a lilv host opens a session: how
// the tests see what a host's session (Ardour's, say) made the plug-in run with.
// Usage: tq4r_lv2_state_values <bundle> <plug-in URI> <state.ttl>
#include "LilvTestHost.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: tq4r_lv2_state_values <bundle> <plug-in URI> <state.ttl>\n";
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

    instance.activate();

    if (! instance.restoreStateFile (argv[3]))
    {
        std::cerr << "the plug-in refuses the state in " << argv[3] << "\n";
        return 1;
    }

    const auto values = parametersInState (instance.saveProperties(), uri);

    if (values.empty())
    {
        std::cerr << "no parameter values in the state the plug-in saves\n";
        return 1;
    }

    for (const auto& [id, value] : values)
        std::cout << id << ' ' << value << '\n';

    instance.deactivate();
    return 0;
}
