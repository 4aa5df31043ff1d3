// The processes of a process group, read from /proc: what a test needs to
// tell that a program's helpers ended with it. Linux only.
#ifndef QUENVAR_TESTSUPPORT_PROCESS_GROUPS_H_
#define QUENVAR_TESTSUPPORT_PROCESS_GROUPS_H_

#include <sys/types.h>

#include <vector>

namespace testsupport {

// The processes of group `group` that have not ended (zombies left out).
std::vector<pid_t> LiveMembers(pid_t group);

// Waits up to 5 s for every process of `group` to end; true when they did.
bool GroupEnds(pid_t group);

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_PROCESS_GROUPS_H_
