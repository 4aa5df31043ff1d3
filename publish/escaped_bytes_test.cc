/*
 * Holds ShownOnTerminal to a table of inputs and exact outputs, and CutQuote to its limit of
 * quoted bytes.
 */
#include "publish/escaped_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a terminal would take as a control, or as an order to show the rest
// otherwise, comes out as codes; text in any script, and every byte of a
// sequence that is no valid UTF-8, as the table says.
TEST(ShownOnTerminal, WritesWhatATerminalWouldObeyAsCodes) {
  struct Case {
    const char* shape;
    // A std::string, so that a case can hold a NUL: the C0 one gives its length, 11, since a bare
    // literal would end at its \0.
    std::string text;
    std::string shown;
  };
  // Some literals are split because a hex escape takes every hex digit after it: \x9B and 2 would
  // run together. In the sequence cut short, E2 asks for two continuation bytes and finds 80 and a
  // space, so E2 alone is coded; reading resumes at 80, now a lone continuation byte, and " x" is
  // kept. The surrogate decodes to U+D800, the overlong three-byte form to 0x2F, below the 0x800
  // its size requires.
  const std::vector<Case> cases = {
      {"plain ASCII", "proxy.example:3128", "proxy.example:3128"},
      {"C0 controls and DEL", std::string("a\x1B[2Jb\x07\r\x08\x7F\0", 11),
       "a\\x1B[2Jb\\x07\\x0D\\x08\\x7F\\x00"},
      {"a lone 8-bit CSI",
       "a\x9B"
       "2Jb",
       "a\\x9B2Jb"},
      {"U+0080 and U+009F in UTF-8", "\xC2\x80 \xC2\x9F", "\\xC2\\x80 \\xC2\\x9F"},
      {"U+00A0, the first after the C1 controls, kept", "\xC2\xA0", "\xC2\xA0"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9",
       "\\xE2\\x80\\xA8\\xE2\\x80\\xA9"},
      {"U+202A to U+202E", "\xE2\x80\xAA \xE2\x80\xAE", "\\xE2\\x80\\xAA \\xE2\\x80\\xAE"},
      {"U+2066 to U+2069", "\xE2\x81\xA6 \xE2\x81\xA9", "\\xE2\\x81\\xA6 \\xE2\\x81\\xA9"},
      {"U+2027 and U+202F, beside them, kept", "\xE2\x80\xA7\xE2\x80\xAF",
       "\xE2\x80\xA7\xE2\x80\xAF"},
      {"U+2065 and U+206A, beside them, kept", "\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x81\xA5\xE2\x81\xAA"},
      {"letters of other scripts",
       "b\xC3\xBC"
       "cher \xE4\xB8\xAD \xF0\x9F\x98\x80",
       "b\xC3\xBC"
       "cher \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"a lead byte without its rest", "a\xC3", "a\\xC3"},
      {"a sequence cut short", "\xE2\x80 x", "\\xE2\\x80 x"},
      {"a lone continuation byte", "\xBF", "\\xBF"},
      {"an overlong form of /", "\xC0\xAF", "\\xC0\\xAF"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"bytes that are never UTF-8", "\xFE\xFF", "\\xFE\\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    EXPECT_EQ(publish::ShownOnTerminal(c.text), c.shown);
  }
}

TEST(CutQuote, KeepsAQuoteOfTwoHundredBytesAndCutsALongerOne) {
  // Exactly at the limit, which still counts as short enough.
  const std::string whole(publish::kMostQuotedBytes, 'a');
  EXPECT_EQ(publish::CutQuote(whole), whole);
  // The number is the length of the whole text, 201, not of the 200 bytes kept.
  EXPECT_EQ(publish::CutQuote(whole + "b"), whole + "... (201 bytes)");
  EXPECT_EQ(publish::CutQuote(std::string(1 << 20, 'x')),
            std::string(publish::kMostQuotedBytes, 'x') + "... (1048576 bytes)");
  EXPECT_EQ(publish::CutQuote(""), "");
}

}  // namespace
