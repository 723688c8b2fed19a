# Install rules and the packages made from them.
#
# `cmake --install build --prefix ~/.local` puts the plug-in bundles where hosts look for the
# installing user's plug-ins (~/.vst3, ~/.lv2) and everything else under the prefix; a prefix
# outside that user's home (`--prefix /usr/local`) puts them in the system plug-in folders under
# it (/usr/local/lib/vst3, /usr/local/lib/lv2), which hosts search too. Which of the two is decided
# when the install runs, for whoever runs it. CPack makes a Debian package and a tarball from the
# very same rules, always with the system folders (/usr/lib/vst3, /usr/lib/lv2): each bundle has one
# rule per place, in two install components, and CPack packs only the system one. The `uninstall`
# target removes what the last `cmake --install` listed in install_manifest.txt.
# `scripts/package.sh` makes the packages.

include(GNUInstallDirs)

# The package, the Standalone's command, its desktop entry, icon and manual page share this name.
set(TQ4R_PACKAGE_NAME tq4r-compressor)
set(TQ4R_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(TQ4R_PACKAGE_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/${TQ4R_PACKAGE_NAME}")

# Components: rules without one ("Unspecified") install everywhere; the bundles' user-folder rules
# are in tq4r_user_plugins, their system-folder rules in tq4r_system_plugins (only when asked for);
# the tarball's install note is in tq4r_archive_note (only for the tarball).
set(TQ4R_SYSTEM_COMPONENT tq4r_system_plugins)

# Builds everything the install rules copy, and nothing else. CPack builds nothing itself (without
# this switch it would build every target, tests and benchmarks included): scripts/package.sh
# builds this target first.
add_custom_target(tq4r_installables)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# tq4r_strip_on_install(<installed path> <--strip-all|--strip-unneeded> [COMPONENT ...]): strips
# what `cmake --install --strip` and the packages install (for a folder, its modules) as Debian's
# dh_strip does: executables of all symbols, modules of those not needed for linking, both of the
# compiler's notes. CMake strips install(TARGETS) itself, but keeps .comment.
set(TQ4R_STRIP_ON_INSTALL [[
if(CMAKE_INSTALL_DO_STRIP)
    set(installed "@path@")
    if(NOT IS_ABSOLUTE "${installed}")
        set(installed "${CMAKE_INSTALL_PREFIX}/${installed}")
    endif()
    set(installed "$ENV{DESTDIR}${installed}")
    if(IS_DIRECTORY "${installed}")
        file(GLOB_RECURSE binaries "${installed}/*.so")
    else()
        set(binaries "${installed}")
    endif()
    foreach(binary IN LISTS binaries)
        execute_process(COMMAND "@CMAKE_STRIP@" @option@ --remove-section=.comment --remove-section=.note "${binary}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()
]])

function(tq4r_strip_on_install path option)
    if(CMAKE_STRIP)
        string(CONFIGURE "${TQ4R_STRIP_ON_INSTALL}" code @ONLY)
        install(CODE "${code}" ${ARGN})
    endif()
endfunction()

# Chooses the folder of one plug-in format while `cmake --install` runs, so that it follows the
# installing user and the prefix given then, not the user and the prefix of the configure step:
# TQ4R_<format>_INSTALL_DIR if set, else the user's own plug-in folder when the prefix lies in
# their home, else lib/<folder> under the prefix.
set(TQ4R_USER_PLUGIN_DIR [[
set(tq4rPluginDir "@fixedDir@")
if(tq4rPluginDir STREQUAL "")
    if(APPLE)
        set(tq4rHome "$ENV{HOME}")
        set(tq4rUserDir "$ENV{HOME}/Library/Audio/Plug-Ins/@format@")
    elseif(WIN32)
        file(TO_CMAKE_PATH "$ENV{LOCALAPPDATA}" tq4rHome)
        set(tq4rUserDir "${tq4rHome}/Programs/Common/@format@")
    else()
        set(tq4rHome "$ENV{HOME}")
        set(tq4rUserDir "$ENV{HOME}/.@folder@")
    endif()
    set(tq4rInHome FALSE)
    if(NOT tq4rHome STREQUAL "")
        cmake_path(IS_PREFIX tq4rHome "${CMAKE_INSTALL_PREFIX}" NORMALIZE tq4rInHome)
    endif()
    if(tq4rInHome OR APPLE OR WIN32)
        set(tq4rPluginDir "${tq4rUserDir}")
    else()
        set(tq4rPluginDir "${CMAKE_INSTALL_PREFIX}/lib/@folder@")
    endif()
endif()
]])

# tq4r_install_plugin(<format> <folder> <target> <artefact> <isModule>): installs one plug-in
# artefact, built by <target>, for `cmake --install` (where TQ4R_USER_PLUGIN_DIR says), and into
# lib/<folder> for the packages. A bundle (a folder) is copied whole; a format whose artefact is the
# module itself is installed as a module file.
function(tq4r_install_plugin format folder target artefact isModule)
    # Until this build folder was reconfigured, the user's folder was fixed at configure time.
    get_property(help CACHE TQ4R_${format}_INSTALL_DIR PROPERTY HELPSTRING)
    if(help MATCHES "^Where `cmake --install` puts the ${format} plug-in$")
        unset(TQ4R_${format}_INSTALL_DIR CACHE)
    endif()
    set(TQ4R_${format}_INSTALL_DIR "" CACHE PATH
        "A fixed folder for `cmake --install` to put the ${format} plug-in in (empty: decided at install time)")

    get_filename_component(artefactName "${artefact}" NAME)
    add_dependencies(tq4r_installables ${target})

    # The user's place: the folder chosen at install time.
    set(fixedDir "${TQ4R_${format}_INSTALL_DIR}")
    string(CONFIGURE "${TQ4R_USER_PLUGIN_DIR}" code @ONLY)
    if(isModule)
        string(APPEND code "file(INSTALL DESTINATION \"\${tq4rPluginDir}\" TYPE MODULE FILES \"$<TARGET_FILE:${target}>\")\n")
    else()
        string(APPEND code "file(INSTALL DESTINATION \"\${tq4rPluginDir}\" TYPE DIRECTORY FILES \"${artefact}\" USE_SOURCE_PERMISSIONS)\n")
    endif()
    install(CODE "${code}" COMPONENT tq4r_user_plugins)
    tq4r_strip_on_install("\${tq4rPluginDir}/${artefactName}" --strip-unneeded COMPONENT tq4r_user_plugins)

    # The packages' place.
    set(destination "lib/${folder}")
    set(component COMPONENT ${TQ4R_SYSTEM_COMPONENT} EXCLUDE_FROM_ALL)
    if(isModule)
        install(TARGETS ${target} LIBRARY DESTINATION "${destination}" ${component})
        tq4r_strip_on_install("${destination}/$<TARGET_FILE_NAME:${target}>" --strip-unneeded ${component})
    else()
        install(DIRECTORY "${artefact}" DESTINATION "${destination}" USE_SOURCE_PERMISSIONS ${component})
        tq4r_strip_on_install("${destination}/${artefactName}" --strip-unneeded ${component})
    endif()
endfunction()

# tq4r_install_plugin_format(<format> <folder>): installs the framework's plug-in target
# TQ4RCompressor_<format>, when the build has it.
function(tq4r_install_plugin_format format folder)
    set(target TQ4RCompressor_${format})

    if(NOT TARGET ${target})
        return()
    endif()

    get_target_property(artefact ${target} JUCE_PLUGIN_ARTEFACT_FILE)
    get_target_property(suffix ${target} SUFFIX)
    set(isModule FALSE)
    if(suffix AND artefact MATCHES "${suffix}$")
        set(isModule TRUE)
    endif()

    tq4r_install_plugin(${format} ${folder} ${target} "${artefact}" ${isModule})
endfunction()

# One line per plug-in format the framework builds.
tq4r_install_plugin_format(VST3 vst3)
tq4r_install_plugin_format(CLAP clap)

# The LV2 of our own (cmake/Lv2.cmake): its bundle holds the binary and the Turtle files.
if(TARGET tq4r_lv2)
    tq4r_install_plugin(LV2 lv2 tq4r_lv2 "${TQ4R_LV2_PORTS_BUNDLE}" FALSE)
endif()

# Removes what the last `cmake --install` of this build folder put in place.
add_custom_target(uninstall
                  COMMAND "${CMAKE_COMMAND}" "-DTQ4R_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt"
                          -P "${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake"
                  COMMENT "Removing the files listed in install_manifest.txt"
                  VERBATIM)

# Its install rule is in tools/render.
if(TARGET tq4r-render)
    add_dependencies(tq4r_installables tq4r-render)
    tq4r_strip_on_install("${CMAKE_INSTALL_BINDIR}/tq4r-render" --strip-all)
endif()

# The rest (desktop integration, manual pages, packages) is for Linux.
if(APPLE)
    if(TARGET TQ4RCompressor_Standalone)
        install(TARGETS TQ4RCompressor_Standalone BUNDLE DESTINATION Applications)
    endif()

    return()
endif()

# The Standalone, under a command name a user can type, with a menu entry, icon and manual page.
if(TARGET TQ4RCompressor_Standalone)
    install(PROGRAMS "$<TARGET_FILE:TQ4RCompressor_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}"
            RENAME ${TQ4R_PACKAGE_NAME})
    tq4r_strip_on_install("${CMAKE_INSTALL_BINDIR}/${TQ4R_PACKAGE_NAME}" --strip-all)
    add_dependencies(tq4r_installables TQ4RCompressor_Standalone)

    install(FILES "${TQ4R_PACKAGING_DIR}/${TQ4R_PACKAGE_NAME}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/Resources/icons/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
endif()

# Manual pages and the package's documents, gzipped as Debian ships them (-n: no name or time
# stamp inside, so a rebuild gives the same bytes).
set(manDir "${CMAKE_CURRENT_BINARY_DIR}/packaging/man1")
set(docDir "${CMAKE_CURRENT_BINARY_DIR}/packaging/doc")
set(packageDocs)

configure_file("${TQ4R_PACKAGING_DIR}/${TQ4R_PACKAGE_NAME}.1.in" "${manDir}/${TQ4R_PACKAGE_NAME}.1" @ONLY)
list(APPEND packageDocs "${manDir}/${TQ4R_PACKAGE_NAME}.1.gz")
add_custom_command(OUTPUT "${manDir}/${TQ4R_PACKAGE_NAME}.1.gz"
                   COMMAND gzip -9nfk "${TQ4R_PACKAGE_NAME}.1"
                   DEPENDS "${manDir}/${TQ4R_PACKAGE_NAME}.1"
                   WORKING_DIRECTORY "${manDir}"
                   VERBATIM)

# The renderer's page is made from its own --help, so it always lists the options it has;
# tq4r-render.h2m adds what --help leaves out (a synopsis, examples, see also).
find_program(TQ4R_HELP2MAN help2man)

if(TARGET tq4r-render AND TQ4R_HELP2MAN)
    list(APPEND packageDocs "${manDir}/tq4r-render.1.gz")
    add_custom_command(OUTPUT "${manDir}/tq4r-render.1.gz"
                       COMMAND "${TQ4R_HELP2MAN}" --no-info --section=1
                               "--name=render audio files through the TQ4R Compressor plug-in"
                               "--include=${TQ4R_PACKAGING_DIR}/tq4r-render.h2m"
                               --output=tq4r-render.1 "$<TARGET_FILE:tq4r-render>"
                       COMMAND gzip -9nf tq4r-render.1
                       DEPENDS tq4r-render "${TQ4R_PACKAGING_DIR}/tq4r-render.h2m"
                       WORKING_DIRECTORY "${manDir}"
                       VERBATIM)
elseif(TARGET tq4r-render)
    # Only the packages need the page, and scripts/package.sh installs help2man before it
    # configures: a build without it says nothing, and CPack refuses to pack without the page
    # (cmake/PackagingPerGenerator.cmake).
    set(CPACK_TQ4R_MISSING_MANUAL_PAGE "help2man was not found when ${CMAKE_BINARY_DIR} was configured, so tq4r-render has no manual page to package: install help2man and configure again")
endif()

# The copyright file in Debian's machine-readable format, with the font's licence text as a
# continuation field (each line indented, empty lines as " .").
file(READ "${PROJECT_SOURCE_DIR}/Resources/Inter-LICENSE.txt" fontLicence)
string(REGEX REPLACE "\n+$" "" fontLicence "${fontLicence}")
string(REGEX REPLACE "\n\n" "\n.\n" fontLicence "${fontLicence}")
string(REGEX REPLACE "\n\n" "\n.\n" fontLicence "${fontLicence}")
string(REPLACE "\n" "\n " TQ4R_FONT_LICENCE " ${fontLicence}")
configure_file("${TQ4R_PACKAGING_DIR}/copyright.in" "${docDir}/copyright" @ONLY)

list(APPEND packageDocs "${docDir}/changelog.gz")
add_custom_command(OUTPUT "${docDir}/changelog.gz"
                   COMMAND gzip -9nc "${TQ4R_PACKAGING_DIR}/changelog" > changelog.gz
                   DEPENDS "${TQ4R_PACKAGING_DIR}/changelog"
                   WORKING_DIRECTORY "${docDir}")

add_custom_target(tq4r_package_docs ALL DEPENDS ${packageDocs})
add_dependencies(tq4r_installables tq4r_package_docs)

install(DIRECTORY "${manDir}" DESTINATION "${CMAKE_INSTALL_MANDIR}" FILES_MATCHING PATTERN "*.1.gz")
install(FILES "${docDir}/copyright" "${docDir}/changelog.gz" DESTINATION "${TQ4R_PACKAGE_DOC_DIR}")
# The README's Slurm job script, ready to copy and submit.
install(FILES "${PROJECT_SOURCE_DIR}/examples/level-archive.sbatch" DESTINATION "${TQ4R_PACKAGE_DOC_DIR}/examples")
configure_file("${TQ4R_PACKAGING_DIR}/INSTALL.txt.in" "${docDir}/INSTALL.txt" @ONLY)
install(FILES "${docDir}/INSTALL.txt" DESTINATION . COMPONENT tq4r_archive_note EXCLUDE_FROM_ALL)

# CPack's Debian generator calls ldconfig from generated maintainer scripts for any shared object
# directly inside a folder of /usr/lib, and the CLAP is one (/usr/lib/clap/*.clap is where CLAP
# hosts look). It is a plug-in, not a library, so the call is harmless and lintian's warning about it
# is overridden with this reason.
if(TARGET TQ4RCompressor_CLAP)
    set(overrides "${CMAKE_CURRENT_BINARY_DIR}/packaging/lintian/${TQ4R_PACKAGE_NAME}")
    file(WRITE "${overrides}"
         "# CPack runs ldconfig for the CLAP plug-in in /usr/lib/clap, which is a module, not a library.\n"
         "${TQ4R_PACKAGE_NAME}: maintscript-calls-ldconfig [postinst]\n"
         "${TQ4R_PACKAGE_NAME}: maintscript-calls-ldconfig [postrm]\n")
    install(FILES "${overrides}" DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
            COMPONENT ${TQ4R_SYSTEM_COMPONENT} EXCLUDE_FROM_ALL)
endif()

# The packages. The tarball holds the same files as the Debian package under a relative layout
# (bin/, lib/, share/) plus INSTALL.txt; cmake/PackagingPerGenerator.cmake adds that note.
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME ${TQ4R_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "TQ4R Audio")
set(CPACK_PACKAGE_CONTACT "TQ4R Audio <support@tq4r.audio>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tq4r.audio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(TARGET TQ4RCompressor_CLAP)
    set(tq4rPackagedFormats "LV2, VST3, CLAP")
    set(tq4rPackagedFormatsText "LV2, VST3 and CLAP")
else()
    set(tq4rPackagedFormats "LV2, VST3")
    set(tq4rPackagedFormatsText "LV2 and VST3")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "leveling compressor plug-in with transformer colour (${tq4rPackagedFormats})")
set(CPACK_PACKAGE_DESCRIPTION "TQ4R Compressor is a stereo leveling compressor with switchable input and
output transformer colour: a stereo-linked, hard-knee compressor with a ratio
from 1.1 to 8, two timing characters, a side-chain high-pass and an automatic
level, and four-times oversampled transformer models.
.
This package contains the ${tq4rPackagedFormatsText} plug-ins, the standalone
application (tq4r-compressor) and tq4r-render, which runs the plug-in over
audio files from the command line.")
set(CPACK_PACKAGE_FILE_NAME "${TQ4R_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/cpack")
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_SOURCE_DIR}/dist")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified ${TQ4R_SYSTEM_COMPONENT})
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackagingPerGenerator.cmake")

set(CPACK_DEBIAN_PACKAGE_NAME ${TQ4R_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens the X11 libraries with dlopen when a window opens, where dpkg-shlibdeps
# cannot see them; every desktop has them, so they are recommended rather than required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
