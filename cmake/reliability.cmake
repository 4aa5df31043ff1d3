# Checks that Quenvar keeps working under faults, bad input and long lists:
# fault-injection CLI tests, libFuzzer targets (QUENVAR_FUZZ) and benchmarks
# (QUENVAR_BENCH).
option(QUENVAR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(QUENVAR_BENCH "Build the stage benchmarks (needs Google Benchmark)" OFF)

if(BUILD_TESTING AND NOT WIN32)
  # A CLI test program from one source, its tests labelled `label`.
  function(quenvar_add_cli_test_program target source label)
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE quenvar_clisupport GTest::gtest_main)
    add_dependencies(${target} Quenvar)
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${label} ENVIRONMENT "QUENVAR_EXE=$<TARGET_FILE:Quenvar>"
      DISCOVERY_TIMEOUT 60)
  endfunction()

  quenvar_add_cli_test_program(quenvar_fault_cli_tests app/fault_cli_test.cc cli)
  quenvar_add_cli_test_program(quenvar_safe_writing_cli_tests app/safe_writing_cli_test.cc cli)
  # Runs the program under a lowered address-space limit. Labelled apart (one
  # label: a list would not survive test discovery) so that the sanitizer
  # preset can leave it out: ASan's shadow memory needs terabytes of address
  # space, and the program could not even start under the limit.
  quenvar_add_cli_test_program(quenvar_memory_cli_tests app/memory_cli_test.cc address-space)
endif()

if(QUENVAR_FUZZ)
  add_subdirectory(fuzz)
endif()

if(QUENVAR_BENCH)
  add_subdirectory(bench)
endif()
