# Linux release and package builds (Release, RelWithDebInfo): the hardening
# flags that Debian's dpkg-buildflags gives, for every target made after this
# file is included, and QUENVAR_STATIC_RUNTIME, the link options that put
# libstdc++ and libgcc into the program, so that starting it loads only libc.
# QUENVAR_RELEASE_BUILD tells which builds these are. Debug builds (the
# sanitizer and fuzz presets) and Windows keep their own flags.
set(QUENVAR_STATIC_RUNTIME "")
set(QUENVAR_RELEASE_BUILD OFF)
if(WIN32 OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# RelWithDebInfo already optimises with -O2; the fortified functions need it.
add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
set(QUENVAR_STATIC_RUNTIME -static-libstdc++ -static-libgcc)
set(QUENVAR_RELEASE_BUILD ON)
