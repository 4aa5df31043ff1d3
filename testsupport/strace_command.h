// The command that runs a program under strace, which writes its calls in
// the form that strace_reader.h reads.
#ifndef QUENVAR_TESTSUPPORT_STRACE_COMMAND_H_
#define QUENVAR_TESTSUPPORT_STRACE_COMMAND_H_

#include <string>
#include <vector>

namespace testsupport {

// The words that run `command` under strace, following its children (-f)
// and writing to `trace_file` the calls that `expressions` choose, each an
// argument of -e ("trace=fsync", "inject=rename:delay_enter=1000"). The
// leak check of a sanitized build cannot work under a tracer, so it is off.
std::vector<std::string> UnderStrace(const std::string& trace_file,
                                     const std::vector<std::string>& expressions,
                                     const std::vector<std::string>& command);

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_STRACE_COMMAND_H_
