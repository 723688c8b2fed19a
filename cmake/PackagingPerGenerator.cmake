# Read by CPack once per generator: only the tarball carries the install note (the Debian package
# is installed by apt, which needs none), and no package is made without every manual page.
if(CPACK_TQ4R_MISSING_MANUAL_PAGE)
    message(FATAL_ERROR "${CPACK_TQ4R_MISSING_MANUAL_PAGE}")
endif()

if(CPACK_GENERATOR STREQUAL "TGZ")
    list(APPEND CPACK_COMPONENTS_ALL tq4r_archive_note)
endif()
