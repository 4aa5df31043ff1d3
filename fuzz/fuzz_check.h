// Property checks for the fuzz targets: a failed check names itself and
// aborts, so that libFuzzer keeps the input that broke it.
#ifndef QUENVAR_FUZZ_FUZZ_CHECK_H_
#define QUENVAR_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Aborts with `what` on standard error when `holds` is false.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

}  // namespace fuzz

#endif  // QUENVAR_FUZZ_FUZZ_CHECK_H_
