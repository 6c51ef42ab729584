# Run by CPack before it builds a package, on the tree it is about to pack.

# The .deb only, not `cmake --install`: the lintian override (it means nothing under
# /usr/local).
if(CPACK_GENERATOR STREQUAL "DEB")
    set(overrides "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
    file(MAKE_DIRECTORY "${overrides}")
    file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/../packaging/lintian-overrides"
         "${overrides}/kerbelstatter")
    file(CHMOD "${overrides}/kerbelstatter" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
         WORLD_READ)
endif()

# Every directory 0755, whatever the builder's umask (mkdir applies it to the directories that
# the installation makes), so that every build gives the same package. The files have their
# modes from install() already.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
