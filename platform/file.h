// The one owner of an open file descriptor, for both programs: it closes
// the file when it goes, and can be moved, so that a function may make a
// file and hand it on.
#ifndef QUENVAR_PLATFORM_FILE_H_
#define QUENVAR_PLATFORM_FILE_H_

#include "platform/platform.h"

namespace platform {

class File {
 public:
  File() = default;
  explicit File(int file) : file_(file) {}
  File(File&& other) noexcept : file_(other.Release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      file_ = other.Release();
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool is_open() const { return file_ >= 0; }
  int get() const { return file_; }

  // Gives the descriptor up without closing it; the caller owns it then.
  int Release() {
    const int file = file_;
    file_ = -1;
    return file;
  }

  // Closes the file, if open; false when the close reported an error, which
  // may be the first news of a write that did not reach the disk.
  bool Close() {
    const int file = Release();
    return file < 0 || CloseFile(file);
  }

 private:
  int file_ = -1;
};

}  // namespace platform

#endif  // QUENVAR_PLATFORM_FILE_H_
