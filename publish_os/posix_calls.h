// Helpers that every POSIX unit of the publisher's system layer shares: the
// system's words for a failed call, an owned descriptor, and a retried open.
#ifndef QUENVAR_PUBLISH_OS_POSIX_CALLS_H_
#define QUENVAR_PUBLISH_OS_POSIX_CALLS_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/platform.h"
#include "publish_os/failure.h"

namespace publish_os {

// The system's words for `code`, as a Failure to throw at the call.
inline Failure PosixFailure(int code) { return Failure{platform::ErrorWords(code)}; }

[[noreturn]] inline void ThrowErrno() { throw PosixFailure(errno); }

#ifdef O_PATH
constexpr int kLookOnly = O_PATH;  // needs no right to read what it opens
#else
constexpr int kLookOnly = O_RDONLY;
#endif

inline int OpenAtRetried(int folder, const char* name, int flags, mode_t mode = 0) {
  int file;
  do {
    file = openat(folder, name, flags, mode);
  } while (file < 0 && errno == EINTR);
  return file;
}

inline std::string Joined(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_POSIX_CALLS_H_
