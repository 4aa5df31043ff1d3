#include "textfile/text_file.h"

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
constexpr std::size_t kBlockBytes = 1 << 16;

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

void ReserveFor(std::string& text, std::uint64_t file_size) {
  if (file_size <= text.max_size() - text.size()) {
    text.reserve(text.size() + static_cast<std::size_t>(file_size));
    platform::AdviseBulkFill(text.data() + text.size(), text.capacity() - text.size());
  }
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

// Writes `text` with each LF as CR LF; false when the file took less.
bool WriteWithCrLf(int file, std::string_view text) {
  char block[kBlockBytes];
  std::size_t fill = 0;
  while (!text.empty()) {
    // Room for the longest step: a run of bytes and then CR LF.
    const std::string_view window = text.substr(0, kBlockBytes - fill - 2);
    const std::size_t lf = window.find('\n');
    const std::size_t run = lf == std::string_view::npos ? window.size() : lf;
    std::memcpy(block + fill, window.data(), run);
    fill += run;
    text.remove_prefix(run);
    if (lf != std::string_view::npos) {
      block[fill++] = '\r';
      block[fill++] = '\n';
      text.remove_prefix(1);
    }
    if (kBlockBytes - fill < 3 || text.empty()) {
      if (!platform::WriteAll(file, block, fill)) return false;
      fill = 0;
    }
  }
  return true;
}

// True when the open file is none of the files that must be kept.
bool IsNoKeptFile(int file, const WritePolicy& policy) {
  if (policy.kept_files.empty()) return true;
  const auto identity = platform::IdentityOf(file);
  if (!identity) return false;  // unknown: it might be one of them
  for (const platform::FileIdentity& kept : policy.kept_files) {
    if (kept == *identity) return false;
  }
  return true;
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
  const std::size_t earlier = text.size();
  OpenFile file(platform::OpenForReading(name));
  if (file == nullptr) {
    text += "Can't open file " + name + " for reading.\n";
    return -1;
  }
  if (identity != nullptr) *identity = platform::IdentityOf(file.get());
  std::unique_ptr<char[]> block(new (std::nothrow) char[kBlockBytes]);
  if (block == nullptr) {
    text += "Can't allocate memory!\n";
    return -1;
  }
  try {
    if (auto size = platform::RegularFileSize(file.get())) ReserveFor(text, *size);
    DecodeState state;
    for (;;) {
      const std::size_t got = std::fread(block.get(), 1, kBlockBytes, file.get());
      if (!DecodeFileBytes(state, block.get(), got, text)) return 0;
      if (got == kBlockBytes) continue;
      if (!std::ferror(file.get())) return 0;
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

int WriteTextFile(const std::string& name, const std::string& text, const WritePolicy& policy) {
  const std::string_view content(text.c_str());  // up to the first NUL
  // The file is opened without being cut, so that a kept file can be told
  // apart first and left as it was.
  const int file = platform::OpenForWriting(name, policy.creation);
  if (file < 0) return -1;
  platform::HoldEndSignals();
  // An empty text counts as a failed write, though the file stays, emptied.
  bool written = IsNoKeptFile(file, policy) && platform::CutToEmpty(file) && !content.empty() &&
                 WriteWithCrLf(file, content);
  written = platform::CloseFile(file) && written;
  platform::ReleaseEndSignals();
  return written ? 0 : -1;
}

}  // namespace textfile
