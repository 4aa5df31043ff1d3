#include "textfile/text_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/platform.h"
#include "textfile/decode.h"

namespace textfile {
namespace {

constexpr std::size_t kReadBlockBytes = 1 << 16;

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

  // Closes the file; false when the close reported an error.
  bool Close() {
    const int file = file_;
    file_ = -1;
    return platform::CloseFile(file);
  }

 private:
  int file_;
};

// The size is only a hint: the text may end long before it, at a Ctrl-Z, so
// room that cannot be had is simply not reserved.
void ReserveFor(std::string& text, std::uint64_t file_size) {
  if (file_size > text.max_size() - text.size()) return;
  try {
    text.reserve(text.size() + static_cast<std::size_t>(file_size));
  } catch (const std::bad_alloc&) {
    return;
  }
  platform::AdviseBulkFill(text.data() + text.size(), text.capacity() - text.size());
}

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

// Makes the open file ready to take the text; false when it must not. A
// device or a pipe takes it as it is; a file on disk must not be one of the
// kept files, waits for other runs writing it to finish, and is then cut.
// A name the program chose itself must have given a new file on disk.
bool ReadyForText(int file, const WritePolicy& policy, EndSignalHold& hold) {
  const bool new_only = policy.creation == platform::Creation::kNewOnly;
  if (!platform::DiskFileSize(file)) return !new_only;
  if (IsKeptFile(file, policy)) return false;
  // The wait comes before the hold, so that a run waiting here can still be
  // stopped: nothing has changed yet.
  if (!new_only && !platform::LockForWriting(file)) return false;
  hold.Hold();
  return platform::CutToEmpty(file);
}

}  // namespace

int ReadTextFile(const std::string& name, std::string& text,
                 std::optional<platform::FileIdentity>* identity) {
  OpenFile file(platform::OpenForReading(name));
  if (!file.is_open()) {
    text += "Can't open file " + name + " for reading.\n";
    return -1;
  }
  if (identity != nullptr) *identity = platform::IdentityOf(file.get());
  return ReadOpenTextFile(file.get(), name, text);
}

int ReadOpenTextFile(int file, const std::string& name, std::string& text) {
  const std::size_t earlier = text.size();
  std::unique_ptr<char[]> block(new (std::nothrow) char[kReadBlockBytes]);
  if (block == nullptr) {
    text += "Can't allocate memory!\n";
    return -1;
  }
  try {
    if (auto size = platform::DiskFileSize(file)) ReserveFor(text, *size);
    DecodeState state;
    for (;;) {
      std::size_t got = 0;
      if (!platform::ReadSome(file, block.get(), kReadBlockBytes, got)) break;
      if (got == 0 || !DecodeFileBytes(state, block.get(), got, text)) return 0;
    }
  } catch (const std::bad_alloc&) {
    text.resize(earlier);
    throw;
  }
  // Ending here as if the file had ended would lose the rest silently.
  text.resize(earlier);
  text += "Can't read file " + name + ".\n";
  return -1;
}

void TextSink::AppendLong(std::string_view piece) {
  const void* nul = std::memchr(piece.data(), '\0', piece.size());
  if (nul != nullptr) piece = piece.substr(0, static_cast<const char*>(nul) - piece.data());
  while (!piece.empty()) {
    const std::size_t lf = piece.find('\n');
    Put(piece.data(), lf == std::string_view::npos ? piece.size() : lf);
    if (lf == std::string_view::npos) break;
    Put("\r\n", 2);
    piece.remove_prefix(lf + 1);
  }
  if (nul != nullptr && state_ == State::kTaking) state_ = State::kEnded;
}

void TextSink::Put(const char* data, std::size_t size) {
  while (size > 0 && state_ != State::kFailed) {
    const std::size_t step = std::min(size, kBlockBytes - fill_);
    std::memcpy(block_ + fill_, data, step);
    fill_ += step;
    data += step;
    size -= step;
    if (fill_ == kBlockBytes) WriteBlock();
  }
}

void TextSink::WriteBlock() {
  if (!platform::WriteAll(file_, block_, fill_)) state_ = State::kFailed;
  wrote_block_ = true;
  fill_ = 0;
}

bool TextSink::WriteGenerated(int file, char* block,
                              const std::function<void(TextSink&)>& generate) {
  TextSink sink(file, block);
  generate(sink);
  return sink.Finish();
}

bool TextSink::Finish() {
  const bool empty = !wrote_block_ && fill_ == 0;
  if (fill_ > 0) WriteBlock();
  return !empty && state_ != State::kFailed;
}

int WriteTextFile(const std::string& name, const std::function<void(TextSink&)>& generate,
                  const WritePolicy& policy) {
  // Everything that needs memory comes before the open: from here on,
  // generating and writing need nothing but this block.
  std::unique_ptr<char[]> block(new char[TextSink::kBlockBytes]);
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
  OpenFile file(platform::OpenForWriting(name, policy.creation));
  if (!file.is_open()) return -1;
  bool written = ReadyForText(file.get(), policy, hold);
  // An empty text counts as a failed write, though the file stays, emptied.
  if (written) written = TextSink::WriteGenerated(file.get(), block.get(), generate);
  const bool closed = file.Close();
  return written && closed ? 0 : -1;
}

int WriteOpenTextFile(int file, const std::function<void(TextSink&)>& generate) {
  std::unique_ptr<char[]> block(new char[TextSink::kBlockBytes]);
  return TextSink::WriteGenerated(file, block.get(), generate) ? 0 : -1;
}

int WriteTextFile(const std::string& name, const std::string& text, const WritePolicy& policy) {
  return WriteTextFile(
      name, [&text](TextSink& sink) { sink(text); }, policy);
}

}  // namespace textfile
