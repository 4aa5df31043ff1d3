#include "testsupport/strace_reader.h"

#include <sstream>

namespace testsupport {

std::vector<TracedCall> ReadTrace(const std::string& text) {
  std::vector<TracedCall> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    TracedCall call;
    const std::size_t digits = line.find_first_not_of("0123456789");
    if (digits != 0 && digits != std::string::npos && line[digits] == ' ') {
      // strace pads the pid to a width of its own.
      call.pid = line.substr(0, digits);
      line.erase(0, line.find_first_not_of(' ', digits));
    }
    // strace pads short calls with spaces before " = ".
    const std::size_t open = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    const std::size_t close = line.rfind(')', equals);
    if (open == std::string::npos || equals == std::string::npos || close == std::string::npos ||
        close < open) {
      continue;
    }
    call.call = line.substr(0, open);
    call.arguments = line.substr(open + 1, close - open - 1);
    call.result = line.substr(equals + 3);
    calls.push_back(call);
  }
  return calls;
}

std::string FirstArgument(const TracedCall& call) {
  return call.arguments.substr(0, call.arguments.find(','));
}

std::string FirstQuoted(const TracedCall& call) {
  const std::size_t start = call.arguments.find('"');
  if (start == std::string::npos) return "";
  return call.arguments.substr(start + 1, call.arguments.find('"', start + 1) - start - 1);
}

bool IsOpen(const TracedCall& call) { return call.call == "openat" || call.call == "open"; }

int LastUseOfFd(const std::vector<TracedCall>& calls, int before, const std::string& pid,
                const std::string& fd) {
  for (int i = before - 1; i >= 0; --i) {
    const TracedCall& c = calls[i];
    if (c.pid != pid) continue;
    if (IsOpen(c) && c.result.compare(0, fd.size() + 1, fd + " ") == 0) return i;
    if (IsOpen(c) && c.result == fd) return i;
    if (c.call == "close" && FirstArgument(c) == fd) return i;
  }
  return -1;
}

int SyncOf(const std::vector<TracedCall>& calls, int from, int to, const std::string& pid,
           const std::string& fd) {
  for (int i = from; i < to && i < static_cast<int>(calls.size()); ++i) {
    const TracedCall& c = calls[i];
    if (c.pid != pid || FirstArgument(c) != fd) continue;
    if (c.call == "close") return -1;
    if ((c.call == "fsync" || c.call == "fdatasync") && c.result == "0") return i;
  }
  return -1;
}

}  // namespace testsupport
