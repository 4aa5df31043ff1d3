# Toolchain of the package builds (the "package" preset): Debian 12's
# clang-14 and lld-14, compiling and linking against a sysroot of Debian 11
# packages (debian_sysroot.manifest), so that the programs ask for no newer
# glibc symbol than that release has. libstdc++ and libgcc come from the
# sysroot's GCC 10 and are linked into the programs (release_flags.cmake).
#
# QUENVAR_SYSROOT is where the sysroot is kept (default: the build tree's
# sysroot folder, or the environment's QUENVAR_SYSROOT); configuring makes
# it there when it is missing or was made from another manifest.
set(quenvar_sysroot_manifest ${CMAKE_CURRENT_LIST_DIR}/debian_sysroot.manifest)
if(NOT QUENVAR_SYSROOT)
  if(DEFINED ENV{QUENVAR_SYSROOT} AND NOT "$ENV{QUENVAR_SYSROOT}" STREQUAL "")
    set(QUENVAR_SYSROOT $ENV{QUENVAR_SYSROOT} CACHE PATH "The Debian sysroot of the package build")
  else()
    set(QUENVAR_SYSROOT ${CMAKE_BINARY_DIR}/sysroot CACHE PATH "The Debian sysroot of the package build")
  endif()
endif()

# The checks that CMake compiles in projects of their own read this file
# again, with the sysroot already made.
get_property(quenvar_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT quenvar_in_try_compile)
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../tools/debian_sysroot.sh ${quenvar_sysroot_manifest} ${QUENVAR_SYSROOT}
    RESULT_VARIABLE quenvar_sysroot_status)
  if(NOT quenvar_sysroot_status EQUAL 0)
    message(FATAL_ERROR "Could not make the sysroot ${QUENVAR_SYSROOT} (status ${quenvar_sysroot_status})")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quenvar_sysroot_manifest})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENVAR_SYSROOT)

find_program(QUENVAR_CLANG clang++-14 REQUIRED)
find_program(QUENVAR_LLD ld.lld-14 REQUIRED)
set(CMAKE_CXX_COMPILER ${QUENVAR_CLANG})
set(CMAKE_CXX_COMPILER_TARGET x86_64-linux-gnu)
set(CMAKE_SYSROOT ${QUENVAR_SYSROOT})
set(CMAKE_CXX_COMPILER_EXTERNAL_TOOLCHAIN ${QUENVAR_SYSROOT}/usr)
# The sysroot's own path stays out of the debug information, so that where
# it is kept changes no byte of the programs.
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${QUENVAR_SYSROOT}=/sysroot")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${QUENVAR_LLD}")
# Binutils' archiver and strip (clang-14 depends on binutils), not LLVM's
# where llvm-14 happens to be installed, so that every machine makes the same
# package bytes. rpmbuild strips the .rpm's copies again with the same strip
# and takes out their .comment section.
find_program(QUENVAR_BINUTILS_AR ar REQUIRED)
find_program(QUENVAR_BINUTILS_RANLIB ranlib REQUIRED)
find_program(QUENVAR_BINUTILS_STRIP strip REQUIRED)
set(CMAKE_AR ${QUENVAR_BINUTILS_AR})
set(CMAKE_RANLIB ${QUENVAR_BINUTILS_RANLIB})
set(CMAKE_STRIP ${QUENVAR_BINUTILS_STRIP})

# Libraries and headers come from the sysroot alone; programs run at build
# time (none now) would come from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
