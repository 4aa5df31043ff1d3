#include "textfile/safe_overwrite.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/platform.h"

namespace textfile {
namespace {

// True when `identity` is one of the files that must be kept.
bool IsKept(const platform::FileIdentity& identity, const WritePolicy& policy) {
  return std::find(policy.kept_files.begin(), policy.kept_files.end(), identity) !=
         policy.kept_files.end();
}

// True when the open file on disk is one of the files that must be kept, or
// might be, since it cannot tell which file it is.
bool IsKeptFile(int file, const WritePolicy& policy) {
  if (policy.kept_files.empty()) return false;
  const auto identity = platform::IdentityOf(file);
  return !identity || IsKept(*identity, policy);
}

// True when `name` reaches one of the files that must be kept. Asked before
// the open, since opening a named pipe that the run reads would wait for ever.
bool IsKeptName(const std::string& name, const WritePolicy& policy) {
  if (policy.kept_files.empty()) return false;
  const auto identity = platform::IdentityOfNamedFile(name);
  return identity && IsKept(*identity, policy);
}

// Holds the end signals from the first Hold until it goes.
class EndSignalHold {
 public:
  EndSignalHold() = default;
  EndSignalHold(const EndSignalHold&) = delete;
  EndSignalHold& operator=(const EndSignalHold&) = delete;
  ~EndSignalHold() {
    if (held_) platform::ReleaseEndSignals();
  }
  void Hold() {
    if (!held_) platform::HoldEndSignals();
    held_ = true;
  }

 private:
  bool held_ = false;
};

// Cuts the open file on disk to length 0 unless it is empty already, as a
// file just created is. The size is asked after the lock, since another run
// may have written the file meanwhile. A cut that changes nothing still
// costs: on ext4 it marks the file to be flushed to disk at its close.
bool CutUnlessEmpty(int file) {
  const auto size = platform::DiskFileSize(file);
  if (size && *size == 0) return true;
  return platform::CutToEmpty(file);
}

// Makes the open file ready to take the text; false when it must not. A
// device or a pipe takes it as it is; a file on disk must not be one of the
// kept files, waits for other runs writing it to finish, and is then cut
// to length 0.
// A name the program chose itself must have given a new file on disk.
bool ReadyForText(int file, const WritePolicy& policy, EndSignalHold& hold) {
  const bool new_only = policy.creation == platform::Creation::kNewOnly;
  if (!platform::DiskFileSize(file)) return !new_only;
  if (IsKeptFile(file, policy)) return false;
  // The wait comes before the hold, so that a run waiting here can still be
  // stopped: nothing has changed yet.
  if (!new_only && !platform::LockForWriting(file)) return false;
  hold.Hold();
  return CutUnlessEmpty(file);
}

}  // namespace

int WriteTextFile(const std::string& name, WriteBlock& block,
                  const std::function<void(TextSink&)>& generate, const WritePolicy& policy) {
  // The end signals wait while a file on disk is written, and are let go
  // only after it is closed. A new file is one from its creation on, so they
  // wait from before it; an existing name is opened first, since opening a
  // pipe may wait for its reader for ever.
  EndSignalHold hold;
  if (policy.creation == platform::Creation::kNewOnly) {
    hold.Hold();
  } else if (IsKeptName(name, policy)) {
    return -1;
  }
  // The file is opened without being cut, so that a kept file can be told
  // apart first and left as it was.
  platform::File file(platform::OpenForWriting(name, policy.creation));
  if (!file.is_open()) return -1;
  bool written = ReadyForText(file.get(), policy, hold);
  // An empty text counts as a failed write, though the file stays, emptied.
  if (written) written = WriteOpenTextFile(file.get(), block, generate) == 0;
  const bool closed = file.Close();
  return written && closed ? 0 : -1;
}

int WriteTextFile(const std::string& name, const std::function<void(TextSink&)>& generate,
                  const WritePolicy& policy) {
  // Everything that needs memory comes before the open: from here on,
  // generating and writing need nothing but this block.
  WriteBlock block;
  return WriteTextFile(name, block, generate, policy);
}

int WriteTextFile(const std::string& name, const std::string& text, const WritePolicy& policy) {
  return WriteTextFile(
      name, [&text](TextSink& sink) { sink(text); }, policy);
}

}  // namespace textfile
