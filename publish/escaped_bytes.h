// Bytes shown as \xHH, so that a message stays one line and shows what it
// holds on any terminal, and long quotes cut to a size a message can carry.
// Pure.
#ifndef QUENVAR_PUBLISH_ESCAPED_BYTES_H_
#define QUENVAR_PUBLISH_ESCAPED_BYTES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace publish {

// `text` with each byte for which `shown_as_code(byte)` is true written as
// \xHH, in capitals.
template <class Picks>
std::string WithBytesAsCodes(std::string_view text, Picks shown_as_code) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!shown_as_code(byte)) {
      shown += c;
      continue;
    }
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xF];
  }
  return shown;
}

// `text` as a terminal shows it for what it is: each byte of the C0
// controls and DEL, of the C1 controls (as bytes 0x80-0x9F or as the UTF-8
// of U+0080-U+009F), of the line and paragraph separators (U+2028,
// U+2029) and of the direction marks that reorder what follows (U+202A to
// U+202E, U+2066 to U+2069), and every byte that is not part of valid
// UTF-8, written as \xHH. Everything else is kept as it is.
std::string ShownOnTerminal(std::string_view text);

// The most bytes of a quoted text, an answer or a list line, that a
// message carries.
inline constexpr std::size_t kMostQuotedBytes = 200;

// `text` when it has at most kMostQuotedBytes bytes; else its first
// kMostQuotedBytes bytes, "..." and how long it is: " (1048576 bytes)".
std::string CutQuote(std::string_view text);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_ESCAPED_BYTES_H_
