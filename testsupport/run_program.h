// Runs a program as a child process in a given folder and collects what it
// prints, bounded in time, through testsupport/spawn.h. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_RUN_PROGRAM_H_
#define QUENVAR_TESTSUPPORT_RUN_PROGRAM_H_

#include <string>
#include <vector>

#include "testsupport/spawn.h"  // ChildLimits

namespace testsupport {

struct ProgramResult {
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  int exit_status = -1;    // the exit status, or -1 when it did not exit normally
  int end_signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;  // killed after the time bound
};

// The full name of the executable `program` in the first folder of PATH
// that holds one, passing over empty entries, or the empty text.
std::string FindOnPath(const std::string& program);

// Runs `words` (program first, looked up on PATH when it has no slash) in
// `folder` with standard input closed, killing it after `seconds`.
ProgramResult RunProgram(const std::vector<std::string>& words, const std::string& folder,
                         int seconds = 30, const ChildLimits& limits = {});

// `words` to be run as user and group 65534 through setpriv when the tests
// run as root, who passes every permission check, in no other group but
// `groups`; `words` as they are else.
std::vector<std::string> AsUnprivilegedUser(const std::vector<std::string>& words,
                                            const std::vector<unsigned>& groups = {});

// Like RunProgram, but the program leads a process group of its own, and all
// that is left in the group when the program ends (or is killed after
// `seconds`) is killed too, so no helper process it started outlives the run.
ProgramResult RunProgramGroup(const std::vector<std::string>& words, const std::string& folder,
                              int seconds);

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_RUN_PROGRAM_H_
