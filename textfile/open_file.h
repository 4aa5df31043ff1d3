// Ownership of an open file for the readers and writers of this folder.
#ifndef QUENVAR_TEXTFILE_OPEN_FILE_H_
#define QUENVAR_TEXTFILE_OPEN_FILE_H_

#include "platform/platform.h"

namespace textfile {

// Owns an open file: closes it when it goes, unless Close was called.
class OpenFile {
 public:
  explicit OpenFile(int file) : file_(file) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (file_ >= 0) platform::CloseFile(file_);
  }

  bool is_open() const { return file_ >= 0; }
  int get() const { return file_; }

  // Closes the file, if open; false when the close reported an error.
  bool Close() {
    const int file = file_;
    file_ = -1;
    return file < 0 || platform::CloseFile(file);
  }

 private:
  int file_;
};

}  // namespace textfile

#endif  // QUENVAR_TEXTFILE_OPEN_FILE_H_
