# Where JUCE comes from, first match wins:
#   1. -DTQ4R_JUCE_DIR=<tree>: that JUCE source tree;
#   2. the installed package (Debian's juce-modules-source provides 7.0.5);
#   3. otherwise, or with -DTQ4R_FETCH_JUCE=ON, JUCE 8.0.6 by its release tag through FetchContent:
#      the release the tests prove on every run (there against Debian's source package of it, which
#      FETCHCONTENT_SOURCE_DIR_JUCE=<tree> puts in place of the download).
# Sets TQ4R_JUCE_VERSION and TQ4R_JUCE_ORIGIN and prints both.
set(TQ4R_JUCE_DIR "" CACHE PATH "A JUCE source tree to build against instead of the installed package")
option(TQ4R_FETCH_JUCE "Use JUCE 8.0.6 through FetchContent even if a JUCE package is installed" OFF)

set(TQ4R_FETCHED_JUCE_TAG 8.0.6)

if(TQ4R_JUCE_DIR)
    add_subdirectory("${TQ4R_JUCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
    set(TQ4R_JUCE_ORIGIN "source tree ${TQ4R_JUCE_DIR}")
elseif(NOT TQ4R_FETCH_JUCE)
    find_package(JUCE 7.0.5 CONFIG QUIET)
    if(JUCE_FOUND)
        set(TQ4R_JUCE_ORIGIN "installed package ${JUCE_DIR}")
    endif()
endif()

if(NOT TQ4R_JUCE_ORIGIN)
    include(FetchContent)

    set(tq4r_juce_fetch_details
        GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
        GIT_TAG ${TQ4R_FETCHED_JUCE_TAG}
        GIT_SHALLOW TRUE
        GIT_PROGRESS TRUE)

    # The framework's own targets and install rules stay out of `all` and `cmake --install`.
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.28)
        FetchContent_Declare(JUCE ${tq4r_juce_fetch_details} EXCLUDE_FROM_ALL)
        FetchContent_MakeAvailable(JUCE)
    else()
        FetchContent_Declare(JUCE ${tq4r_juce_fetch_details})
        FetchContent_GetProperties(JUCE)
        if(NOT juce_POPULATED)
            FetchContent_Populate(JUCE)
            add_subdirectory("${juce_SOURCE_DIR}" "${juce_BINARY_DIR}" EXCLUDE_FROM_ALL)
        endif()
    endif()

    if(FETCHCONTENT_SOURCE_DIR_JUCE)
        set(TQ4R_JUCE_ORIGIN "FetchContent, source from ${FETCHCONTENT_SOURCE_DIR_JUCE} in place of tag ${TQ4R_FETCHED_JUCE_TAG}")
    else()
        set(TQ4R_JUCE_ORIGIN "FetchContent of tag ${TQ4R_FETCHED_JUCE_TAG} from GitHub")
    endif()
endif()

# Every JUCE source (package, tree, FetchContent) sets JUCE_MODULES_DIR; the version is read from
# the modules themselves, so it is the version the code is compiled against.
file(STRINGS "${JUCE_MODULES_DIR}/juce_core/system/juce_StandardHeader.h" tq4r_juce_version_lines
     REGEX "#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER) ")
foreach(part MAJOR_VERSION MINOR_VERSION BUILDNUMBER)
    string(REGEX REPLACE ".*#define JUCE_${part} +([0-9]+).*" "\\1" tq4r_juce_${part} "${tq4r_juce_version_lines}")
endforeach()
set(TQ4R_JUCE_VERSION "${tq4r_juce_MAJOR_VERSION}.${tq4r_juce_MINOR_VERSION}.${tq4r_juce_BUILDNUMBER}")

message(STATUS "TQ4R: JUCE ${TQ4R_JUCE_VERSION} (${TQ4R_JUCE_ORIGIN})")
