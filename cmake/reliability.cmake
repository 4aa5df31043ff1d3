# Checks that Quenvar keeps working under bad input and long lists: libFuzzer
# targets (QUENVAR_FUZZ) and benchmarks (QUENVAR_BENCH).
option(QUENVAR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(QUENVAR_BENCH "Build the stage benchmarks (needs Google Benchmark)" OFF)

if(QUENVAR_FUZZ)
  add_subdirectory(fuzz)
endif()

if(QUENVAR_BENCH)
  add_subdirectory(bench)
endif()
