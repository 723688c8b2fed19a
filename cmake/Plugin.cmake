# The plug-in: its identity, its sources, the embedded artwork and the framework modules it uses.

# The displayed name keeps its space; the product (file) name must not have one, or LV2 hosts
# reject the bundle's manifest. AU_EXPORT_PREFIX makes the exported factory TQ4R_CompressorAUFactory.
juce_add_plugin(TQ4RCompressor
    COMPANY_NAME "TQ4R Audio"
    COMPANY_WEBSITE "https://tq4r.audio"
    BUNDLE_ID com.tq4raudio.compressor
    PLUGIN_NAME "TQ4R Compressor"
    PRODUCT_NAME "TQ4R_Compressor"
    DESCRIPTION "Leveling compressor with input and output transformer colour"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Tq4r
    PLUGIN_CODE Tq4c
    FORMATS ${TQ4R_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX TQ4R_CompressorAU
    VST3_CATEGORIES Fx Dynamics)

target_sources(TQ4RCompressor
    PRIVATE
        ${PROJECT_SOURCE_DIR}/Source/PluginProcessor.cpp
        ${PROJECT_SOURCE_DIR}/Source/SafeStateReader.cpp
        ${PROJECT_SOURCE_DIR}/Source/TransformerStage.cpp
        ${PROJECT_SOURCE_DIR}/Source/Kernels/TransformerModel.cpp
        ${PROJECT_SOURCE_DIR}/Source/Kernels/HalfBandOversampler.cpp
        ${PROJECT_SOURCE_DIR}/Source/Kernels/LevelMath.cpp
        ${PROJECT_SOURCE_DIR}/Source/PluginEditor.cpp
        ${PROJECT_SOURCE_DIR}/Source/PanelArt.cpp
        ${PROJECT_SOURCE_DIR}/Source/VerticalMeter.cpp
        ${PROJECT_SOURCE_DIR}/Source/PanelControls.cpp
        ${PROJECT_SOURCE_DIR}/Source/EditorSnapshot.cpp)

# GCC assumes by default that floating-point operations may trap, and so keeps the branch-free
# selects of the transformer's saturator out of its vectoriser; clang assumes they do not. No
# result changes: traps are never enabled, and NaN, infinities and signed zeros keep their meaning.
# The stage's driver keeps the flag it was always built with, so its code is as it was.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${PROJECT_SOURCE_DIR}/Source/Kernels/TransformerModel.cpp
                                ${PROJECT_SOURCE_DIR}/Source/TransformerStage.cpp
                                PROPERTIES COMPILE_OPTIONS -fno-trapping-math)
endif()

# The oversampler must round every multiply and every add on its own, as the framework's loops do
# on plain x86-64; where the processor has fused multiply-adds, GCC would otherwise fuse them.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_source_files_properties(${PROJECT_SOURCE_DIR}/Source/Kernels/HalfBandOversampler.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
endif()

target_include_directories(TQ4RCompressor PUBLIC ${PROJECT_SOURCE_DIR}/Source)

# The framework's headers are system headers to everything that links the shared code, and its own
# translation units build without warnings: a build log shows this project's warnings, not pages of
# the framework's.
target_include_directories(TQ4RCompressor SYSTEM BEFORE PUBLIC "${JUCE_MODULES_DIR}")

function(tq4r_quiet_framework_units)
    file(GLOB units "${JUCE_MODULES_DIR}/*/*.cpp" "${JUCE_MODULES_DIR}/*/*.mm")
    set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS -w)
endfunction()
tq4r_quiet_framework_units()

# Listed one by one, in the order of the generated tables.
juce_add_binary_data(TQ4RAssets
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES
        ${PROJECT_SOURCE_DIR}/Resources/TQ4R_Skin.png
        ${PROJECT_SOURCE_DIR}/Resources/Knob_128x128_128f.png
        ${PROJECT_SOURCE_DIR}/Resources/Switch_100x60_2f.png
        ${PROJECT_SOURCE_DIR}/Resources/Switch_AB_100x60_2f.png
        ${PROJECT_SOURCE_DIR}/Resources/led_org_24x24x16f.png
        ${PROJECT_SOURCE_DIR}/Resources/Inter_18pt-Regular.ttf)

# The same art at twice the size, for high-density screens, in a table of its own so the panel's
# resource table stays as it is. The editor decodes these only when it first draws at a scale
# above 1; the knob one frame per file, so that only the frames shown are decoded.
set(tq4r_knob_2x_frames "")
foreach(frame RANGE 127)
    string(LENGTH "${frame}" digits)
    math(EXPR zeros "3 - ${digits}")
    string(REPEAT "0" ${zeros} padding)
    list(APPEND tq4r_knob_2x_frames "${PROJECT_SOURCE_DIR}/Resources/Knob_320x320/Knob_320x320_f${padding}${frame}.png")
endforeach()

juce_add_binary_data(TQ4RAssets2x
    HEADER_NAME BinaryData2x.h
    NAMESPACE BinaryData2x
    SOURCES
        ${PROJECT_SOURCE_DIR}/Resources/TQ4R_Skin_2x.png
        ${tq4r_knob_2x_frames}
        ${PROJECT_SOURCE_DIR}/Resources/Switch_200x120_2f.png
        ${PROJECT_SOURCE_DIR}/Resources/Switch_AB_200x120_2f.png
        ${PROJECT_SOURCE_DIR}/Resources/led_org_48x48x16f.png)

# The VST3 and LV2 modules are shared objects that link these static libraries.
set_target_properties(TQ4RAssets TQ4RAssets2x PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# JUCE 8 has no splash screen, and its GUI module says so in every build that asks to hide it.
set(TQ4R_NO_SPLASH_SCREEN "")
if(TQ4R_JUCE_VERSION VERSION_LESS 8)
    set(TQ4R_NO_SPLASH_SCREEN JUCE_DISPLAY_SPLASH_SCREEN=0)
endif()

target_compile_definitions(TQ4RCompressor
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        ${TQ4R_NO_SPLASH_SCREEN}
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=0)

# juce_audio_formats is named although juce_dsp requires it: the renderer and the tests use it
# directly, and JUCE 8's DSP header no longer includes it.
target_link_libraries(TQ4RCompressor
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
        tq4r_audio_codecs
        TQ4RAssets
        TQ4RAssets2x
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The Standalone is the framework's window in an application of our own (Source/Standalone/): it
# starts on JACK when a server runs and nothing was saved, and says when its audio device is missing
# or stops.
if(TARGET TQ4RCompressor_Standalone)
    target_sources(TQ4RCompressor_Standalone
        PRIVATE
            ${PROJECT_SOURCE_DIR}/Source/Standalone/StandaloneApp.cpp
            ${PROJECT_SOURCE_DIR}/Source/Standalone/AudioDeviceWatch.cpp
            ${PROJECT_SOURCE_DIR}/Source/Standalone/DeviceChoice.cpp)
    target_compile_definitions(TQ4RCompressor_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
endif()

# On Linux the Standalone offers JACK beside ALSA. The framework loads libjack when it looks for a
# server, so nothing links it; only the device module's one translation unit needs JACK's header,
# and it alone is built with the flag, so nothing else of the framework is rebuilt.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_path(TQ4R_JACK_INCLUDE_DIR jack/jack.h)
    if(TQ4R_JACK_INCLUDE_DIR)
        set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
                     APPEND PROPERTY COMPILE_DEFINITIONS JUCE_JACK=1)
    else()
        message(STATUS "TQ4R: no JACK header (libjack-jackd2-dev): the Standalone offers ALSA only")
    endif()
endif()

# Everything that is not a plug-in format (the renderer, tests, benchmarks) links the same shared
# code the plug-ins ship, with the same definitions, so what is tested is what ships.
function(tq4r_use_shared_code target)
    target_link_libraries(${target} PRIVATE TQ4RCompressor TQ4RAssets TQ4RAssets2x)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:TQ4RCompressor,INCLUDE_DIRECTORIES>)
endfunction()
