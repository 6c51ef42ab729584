# Run by CPack before it builds the .deb: adds the files that belong to the Debian package
# only, not to `cmake --install` (a lintian override means nothing under /usr/local).
set(overrides "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/../packaging/lintian-overrides" "${overrides}/kerbelstatter")
