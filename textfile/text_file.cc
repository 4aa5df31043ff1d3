#include "textfile/text_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/file.h"
#include "platform/platform.h"
#include "textfile/decode.h"

namespace textfile {
namespace {

constexpr std::size_t kReadBlockBytes = 1 << 16;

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

}  // namespace

std::string CannotOpenMessage(const std::string& name) {
  return "Can't open file " + name + " for reading.";
}

std::string CannotReadMessage(const std::string& name) { return "Can't read file " + name + "."; }

int ReadTextFile(const std::string& name, std::string& text,
                 std::optional<platform::FileIdentity>* identity) {
  platform::File file(platform::OpenForReading(name));
  if (!file.is_open()) {
    text += CannotOpenMessage(name) + "\n";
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
  text += CannotReadMessage(name) + "\n";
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
  if (!platform::WriteAll(file_, block_, fill_)) {
    // The first failure is the one to tell of.
    if (state_ != State::kFailed) error_ = platform::LastErrorCode();
    state_ = State::kFailed;
  }
  wrote_block_ = true;
  fill_ = 0;
}

bool TextSink::Finish() {
  const bool empty = !wrote_block_ && fill_ == 0;
  if (fill_ > 0) WriteBlock();
  return !empty && state_ != State::kFailed;
}

int WriteOpenTextFile(int file, WriteBlock& block, const std::function<void(TextSink&)>& generate,
                      std::string* failure) {
  TextSink sink(file, block.data());
  generate(sink);
  if (sink.Finish()) return 0;
  if (failure != nullptr && sink.state_ == TextSink::State::kFailed) {
    *failure = platform::ErrorWords(sink.error_);
  }
  return -1;
}

}  // namespace textfile
