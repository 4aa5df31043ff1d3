// Bytes shown as \xHH, so that a message stays one line, or shows a list's
// line as it is on any console.
#ifndef QUENVAR_PUBLISH_ESCAPED_BYTES_H_
#define QUENVAR_PUBLISH_ESCAPED_BYTES_H_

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

}  // namespace publish

#endif  // QUENVAR_PUBLISH_ESCAPED_BYTES_H_
