# The CLI test programs: each runs the built program as a child process in
# scratch folders (POSIX only; the Windows build tree runs the same programs
# against Quenvar.exe under Wine, see windows_tests.cmake).
if(NOT BUILD_TESTING OR WIN32)
  return()
endif()

# Runs the built program in scratch folders, nginx with the shipped snippet
# and tinyproxy, and gives a test a network of its own with loopback alone.
# The test HTTP client is libcurl's.
find_package(CURL REQUIRED)
add_library(quenvar_clisupport STATIC testsupport/cli_fixture.cc testsupport/run_program.cc
  testsupport/http_get.cc testsupport/loopback_ports.cc testsupport/server_process.cc
  testsupport/spawn.cc testsupport/strace_command.cc testsupport/strace_reader.cc testsupport/process_groups.cc
  testsupport/file_status.cc
  testsupport/nginx_server.cc testsupport/tinyproxy_server.cc testsupport/loopback_network.cc)
target_link_libraries(quenvar_clisupport PUBLIC quenvar_testsupport PRIVATE CURL::libcurl)
target_compile_definitions(quenvar_clisupport
  PRIVATE QUENVAR_NGINX_SNIPPET="${CMAKE_SOURCE_DIR}/examples/nginx/quenvar.conf")

quenvar_add_test_program(quenvar_cli_tests LABEL cli RUNS_PROGRAM SOURCES app/cli_test.cc)
target_compile_definitions(quenvar_cli_tests PRIVATE QUENVAR_VERSION="${PROJECT_VERSION}"
  QUENVAR_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples" QUENVAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Hostile input, hostile folders, and runs that race over one name.
quenvar_add_test_program(quenvar_fault_cli_tests LABEL cli RUNS_PROGRAM
  SOURCES app/fault_cli_test.cc)
quenvar_add_test_program(quenvar_safe_writing_cli_tests LABEL cli RUNS_PROGRAM
  SOURCES app/safe_writing_cli_test.cc)
# Runs the program under a lowered address-space limit. Labelled apart so
# that the sanitizer preset can leave it out: ASan's shadow memory needs
# terabytes of address space, and the program could not even start under
# the limit.
quenvar_add_test_program(quenvar_memory_cli_tests LABEL address-space RUNS_PROGRAM
  SOURCES app/memory_cli_test.cc)
# The cases that only a Windows program has: drive and backslash names, and
# double-byte names under code page 932. Built here and run by the Windows
# build tree, so it has no label.
quenvar_add_test_program(quenvar_windows_cli_tests RUNS_PROGRAM SOURCES app/cli_windows_test.cc)

# Real nginx with the shipped snippet, serving PAC files the program wrote,
# and the tests' HTTP client against a server of its own.
quenvar_add_test_program(quenvar_nginx_tests LABEL nginx RUNS_PROGRAM
  SOURCES testsupport/http_get_test.cc testsupport/nginx_server_test.cc)
# quenvar-publish, the built program, beside the converter whose output it
# must publish, and read from nginx while it publishes. Built here and also
# run by the Windows build tree against quenvar-publish.exe. Its tests are
# discovered here rather than by quenvar_add_test_program, since they need a
# second program named: a list would not survive discovery, so that one
# comes as an ENVIRONMENT_MODIFICATION.
quenvar_add_test_program(quenvar_publish_tests RUNS_PROGRAM
  SOURCES publish/publish_fixture.cc
          publish/publish_test.cc publish/publish_failure_test.cc publish/publish_folder_test.cc
          publish/publish_signal_test.cc publish/publish_check_test.cc publish/publish_attack_test.cc
          publish/publish_lock_test.cc publish/publish_checker_test.cc publish/publish_watch_test.cc
          publish/converter_imports_test.cc)
add_dependencies(quenvar_publish_tests quenvar-publish)
target_compile_definitions(quenvar_publish_tests PRIVATE QUENVAR_VERSION="${PROJECT_VERSION}")
gtest_discover_tests(quenvar_publish_tests NO_PRETTY_VALUES
  PROPERTIES LABELS publish ENVIRONMENT "QUENVAR_EXE=$<TARGET_FILE:Quenvar>"
  ENVIRONMENT_MODIFICATION "QUENVAR_PUBLISH_EXE=set:$<TARGET_FILE:quenvar-publish>"
  DISCOVERY_TIMEOUT 60)
