# Checks that Quenvar keeps working under faults, bad input and long lists:
# fault-injection CLI tests, libFuzzer targets (QUENVAR_FUZZ) and benchmarks
# (QUENVAR_BENCH).
option(QUENVAR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(QUENVAR_BENCH "Build the stage benchmarks (needs Google Benchmark)" OFF)

if(BUILD_TESTING AND NOT WIN32)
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
endif()

if(QUENVAR_FUZZ)
  add_subdirectory(fuzz)
endif()

if(QUENVAR_BENCH)
  add_subdirectory(bench)
endif()
