# The plug-in formats the framework builds on each platform. AU needs macOS and an upstream JUCE
# (Debian's plug-in client disables it). The LV2 for Linux hosts is our own (cmake/Lv2.cmake): the
# framework's publishes the parameters only as patch properties, which hosts such as Ardour cannot
# automate.
if(APPLE)
    set(TQ4R_FORMATS AU VST3 Standalone)
elseif(WIN32)
    set(TQ4R_FORMATS VST3 Standalone)
else()
    set(TQ4R_FORMATS VST3 Standalone)
endif()

# The LV2 keeps the URI the framework's LV2 had, so hosts open sessions saved with it.
set(TQ4R_LV2_URI "https://tq4r.audio/plugins/compressor")
