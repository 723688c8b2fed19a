#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// One framework initialiser for the whole binary, so processor and editor tests have a
// message manager.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
