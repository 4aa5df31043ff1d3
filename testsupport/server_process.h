// Starting and stopping a test server (nginx, tinyproxy) as a child process
// that runs in the foreground, in a process group of its own. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_SERVER_PROCESS_H_
#define QUENVAR_TESTSUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// Exit status of a server that could not be started at all, for instance
// because it is not installed.
inline constexpr int kServerNotStarted = 127;

// Starts `words` (a program name looked up on PATH, then in /usr/sbin, and
// its words) with standard input from /dev/null and standard output and
// error appended to the file `output`. The server leads a process group of
// its own and is killed when the test process ends, however it ends; with
// `lifetime_seconds` above 0 it is also ended by SIGALRM after that long
// (for servers that leave that signal at its default: tinyproxy does,
// nginx does not, so nginx is bounded by the test process alone). Returns its process
// id, or -1 when no process could be made.
pid_t StartServerProcess(const std::vector<std::string>& words, const std::string& output,
                         int lifetime_seconds = 0);

// Sends `stop_signal` to the server `pid`, waits at most `bound` for it to
// end, then kills what is left of its process group and reaps it.
void StopServerProcess(pid_t pid, int stop_signal, std::chrono::milliseconds bound);

// The exit status of `pid` when it has ended (and reaps it), or -1 while it
// runs; a server killed by a signal gives 128 plus the signal's number.
int EndedServerStatus(pid_t pid);

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_SERVER_PROCESS_H_
