# Read by CPack once per generator: only the tarball carries the install note (the Debian package
# is installed by apt, which needs none).
if(CPACK_GENERATOR STREQUAL "TGZ")
    list(APPEND CPACK_COMPONENTS_ALL tq4r_archive_note)
endif()
