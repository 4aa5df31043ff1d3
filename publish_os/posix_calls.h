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

#include "publish_os/failure.h"

namespace publish_os {

// The system's words for `code`, as a Failure to throw at the call.
inline Failure PosixFailure(int code) { return Failure{std::strerror(code)}; }

[[noreturn]] inline void ThrowErrno() { throw PosixFailure(errno); }

#ifdef O_PATH
constexpr int kLookOnly = O_PATH;  // needs no right to read what it opens
#else
constexpr int kLookOnly = O_RDONLY;
#endif

// A descriptor that closes with it.
class Descriptor {
 public:
  explicit Descriptor(int file = -1) : file_(file) {}
  Descriptor(Descriptor&& other) noexcept : file_(other.file_) { other.file_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      file_ = other.file_;
      other.file_ = -1;
    }
    return *this;
  }
  ~Descriptor() { Reset(); }
  int get() const { return file_; }
  int Release() {
    const int file = file_;
    file_ = -1;
    return file;
  }

 private:
  void Reset() {
    if (file_ >= 0) close(file_);
    file_ = -1;
  }
  int file_;
};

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
