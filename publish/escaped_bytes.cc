#include "publish/escaped_bytes.h"

namespace publish {
namespace {

// How many bytes the valid UTF-8 sequence at the start of `text` has, and
// its code point; 0 when it starts with no valid sequence.
std::size_t Utf8Sequence(std::string_view text, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t size = 0;
  char32_t low = 0;  // the least code point of that size, against overlong forms
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    point = lead & 0x1F;
    low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    point = lead & 0x0F;
    low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    point = lead & 0x07;
    low = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < size) return 0;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  if (point < low || point > 0x10FFFF || surrogate) return 0;
  return size;
}

// True for the code points that a terminal takes as controls, or that
// change how the rest of the line is shown.
bool IsHidingPoint(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// `bytes` written as \xHH each.
std::string AsCodes(std::string_view bytes) {
  return WithBytesAsCodes(bytes, [](unsigned char) { return true; });
}

}  // namespace

std::string ShownOnTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const unsigned char first = static_cast<unsigned char>(text[0]);
    std::size_t size = 1;
    if (first < 0x80) {
      const bool control = first < 0x20 || first == 0x7F;
      shown += control ? AsCodes(text.substr(0, 1)) : std::string(1, text[0]);
    } else {
      char32_t point = 0;
      size = Utf8Sequence(text, point);
      if (size == 0) {
        size = 1;
        shown += AsCodes(text.substr(0, 1));
      } else {
        const std::string_view sequence = text.substr(0, size);
        shown += IsHidingPoint(point) ? AsCodes(sequence) : std::string(sequence);
      }
    }
    text.remove_prefix(size);
  }
  return shown;
}

std::string CutQuote(std::string_view text) {
  if (text.size() <= kMostQuotedBytes) return std::string(text);
  return std::string(text.substr(0, kMostQuotedBytes)) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

}  // namespace publish
