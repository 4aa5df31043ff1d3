// Whole-file text reading and writing with fixed byte rules, so that every
// build turns the same file into the same text and back.
//
// From file to text: the rules of textfile/decode.h.
// From text to file: the text up to its first NUL, each LF written as CR LF,
// nothing added at the end. What a write to a named file must respect beyond
// these rules is in textfile/safe_overwrite.h.
#ifndef QUENVAR_TEXTFILE_TEXT_FILE_H_
#define QUENVAR_TEXTFILE_TEXT_FILE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace textfile {

// The reader's messages, without their line end: "Can't open file NAME for
// reading." and "Can't read file NAME.".
std::string CannotOpenMessage(const std::string& name);
std::string CannotReadMessage(const std::string& name);

// Appends the text of file `name` to `text` and returns 0. On failure returns
// -1 with `text` holding its earlier content followed by the message: "Can't
// open file NAME for reading.\n", "Can't allocate memory!\n" or "Can't read
// file NAME.\n". Memory running out while the text grows throws
// std::bad_alloc, with `text` back to its earlier content. When `identity` is
// given, it receives the identity of the file that was read.
int ReadTextFile(const std::string& name, std::string& text,
                 std::optional<platform::FileIdentity>* identity = nullptr);

// ReadTextFile for a file that is open already, from where it stands;
// `name` is the name that the messages give. Does not close it.
int ReadOpenTextFile(int file, const std::string& name, std::string& text);

class WriteBlock;

// Takes the pieces of a text in order and writes them to an open file under
// the text-to-file rules, through one fixed block: each full block goes to the
// file in one write. Needs no memory beyond the block. Only the writers
// below make one.
class TextSink {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Takes the next piece of the text. After the text's first NUL, or after a
  // failed write, pieces are passed over.
  void operator()(std::string_view piece) {
    if (state_ != State::kTaking) return;
    if (piece.size() <= kShortPiece && kBlockBytes - fill_ >= 2 * kShortPiece) {
      AppendShort(piece);
    } else {
      AppendLong(piece);
    }
  }

 private:
  friend int WriteOpenTextFile(int file, WriteBlock& block,
                               const std::function<void(TextSink&)>& generate,
                               std::string* failure);

  enum class State {
    kTaking,  // pieces are still part of the text
    kEnded,   // the text's first NUL was met: the rest is no part of it
    kFailed,  // a write failed: nothing more can make the file whole
  };

  // Most pieces are short: a proxy and the words around it. Copied a byte
  // at a time, they need no search.
  static constexpr std::size_t kShortPiece = 32;

  // Writes to the open `file`, using the kBlockBytes at `block` as room.
  TextSink(int file, char* block) : file_(file), block_(block) {}

  // Writes what is left in the block. True when the text up to its first NUL
  // was not empty and all of it reached the file.
  bool Finish();

  // Appends a piece of at most kShortPiece bytes; the block has room for it
  // even when every byte is a LF.
  void AppendShort(std::string_view piece) {
    char* out = block_ + fill_;
    for (const char c : piece) {
      if (c == '\n') {
        *out++ = '\r';
        *out++ = '\n';
      } else if (c == '\0') {
        state_ = State::kEnded;
        break;
      } else {
        *out++ = c;
      }
    }
    fill_ = static_cast<std::size_t>(out - block_);
  }

  void AppendLong(std::string_view piece);
  // Copies bytes into the block as they are, writing each block that fills.
  void Put(const char* data, std::size_t size);
  void WriteBlock();

  const int file_;
  char* const block_;
  std::size_t fill_ = 0;
  State state_ = State::kTaking;
  int error_ = 0;  // kFailed: the system's code for the write that failed
  bool wrote_block_ = false;
};

// The room that a TextSink writes through, TextSink::kBlockBytes long.
// Allocated on its own (throwing std::bad_alloc when it cannot be had), so
// that a run can take it before anything else takes the memory.
class WriteBlock {
 public:
  WriteBlock() : bytes_(new char[TextSink::kBlockBytes]) {}

  char* data() { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

// Writes the text that `generate` hands to its sink to the open `file` from
// where it stands, under the byte rules, through `block`, and returns 0; -1
// when the text is empty up to its first NUL or any part of it did not reach
// the file. Takes no lock, holds no signal and does not close the file: for a
// file that the caller has just created and alone can reach, or that the
// caller has made ready itself. When a write failed and `failure` is given,
// it receives the system's words for that write's error.
int WriteOpenTextFile(int file, WriteBlock& block, const std::function<void(TextSink&)>& generate,
                      std::string* failure = nullptr);

}  // namespace textfile

#endif  // QUENVAR_TEXTFILE_TEXT_FILE_H_
