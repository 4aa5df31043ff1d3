# Tests of the Windows program, run under Wine from the cross build tree
# (label "windows"). The CLI tests are the Linux-built test programs of the
# default build tree, run against Quenvar.exe.
if(NOT BUILD_TESTING)
  return()
endif()

if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set_property(DIRECTORY PROPERTY LABELS windows)

# A Wine prefix made once, before anything runs under Wine, so that Wine's
# first-start messages never reach a test; and the Japanese locale.
find_program(QUENVAR_LOCALEDEF localedef REQUIRED)
set(wine_ready ${CMAKE_BINARY_DIR}/wineprefix.ready)
add_custom_command(
  OUTPUT ${wine_ready}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENVAR_LOCALE_DIR}
  COMMAND ${QUENVAR_LOCALEDEF} -i ja_JP -f UTF-8 ${QUENVAR_LOCALE_DIR}/ja_JP.UTF-8
  COMMAND env WINEPREFIX=${QUENVAR_WINE_PREFIX} WINEDEBUG=-all ${QUENVAR_WINE64} wineboot -i
  COMMAND env WINEPREFIX=${QUENVAR_WINE_PREFIX} ${QUENVAR_WINESERVER} -w
  COMMAND ${CMAKE_COMMAND} -E touch ${wine_ready}
  COMMENT "Preparing the Wine prefix and the ja_JP.UTF-8 locale"
  VERBATIM)
add_custom_target(quenvar_wine_prefix ALL DEPENDS ${wine_ready})
add_dependencies(quenvar_unit_tests quenvar_wine_prefix)

# What the program's platform layer gets from Windows itself.
quenvar_add_test_program(quenvar_windows_platform_tests SOURCES platform/platform_windows_test.cc
  LIBRARIES quenvar_core quenvar_testsupport)
add_dependencies(quenvar_windows_platform_tests quenvar_wine_prefix)
add_test(NAME windows.platform.single_byte
  COMMAND quenvar_windows_platform_tests --gtest_filter=-CodePage932*)
add_test(NAME windows.platform.code_page_932
  COMMAND quenvar_windows_platform_tests --gtest_filter=CodePage932*)
set_tests_properties(windows.platform.single_byte PROPERTIES ENVIRONMENT LC_ALL=C)
set_tests_properties(windows.platform.code_page_932 PROPERTIES ENVIRONMENT LC_ALL=ja_JP.UTF-8)

set(QUENVAR_HOST_TESTS_DIR ${CMAKE_SOURCE_DIR}/build/default
  CACHE PATH "Build tree of the Linux build, which holds the CLI test programs")
set(cli_environment
  QUENVAR_EXE=$<TARGET_FILE:Quenvar> QUENVAR_LAUNCHER=${QUENVAR_WINE_RUN}
  QUENVAR_PROGRAM_OS=windows)
add_test(NAME windows.cli COMMAND ${QUENVAR_HOST_TESTS_DIR}/quenvar_cli_tests)
set_tests_properties(windows.cli PROPERTIES ENVIRONMENT "${cli_environment};LC_ALL=C")
add_test(NAME windows.cli.names
  COMMAND ${QUENVAR_HOST_TESTS_DIR}/quenvar_windows_cli_tests --gtest_filter=-CodePage932*)
set_tests_properties(windows.cli.names PROPERTIES ENVIRONMENT "${cli_environment};LC_ALL=C")
add_test(NAME windows.cli.code_page_932
  COMMAND ${QUENVAR_HOST_TESTS_DIR}/quenvar_windows_cli_tests --gtest_filter=CodePage932*)
set_tests_properties(windows.cli.code_page_932
  PROPERTIES ENVIRONMENT "${cli_environment};LC_ALL=ja_JP.UTF-8")

# quenvar-publish.exe under Wine, by the Linux-built publish tests, which
# leave out what only a POSIX system has. No pactester runs under Wine: a
# stand-in named pactester.exe, in a folder of its own, answers as a test
# tells it, for the check's own tests.
add_executable(quenvar_checker_stand_in testsupport/checker_stand_in.cc)
set_target_properties(quenvar_checker_stand_in PROPERTIES OUTPUT_NAME pactester
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand-in)
add_test(NAME windows.publish COMMAND ${QUENVAR_HOST_TESTS_DIR}/quenvar_publish_tests)
set_tests_properties(windows.publish PROPERTIES ENVIRONMENT
  "${cli_environment};QUENVAR_PUBLISH_EXE=$<TARGET_FILE:quenvar-publish>;LC_ALL=C;QUENVAR_STAND_IN_FOLDER=$<TARGET_FILE_DIR:quenvar_checker_stand_in>")

# WinHTTP as a PAC client: the probe asks WinHttpGetProxyForUrl under a PAC
# file served from 127.0.0.1; the Linux-built client tests convert the lists
# with Quenvar.exe, serve the PAC files and run the probe under Wine.
add_executable(quenvar_winhttp_probe clienttests/winhttp_probe.cc)
target_link_libraries(quenvar_winhttp_probe PRIVATE winhttp)
add_dependencies(quenvar_winhttp_probe quenvar_wine_prefix)
add_test(NAME windows.clients.winhttp COMMAND ${QUENVAR_HOST_TESTS_DIR}/clienttests/quenvar_winhttp_tests)
set_tests_properties(windows.clients.winhttp PROPERTIES
  LABELS clients
  ENVIRONMENT "${cli_environment};LC_ALL=C;QUENVAR_WINHTTP_PROBE=$<TARGET_FILE:quenvar_winhttp_probe>")

# WinHTTP's column of the client table: the same candidate answers and
# common-file constructs as the Linux families read, through the probe.
add_test(NAME windows.clients.table.winhttp
  COMMAND ${QUENVAR_HOST_TESTS_DIR}/clienttests/quenvar_client_table_tests
          --gtest_filter=ClientTable.WinHttp:ClientTableCheck.*)
set_tests_properties(windows.clients.table.winhttp PROPERTIES
  LABELS clients
  ENVIRONMENT "${cli_environment};LC_ALL=C;QUENVAR_WINHTTP_PROBE=$<TARGET_FILE:quenvar_winhttp_probe>")
