# The plug-in formats built on each platform. AU needs macOS and an upstream JUCE (Debian's
# plug-in client disables it); LV2 is for Linux hosts.
if(APPLE)
    set(TQ4R_FORMATS AU VST3 Standalone)
elseif(WIN32)
    set(TQ4R_FORMATS VST3 Standalone)
else()
    set(TQ4R_FORMATS VST3 LV2 Standalone)
endif()

set(TQ4R_LV2_URI "https://tq4r.audio/plugins/compressor")
