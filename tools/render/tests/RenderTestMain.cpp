#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The tests build a processor of their own to learn its latency, so they need the framework
// initialised as the renderer has it.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
