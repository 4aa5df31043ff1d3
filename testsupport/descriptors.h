// The descriptors a test process has open: what a test compares before and
// after a call, to find one the call left open or closed that was not its
// own. POSIX systems with /dev/fd (Linux, the BSDs, macOS).
#ifndef QUENVAR_TESTSUPPORT_DESCRIPTORS_H_
#define QUENVAR_TESTSUPPORT_DESCRIPTORS_H_

#include <set>

namespace testsupport {

// The numbers of the descriptors open in this process, without the one
// that reading them takes.
std::set<int> OpenDescriptors();

// True when `descriptor` is open in this process.
bool IsOpen(int descriptor);

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_DESCRIPTORS_H_
