#include "textfile/decode.h"

#include <cstring>
#include <string_view>

namespace textfile {
namespace {

constexpr char kCtrlZ = '\x1A';
constexpr std::size_t kChunkBytes = 99;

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

}  // namespace

bool DecodeFileBytes(DecodeState& state, char* data, std::size_t size, std::string& text) {
  // CRs are dropped first, so that chunks count only the bytes that remain.
  const char* ctrl_z = static_cast<const char*>(std::memchr(data, kCtrlZ, size));
  const std::size_t before_ctrl_z = ctrl_z == nullptr ? size : ctrl_z - data;
  DecodeCleanBytes(state, data, DropCarriageReturns(data, before_ctrl_z), text);
  return ctrl_z == nullptr;
}

}  // namespace textfile
