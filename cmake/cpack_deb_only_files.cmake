# Run by cpack after the install into its staging folder, before it packs
# that: adds the files that belong in the .deb alone, lintian's overrides.
# A source install and the .rpm have no use for them.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# Copied, not installed: file(INSTALL) would put DESTDIR, the staging folder
# itself, in front once more.
# The folders and the file get modes of their own, not ones that the umask
# leaves.
set(lintian ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian)
file(MAKE_DIRECTORY ${lintian}/overrides)
file(CHMOD ${lintian} ${lintian}/overrides PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY_FILE ${CPACK_QUENVAR_SOURCE_DIR}/packaging/lintian-overrides ${lintian}/overrides/quenvar)
file(CHMOD ${lintian}/overrides/quenvar PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
