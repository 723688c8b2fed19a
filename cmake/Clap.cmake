# The CLAP format, through clap-juce-extensions: the framework has no CLAP wrapper of its own.
#
# -DTQ4R_CLAP=ON adds the target TQ4RCompressor_CLAP. The wrapper's source is fetched at configure
# time, pinned to one commit with its submodules; to build without internet, point
# -DFETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS=<tree> at a checkout of that commit with its
# submodules. A machine that can neither download nor find it still configures and builds the
# other formats: the download runs in a child CMake, whose failure is reported in one line instead
# of ending the configure.

set(TQ4R_CLAP_JUCE_EXTENSIONS_REPOSITORY "https://github.com/free-audio/clap-juce-extensions.git")
set(TQ4R_CLAP_JUCE_EXTENSIONS_COMMIT 51a9359315298de632cf44e9d7524940868441e6)

# Script mode (cmake -P this file): the download itself, run as a child process by the configure.
if(CMAKE_SCRIPT_MODE_FILE)
    include(FetchContent)
    FetchContent_Populate(clap_juce_extensions
        QUIET
        GIT_REPOSITORY "${TQ4R_CLAP_JUCE_EXTENSIONS_REPOSITORY}"
        GIT_TAG "${TQ4R_CLAP_JUCE_EXTENSIONS_COMMIT}"
        GIT_SUBMODULES_RECURSE TRUE
        GIT_PROGRESS FALSE
        SOURCE_DIR "${TQ4R_CLAP_SOURCE_DIR}"
        SUBBUILD_DIR "${TQ4R_CLAP_WORK_DIR}/subbuild"
        BINARY_DIR "${TQ4R_CLAP_WORK_DIR}/unused")
    return()
endif()

option(TQ4R_CLAP "Build the CLAP format with clap-juce-extensions (downloaded unless FETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS names a local tree)" OFF)

if(NOT TQ4R_CLAP)
    message(STATUS "CLAP: not built; add it with -DTQ4R_CLAP=ON (downloads clap-juce-extensions, or set -DFETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS=<local tree>)")
    return()
endif()

include(FetchContent)
FetchContent_Declare(clap_juce_extensions
    GIT_REPOSITORY "${TQ4R_CLAP_JUCE_EXTENSIONS_REPOSITORY}"
    GIT_TAG "${TQ4R_CLAP_JUCE_EXTENSIONS_COMMIT}"
    GIT_SUBMODULES_RECURSE TRUE)

function(tq4r_clap_tree_is_complete dir result)
    if(EXISTS "${dir}/cmake/ClapTargetHelpers.cmake"
       AND EXISTS "${dir}/clap-libs/clap/include/clap/clap.h"
       AND EXISTS "${dir}/clap-libs/clap-helpers/include/clap/helpers/plugin.hh")
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

function(tq4r_fetch_clap_juce_extensions result)
    set(${result} "" PARENT_SCOPE)
    get_filename_component(base "${FETCHCONTENT_BASE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    set(source "${base}/clap_juce_extensions-download")
    set(work "${base}/clap_juce_extensions-download-work")
    set(stamp "${work}/${TQ4R_CLAP_JUCE_EXTENSIONS_COMMIT}.done")
    set(log "${work}/download.log")

    tq4r_clap_tree_is_complete("${source}" complete)
    if(EXISTS "${stamp}" AND complete)
        set(${result} "${source}" PARENT_SCOPE)
        return()
    endif()

    if(FETCHCONTENT_FULLY_DISCONNECTED)
        message(STATUS "CLAP: not built: FETCHCONTENT_FULLY_DISCONNECTED forbids downloading clap-juce-extensions; set -DFETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS=<tree> to a checkout of ${TQ4R_CLAP_JUCE_EXTENSIONS_COMMIT} with its submodules")
        return()
    endif()

    # A quick look first, so that a machine without internet is not held up by git's own timeouts.
    file(DOWNLOAD "${TQ4R_CLAP_JUCE_EXTENSIONS_REPOSITORY}/info/refs?service=git-upload-pack"
        STATUS probe INACTIVITY_TIMEOUT 10 TIMEOUT 20)
    list(GET probe 0 probeCode)
    if(NOT probeCode EQUAL 0)
        list(GET probe 1 probeMessage)
        message(STATUS "CLAP: not built: cannot reach ${TQ4R_CLAP_JUCE_EXTENSIONS_REPOSITORY} (${probeMessage}); set -DFETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS=<tree> to a checkout of ${TQ4R_CLAP_JUCE_EXTENSIONS_COMMIT} with its submodules")
        return()
    endif()

    file(REMOVE_RECURSE "${source}" "${work}")
    file(MAKE_DIRECTORY "${work}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env GIT_TERMINAL_PROMPT=0
                "${CMAKE_COMMAND}" "-DTQ4R_CLAP_SOURCE_DIR=${source}" "-DTQ4R_CLAP_WORK_DIR=${work}"
                -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        RESULT_VARIABLE status
        OUTPUT_FILE "${log}"
        ERROR_FILE "${log}"
        TIMEOUT 600)

    tq4r_clap_tree_is_complete("${source}" complete)
    if(NOT status EQUAL 0 OR NOT complete)
        message(STATUS "CLAP: not built: downloading clap-juce-extensions failed (see ${log}); set -DFETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS=<tree> to a checkout of ${TQ4R_CLAP_JUCE_EXTENSIONS_COMMIT} with its submodules")
        return()
    endif()

    file(TOUCH "${stamp}")
    set(${result} "${source}" PARENT_SCOPE)
endfunction()

if(FETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS)
    tq4r_clap_tree_is_complete("${FETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS}" complete)
    if(NOT complete)
        message(STATUS "CLAP: not built: ${FETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS} is not a clap-juce-extensions tree with its submodules (FETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS)")
        return()
    endif()
else()
    tq4r_fetch_clap_juce_extensions(fetched)
    if(NOT fetched)
        return()
    endif()
    # FetchContent takes the downloaded tree as it would a local one.
    set(FETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS "${fetched}")
endif()

FetchContent_MakeAvailable(clap_juce_extensions)

# The CLAP id is the bundle id. Plain parameter ranges let CLAP hosts show and automate the values
# in the plug-in's own units (dB, ratio, switch positions) instead of 0 to 1.
get_target_property(TQ4R_CLAP_ID TQ4RCompressor JUCE_BUNDLE_ID)
clap_juce_extensions_plugin(TARGET TQ4RCompressor
    CLAP_ID "${TQ4R_CLAP_ID}"
    CLAP_FEATURES audio-effect compressor stereo
    CLAP_USE_JUCE_PARAMETER_RANGES ALL)

# The wrapper (its only source) fills CLAP's fixed-size name fields with strncpy, which GCC flags.
target_compile_options(TQ4RCompressor_CLAP PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-truncation>)

message(STATUS "CLAP: building TQ4RCompressor_CLAP (${TQ4R_CLAP_ID}) with clap-juce-extensions from ${FETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS}")

# The install rules (the user's CLAP folder, chosen at install time, and lib/clap in the packages)
# are in Packaging.cmake.

# The test host loads the built .clap through the CLAP C API.
if(TQ4R_BUILD_TESTS)
    add_subdirectory("${PROJECT_SOURCE_DIR}/tests/clap" "${PROJECT_BINARY_DIR}/tests/clap")
endif()
