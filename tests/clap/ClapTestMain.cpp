#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

// The plug-in and the framework inside it may look into the user's home folder, so the run gets
// an empty home of its own: nothing is written outside the temporary folder.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    namespace fs = std::filesystem;
    auto homeTemplate = (fs::temp_directory_path() / "tq4r_clap_home_XXXXXX").string();

    if (::mkdtemp (homeTemplate.data()) == nullptr)
        return 1;

    ::setenv ("HOME", homeTemplate.c_str(), 1);

    const int result = RUN_ALL_TESTS();

    // Every instance is gone by now: the entry is deinitialised and the library unloaded, as a
    // host does when it closes.
    tq4r::clap_test::ClapLibrary::get().unload();

    std::error_code error;
    fs::remove_all (homeTemplate, error);
    return result;
}
