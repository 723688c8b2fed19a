// Writes the LV2 bundle's Turtle files from the processor's parameter layout; the build runs it
// after linking the plug-in, so the files describe the binary they sit beside.
// Usage: tq4r_lv2_turtle <bundle folder> <binary file name>
#include "Lv2Turtle.h"
#include "PluginProcessor.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: tq4r_lv2_turtle <bundle folder> <binary file name>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::String binary (argv[2]);

    const TQ4RAudioProcessor processor;
    const std::pair<const char*, juce::String> files[] {
        { "manifest.ttl", tq4r::lv2::manifestTurtle (processor, binary) },
        { "dsp.ttl", tq4r::lv2::dspTurtle (processor) },
        { "ui.ttl", tq4r::lv2::uiTurtle() },
    };

    if (! bundle.createDirectory())
    {
        std::cerr << "tq4r_lv2_turtle: cannot create " << bundle.getFullPathName() << "\n";
        return 1;
    }

    for (const auto& [name, text] : files)
    {
        const auto file = bundle.getChildFile (name);

        if (! file.replaceWithText (text, false, false, "\n"))
        {
            std::cerr << "tq4r_lv2_turtle: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }

    return 0;
}
