#include "textfile/text_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/platform.h"

namespace textfile {
namespace {

constexpr char kCtrlZ = '\x1A';
constexpr std::size_t kChunkBytes = 99;
constexpr std::size_t kReadBlockBytes = 1 << 16;
// Blocks written start and end on page boundaries of the file.
constexpr std::size_t kPageBytes = 4096;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// Moves the chunk position over `size` bytes that hold no NUL.
void AdvanceChunk(DecodeState& state, const char* data, std::size_t size) {
  const std::size_t last_lf = std::string_view(data, size).rfind('\n');
  const std::size_t since_lf =
      last_lf == std::string_view::npos ? state.chunk_fill + size : size - last_lf - 1;
  state.chunk_fill = since_lf % kChunkBytes;
}

// Drops bytes up to the end of the current chunk; returns how many it took.
std::size_t DropRestOfChunk(DecodeState& state, const char* data, std::size_t size) {
  const std::size_t room = kChunkBytes - state.chunk_fill;
  std::size_t taken = size < room ? size : room;
  const void* lf = std::memchr(data, '\n', taken);
  if (lf != nullptr) taken = static_cast<const char*>(lf) - data + 1;
  if (lf != nullptr || taken == room) {
    state.chunk_fill = 0;
    state.dropping = false;
  } else {
    state.chunk_fill += taken;
  }
  return taken;
}

// Applies the chunk and NUL rules to bytes that hold no CR and no Ctrl-Z.
void DecodeCleanBytes(DecodeState& state, const char* data, std::size_t size, std::string& text) {
  while (size > 0) {
    if (state.dropping) {
      const std::size_t dropped = DropRestOfChunk(state, data, size);
      data += dropped;
      size -= dropped;
      continue;
    }
    const void* nul = std::memchr(data, '\0', size);
    const std::size_t kept = nul == nullptr ? size : static_cast<const char*>(nul) - data;
    text.append(data, kept);
    AdvanceChunk(state, data, kept);
    data += kept;
    size -= kept;
    if (nul != nullptr) {
      // The NUL itself is a byte of its chunk, which it then drops.
      state.dropping = true;
      state.chunk_fill += 1;
      data += 1;
      size -= 1;
      if (state.chunk_fill == kChunkBytes) {
        state.chunk_fill = 0;
        state.dropping = false;
      }
    }
  }
}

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

// Removes every CR from the `size` bytes at `data`, in place, and returns how
// many bytes remain. Lines end in CR LF, so the runs between CRs are whole
// lines, moved a run at a time.
std::size_t DropCarriageReturns(char* data, std::size_t size) {
  char* const end = data + size;
  char* out = data;
  for (char* run = data; run < end;) {
    char* const cr = static_cast<char*>(std::memchr(run, '\r', end - run));
    char* const run_end = cr == nullptr ? end : cr;
    std::memmove(out, run, run_end - run);
    out += run_end - run;
    run = run_end + (cr == nullptr ? 0 : 1);
  }
  return static_cast<std::size_t>(out - data);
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
  if (!platform::IsDiskFile(file)) return !new_only;
  if (IsKeptFile(file, policy)) return false;
  // The wait comes before the hold, so that a run waiting here can still be
  // stopped: nothing has changed yet.
  if (!new_only && !platform::LockForWriting(file)) return false;
  hold.Hold();
  return platform::CutToEmpty(file);
}

}  // namespace

bool DecodeFileBytes(DecodeState& state, char* data, std::size_t size, std::string& text) {
  // CRs are dropped first, so that chunks count only the bytes that remain.
  const char* ctrl_z = static_cast<const char*>(std::memchr(data, kCtrlZ, size));
  const std::size_t before_ctrl_z = ctrl_z == nullptr ? size : ctrl_z - data;
  DecodeCleanBytes(state, data, DropCarriageReturns(data, before_ctrl_z), text);
  return ctrl_z == nullptr;
}

int ReadTextFile(const std::string& name, std::string& text,
                 std::optional<platform::FileIdentity>* identity) {
  OpenFile file(platform::OpenForReading(name));
  if (file == nullptr) {
    text += "Can't open file " + name + " for reading.\n";
    return -1;
  }
  if (identity != nullptr) *identity = platform::IdentityOf(file.get());
  return ReadOpenTextFile(file.get(), name, text);
}

int ReadOpenTextFile(std::FILE* file, const std::string& name, std::string& text) {
  const std::size_t earlier = text.size();
  std::unique_ptr<char[]> block(new (std::nothrow) char[kReadBlockBytes]);
  if (block == nullptr) {
    text += "Can't allocate memory!\n";
    return -1;
  }
  try {
    if (auto size = platform::RegularFileSize(file)) ReserveFor(text, *size);
    DecodeState state;
    for (;;) {
      const std::size_t got = std::fread(block.get(), 1, kReadBlockBytes, file);
      if (!DecodeFileBytes(state, block.get(), got, text)) return 0;
      if (got == kReadBlockBytes) continue;
      if (!std::ferror(file)) return 0;
      // Ending here as if the file had ended would lose the rest silently.
      text.resize(earlier);
      text += "Can't read file " + name + ".\n";
      return -1;
    }
  } catch (const std::bad_alloc&) {
    text.resize(earlier);
    throw;
  }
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
  if (nul != nullptr) ended_ = true;
}

void TextSink::Put(const char* data, std::size_t size) {
  while (size > 0 && !failed_) {
    const std::size_t step = std::min(size, kBlockBytes - fill_);
    std::memcpy(block_ + fill_, data, step);
    fill_ += step;
    data += step;
    size -= step;
    if (fill_ == kBlockBytes) WriteBlock();
  }
}

void TextSink::WriteBlock() {
  if (!platform::WriteAll(file_, block_, fill_)) {
    failed_ = true;
    ended_ = true;  // nothing more can make the file whole
  }
  wrote_block_ = true;
  fill_ = 0;
}

bool TextSink::Finish() {
  const bool empty = !wrote_block_ && fill_ == 0;
  if (fill_ > 0) WriteBlock();
  return !empty && !failed_;
}

int WriteTextFile(const std::string& name, const std::function<void(TextSink&)>& generate,
                  const WritePolicy& policy) {
  // Everything that needs memory comes before the open: from here on,
  // generating and writing need nothing but this block.
  std::unique_ptr<char[]> storage(new char[TextSink::kBlockBytes + kPageBytes]);
  void* aligned = storage.get();
  std::size_t room = TextSink::kBlockBytes + kPageBytes;
  char* const block =
      static_cast<char*>(std::align(kPageBytes, TextSink::kBlockBytes, aligned, room));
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
  const int file = platform::OpenForWriting(name, policy.creation);
  if (file < 0) return -1;
  bool written = ReadyForText(file, policy, hold);
  if (written) {
    TextSink sink(file, block);
    generate(sink);
    // An empty text counts as a failed write, though the file stays, emptied.
    written = sink.Finish();
  }
  return platform::CloseFile(file) && written ? 0 : -1;
}

int WriteTextFile(const std::string& name, const std::string& text, const WritePolicy& policy) {
  return WriteTextFile(
      name, [&text](TextSink& sink) { sink(text); }, policy);
}

}  // namespace textfile
