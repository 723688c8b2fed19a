# Removes what the last `cmake --install` of a build folder put in place, as listed in its
# install_manifest.txt (run by the `uninstall` target: cmake -DTQ4R_MANIFEST=<file> -P Uninstall.cmake).
#
# The manifest lists files only. A plug-in bundle and the package's documentation folder are
# folders of the install's own making, so they and the folders inside them go too once they are
# empty; any other folder (~/.vst3, share/man/man1, ...) may hold other programs' files and is left
# in place.

if(NOT EXISTS "${TQ4R_MANIFEST}")
    message(FATAL_ERROR "Nothing to uninstall: ${TQ4R_MANIFEST} does not exist (it is written by `cmake --install`)")
endif()

file(STRINGS "${TQ4R_MANIFEST}" installedFiles)
set(bundles)
set(removed 0)

foreach(installed IN LISTS installedFiles)
    if(EXISTS "${installed}" OR IS_SYMLINK "${installed}")
        message(STATUS "Removing: ${installed}")
        file(REMOVE "${installed}")
        math(EXPR removed "${removed} + 1")
    else()
        message(STATUS "Already gone: ${installed}")
    endif()

    if(installed MATCHES "^(.*/[^/]+\\.(vst3|lv2|clap))/")
        list(APPEND bundles "${CMAKE_MATCH_1}")
    elseif(installed MATCHES "^(.*/doc/tq4r-compressor)/")
        list(APPEND bundles "${CMAKE_MATCH_1}")
    endif()
endforeach()

# Each such folder and the folders inside it, deepest first, while they are empty.
list(REMOVE_DUPLICATES bundles)
foreach(bundle IN LISTS bundles)
    file(GLOB_RECURSE folders LIST_DIRECTORIES true "${bundle}/*")
    list(SORT folders ORDER DESCENDING) # a folder sorts after its parent
    foreach(folder IN LISTS folders ITEMS "${bundle}")
        if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
            file(GLOB left "${folder}/*" "${folder}/.*")
            if(NOT left)
                file(REMOVE_RECURSE "${folder}") # empty, as just checked
            endif()
        endif()
    endforeach()
    if(EXISTS "${bundle}")
        message(STATUS "Left in place, not empty: ${bundle}")
    else()
        message(STATUS "Removed the folder ${bundle}")
    endif()
endforeach()

message(STATUS "Uninstalled ${removed} files listed in ${TQ4R_MANIFEST}")
