# Debian's JUCE package removed the bundled FLAC and Ogg Vorbis sources: its audio-formats module
# then needs the system libraries. Upstream trees compile their own copies and need nothing.
# Everything that compiles the framework links tq4r_audio_codecs.
add_library(tq4r_audio_codecs INTERFACE)

if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_audio_formats/codecs/flac")
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TQ4R_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
    target_link_libraries(tq4r_audio_codecs INTERFACE PkgConfig::TQ4R_CODECS)
endif()
