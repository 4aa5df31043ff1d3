# Settings for the Windows program cross-built on Linux (the "windows"
# preset): Wine runs what was built, through the script wine-run of the build
# tree, and GoogleTest is compiled from Debian's source package with the
# cross compiler.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

find_program(QUENVAR_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
find_program(QUENVAR_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine REQUIRED)
set(QUENVAR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The Japanese locale Wine needs for code page 932, compiled into the build
# tree so that the system's locales stay as they are.
set(QUENVAR_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
set(QUENVAR_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_run.sh.in ${QUENVAR_WINE_RUN}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE
  @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENVAR_WINE_RUN})

set(QUENVAR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to cross-build")
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  set(BUILD_GMOCK OFF CACHE BOOL "")
  set(INSTALL_GTEST OFF CACHE BOOL "")
  add_subdirectory(${QUENVAR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
