// Reads what strace writes with -o: one traced call a line, in order, with
// the pid of the process that made it when -f traced its children too.
#ifndef QUENVAR_TESTSUPPORT_STRACE_READER_H_
#define QUENVAR_TESTSUPPORT_STRACE_READER_H_

#include <string>
#include <vector>

namespace testsupport {

// One line of strace's output: "[pid ]call(arguments) = result".
struct TracedCall {
  std::string pid;
  std::string call;
  std::string arguments;
  std::string result;
};

// The calls of strace's output `text`; lines that hold no whole call (a
// signal, an exit, a call not yet returned) are left out.
std::vector<TracedCall> ReadTrace(const std::string& text);

// The first argument of a traced call ("3" of "fsync(3)").
std::string FirstArgument(const TracedCall& call);

// The first quoted name among a traced call's arguments.
std::string FirstQuoted(const TracedCall& call);

// True for an open or openat.
bool IsOpen(const TracedCall& call);

// The index of the last call before `before` that opened or closed `fd` in
// process `pid`, or -1.
int LastUseOfFd(const std::vector<TracedCall>& calls, int before, const std::string& pid,
                const std::string& fd);

// An fsync or fdatasync of `fd` in process `pid` among calls [from, to),
// with no close of it before; -1 when there is none.
int SyncOf(const std::vector<TracedCall>& calls, int from, int to, const std::string& pid,
           const std::string& fd);

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_STRACE_READER_H_
