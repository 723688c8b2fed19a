#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VerticalMeter : public juce::Component
{
public:
    VerticalMeter();
    ~VerticalMeter() override;
};
