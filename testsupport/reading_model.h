// The file-to-text rules written the plainest way, one rule after the other,
// for tests and fuzz targets to compare the reader with.
#ifndef QUENVAR_TESTSUPPORT_READING_MODEL_H_
#define QUENVAR_TESTSUPPORT_READING_MODEL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// The text that the bytes of a whole file give: cut before the first Ctrl-Z,
// every CR dropped, then in chunks ending after their first LF or 99th byte,
// of which only the bytes before a NUL are kept.
inline std::string ModelOfReading(std::string_view file) {
  std::string sequence;
  for (const char byte : file) {
    if (byte == '\x1A') break;
    if (byte != '\r') sequence += byte;
  }
  std::string text;
  std::size_t start = 0;
  while (start < sequence.size()) {
    std::size_t end = start;
    while (end < sequence.size() && end - start < 99) {
      if (sequence[end++] == '\n') break;
    }
    const std::string_view chunk(sequence.data() + start, end - start);
    text.append(chunk.substr(0, chunk.find('\0')));
    start = end;
  }
  return text;
}

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_READING_MODEL_H_
