#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

// The hosted plug-ins and the LV2 scanner look into the user's home folder (~/.lv2, settings),
// so the whole run gets an empty home of its own: nothing installed there can shadow the bundles
// under test, and nothing is written outside the temporary folder.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    namespace fs = std::filesystem;
    std::error_code error;
    auto homeTemplate = (fs::temp_directory_path() / "tq4r_host_home_XXXXXX").string();

    if (::mkdtemp (homeTemplate.data()) == nullptr)
        return 1;

    ::setenv ("HOME", homeTemplate.c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    fs::remove_all (homeTemplate, error);
    return result;
}
