# quenvar_add_test_program(TARGET SOURCES source... [LIBRARIES library...]
#                          [LABEL label] [RUNS_PROGRAM])
# Builds a GoogleTest program from the sources, linked with the libraries and
# gtest_main. With LABEL, its tests are found by test discovery and carry that
# ctest label (one label: a list would not survive discovery); a program
# without one is run by add_test where it is used. RUNS_PROGRAM links the
# support for running the built program, builds Quenvar first and names it
# to the tests in QUENVAR_EXE.
function(quenvar_add_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUNS_PROGRAM" "LABEL" "SOURCES;LIBRARIES")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  set(environment "")
  if(arg_RUNS_PROGRAM)
    target_link_libraries(${target} PRIVATE quenvar_clisupport)
    add_dependencies(${target} Quenvar)
    set(environment ENVIRONMENT "QUENVAR_EXE=$<TARGET_FILE:Quenvar>")
  endif()
  if(arg_LABEL)
    # Case names come from the tables' name fields, not from printed values.
    gtest_discover_tests(${target} NO_PRETTY_VALUES
      PROPERTIES LABELS ${arg_LABEL} ${environment} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
