# `cmake --install build` puts the bundles where hosts scan for them (the user's plug-in folders)
# and the Standalone under the install prefix.
include(GNUInstallDirs)
set(TQ4R_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where `cmake --install` puts the VST3 bundle")
set(TQ4R_LV2_INSTALL_DIR "$ENV{HOME}/.lv2" CACHE PATH "Where `cmake --install` puts the LV2 bundle")

foreach(format VST3 LV2)
    if(TARGET TQ4RCompressor_${format})
        get_target_property(artefact TQ4RCompressor_${format} JUCE_PLUGIN_ARTEFACT_FILE)
        install(DIRECTORY "${artefact}" DESTINATION "${TQ4R_${format}_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
    endif()
endforeach()

if(TARGET TQ4RCompressor_Standalone)
    install(TARGETS TQ4RCompressor_Standalone RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" BUNDLE DESTINATION Applications)
endif()
