// The one way the test support starts a program as a child process, waits
// for it and ends it. RunProgram and ServerProcess are both built on it.
// POSIX only.
#ifndef QUENVAR_TESTSUPPORT_SPAWN_H_
#define QUENVAR_TESTSUPPORT_SPAWN_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Limits set in the child before it starts the program; 0 means none.
struct ChildLimits {
  std::uint64_t address_space_bytes = 0;  // RLIMIT_AS
  std::uint64_t file_size_bytes = 0;      // RLIMIT_FSIZE
  // Standard output is a pipe whose reading end is closed before the start,
  // as when the program's output is piped into a command that has ended.
  bool output_unread = false;
};

// How a child is started. Standard input is always /dev/null.
struct SpawnOptions {
  std::string folder;  // where it runs; empty for the test's own folder
  // When not empty, standard output and error are appended to this file;
  // when empty, each goes to a pipe that the caller reads.
  std::string output_file;
  bool own_group = false;  // it leads a new process group
  ChildLimits limits;
  // Above 0, SIGALRM (at its default, so ending the child) comes after that
  // many seconds, whatever the test process does meanwhile.
  int lifetime_seconds = 0;
  // The child is killed when the test process ends, however it ends.
  bool dies_with_parent = false;
  // Tried when a bare program name is not found on PATH, such as
  // "/usr/sbin", which is on root's PATH but often not on other users'.
  std::string fallback_folder;
};

// A started child: its process id, and the reading ends of its output and
// error pipes (-1 when it has none, or when unread).
struct Child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// The exit status of a child whose program could not be started at all.
constexpr int kNotStarted = 127;

// Starts `words` (program first, looked up on PATH when it has no slash)
// under `options`. pid is -1 when no process could be made.
Child Spawn(const std::vector<std::string>& words, const SpawnOptions& options);

// Appends what the child writes to its pipes to `out` and `err` until both
// close; closes them. False when `deadline` passed first (the pipes are
// closed all the same).
bool CollectOutput(Child& child, std::string& out, std::string& err,
                   std::chrono::steady_clock::time_point deadline);

// Calls `done` at once and then every `step` until it gives true (then
// true) or `deadline` passes (then false).
bool PollUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done,
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

// How a child ended.
struct ChildEnd {
  int exit_status = -1;  // or -1 when it did not exit normally
  int end_signal = 0;    // the signal that ended it, or 0
};

// Sends `stop_signal` (unless 0) to the child, waits until `deadline` for it
// to end, then kills it, and, when it leads a group of its own, all that is
// left of that group; reaps it and says how it ended.
ChildEnd EndChild(pid_t pid, bool own_group, int stop_signal,
                  std::chrono::steady_clock::time_point deadline);

// The child's end when it has ended (and it is reaped then); nothing else
// is changed while it runs.
bool ChildEnded(pid_t pid, ChildEnd& end);

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_SPAWN_H_
