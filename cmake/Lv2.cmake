# The LV2 plug-in of the project's own (Source/Lv2): the parameters as control ports, which every
# LV2 host can read, set and automate. The framework's LV2 publishes them only as patch properties.
#
# tq4r_lv2 is the binary; tq4r_lv2_turtle writes the bundle's Turtle files from the processor's
# parameter layout after each link, so they always describe the ports the binary has.

if(NOT UNIX OR APPLE)
    return()
endif()

set(TQ4R_LV2_PORTS_BUNDLE "${CMAKE_BINARY_DIR}/lv2/TQ4R_Compressor.lv2")

add_executable(tq4r_lv2_turtle
    ${PROJECT_SOURCE_DIR}/Source/Lv2/Lv2TurtleMain.cpp
    ${PROJECT_SOURCE_DIR}/Source/Lv2/Lv2Turtle.cpp
    ${PROJECT_SOURCE_DIR}/Source/Lv2/Lv2PortLayout.cpp)
tq4r_use_shared_code(tq4r_lv2_turtle)
target_compile_definitions(tq4r_lv2_turtle PRIVATE TQ4R_LV2_URI="${TQ4R_LV2_URI}")

add_library(tq4r_lv2 MODULE
    ${PROJECT_SOURCE_DIR}/Source/Lv2/Lv2Entry.cpp
    ${PROJECT_SOURCE_DIR}/Source/Lv2/Lv2Plugin.cpp
    ${PROJECT_SOURCE_DIR}/Source/Lv2/Lv2PortLayout.cpp
    ${PROJECT_SOURCE_DIR}/Source/Lv2/Lv2MessageThread.cpp
    ${PROJECT_SOURCE_DIR}/Source/Lv2/Lv2Ui.cpp)
tq4r_use_shared_code(tq4r_lv2)
target_compile_definitions(tq4r_lv2 PRIVATE TQ4R_LV2_URI="${TQ4R_LV2_URI}")

# Only the descriptors are exported; a missing symbol fails the link rather than the host's load.
set_target_properties(tq4r_lv2 PROPERTIES
    OUTPUT_NAME TQ4R_Compressor
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY "${TQ4R_LV2_PORTS_BUNDLE}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)
# The framework and the artwork, linked in statically, stay private to the binary, so two plug-ins
# built on different framework versions cannot bind each other's symbols in one host.
set(tq4r_lv2_exports "${CMAKE_CURRENT_BINARY_DIR}/tq4r_lv2_exports.map")
file(WRITE "${tq4r_lv2_exports}" "{\n  global: lv2_descriptor; lv2ui_descriptor;\n  local: *;\n};\n")
target_link_options(tq4r_lv2 PRIVATE "-Wl,--version-script=${tq4r_lv2_exports}")
# A sanitized module takes the sanitizer's runtime from the host executable, so it links with
# those symbols undefined.
if(NOT TQ4R_SANITIZERS)
    target_link_options(tq4r_lv2 PRIVATE -Wl,--no-undefined)
endif()
set_property(TARGET tq4r_lv2 APPEND PROPERTY LINK_DEPENDS "${tq4r_lv2_exports}")

add_custom_command(TARGET tq4r_lv2 POST_BUILD
                   COMMAND tq4r_lv2_turtle "${TQ4R_LV2_PORTS_BUNDLE}" "$<TARGET_FILE_NAME:tq4r_lv2>"
                   COMMENT "Writing the LV2 bundle's Turtle files from the parameter layout"
                   VERBATIM)
add_dependencies(tq4r_lv2 tq4r_lv2_turtle)
# A changed generator relinks the binary, so the step above writes the files anew.
set_property(TARGET tq4r_lv2 APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:tq4r_lv2_turtle>")
