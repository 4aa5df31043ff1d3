/*
 * Decodes one Punycode label into code points. The text before the last "-" is copied as it
 * stands; the digits after it form a run of variable-length numbers, each of which inserts one
 * code point. The state n, i and bias carries over from one number to the next, so the digits can
 * only be read in order, and the first fault discards the whole result.
 */
#include "publish/punycode.h"

#include <cstdint>

namespace publish {
namespace {

// The parameters of RFC 3492, section 5.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTmin = 1;
constexpr std::uint32_t kTmax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMost = 0xFFFFFFFF;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

// The digit's value, or kBase for a byte that is no digit.
std::uint32_t DigitValue(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
  return kBase;
}

// The bias adaptation of section 6.1.
std::uint32_t Adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  // The loop leaves delta at 455 or less, so the product cannot overflow and the quotient stays
  // below kBase.
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

bool IsSurrogate(std::uint32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

}  // namespace

// The decoding procedure of section 6.2, with its overflow checks on 32 bits.
std::optional<std::u32string> DecodePunycode(std::string_view encoded) {
  std::u32string decoded;
  const std::size_t delimiter = encoded.rfind('-');
  std::size_t at = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (const char c : encoded.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      decoded += static_cast<char32_t>(c);
    }
    at = delimiter + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (at < encoded.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (at >= encoded.size()) return std::nullopt;
      const std::uint32_t digit = DigitValue(encoded[at++]);
      // Tested by division before i changes, as the unsigned sum would wrap silently; w starts at
      // 1 and never becomes 0.
      if (digit >= kBase || digit > (kMost - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      if (w > kMost / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(decoded.size()) + 1;
    // old_i is 0 only for the first number, since i is at least 1 after each insertion.
    bias = Adapt(i - old_i, length, old_i == 0);
    if (i / length > kMost - n) return std::nullopt;
    // The quotient moves n on and the remainder is the position: "kva" after "bcher" gives i = 745
    // and length 6, so n = 128 + 124 = U+00FC, inserted at 1.
    n += i / length;
    i %= length;
    if (n > kLastCodePoint || IsSurrogate(n)) return std::nullopt;
    decoded.insert(decoded.begin() + i, static_cast<char32_t>(n));
    // Steps past the new code point, so that a following number of 0 repeats it right behind.
    ++i;
  }
  return decoded;
}

}  // namespace publish
