# Every build of one source tree makes the same bytes, whatever folder it is
# in, whenever it runs and under whatever umask, and so do the packages that
# cpack makes from it. Included before the first target, so that the flags
# reach all of them.

# Source and build folders leave no trace in debug information or __FILE__;
# the GNU build ID, a hash of the linked contents, then depends on the
# contents alone. The build folder comes last: GCC tries the last map first,
# which matters when the build folder sits inside the source folder.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()

# A PE file records its link time unless told not to. (Stripping the copy
# that cpack packs writes SOURCE_DATE_EPOCH there.)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

# The folders that installing creates, as the files in them, get modes of
# their own, not ones that the umask leaves.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# At cpack time: SOURCE_DATE_EPOCH from the source (see the file), which
# CPack gives as the time of every archive member; a zip rewritten with its
# members in a fixed order and without owners; and the .deb's outer members
# given one mode whatever the umask.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_source_date.cmake)
set(CPACK_QUENVAR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_fixed_zip.cmake
                             ${CMAKE_CURRENT_LIST_DIR}/cpack_fixed_deb.cmake)
