#include "publish/punycode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Punycode, DecodesTheSamplesOfItsStandard) {
  struct Case {
    const char* encoded;
    std::u32string decoded;
  };
  const std::vector<Case> cases = {
      // RFC 3492, section 7.1: (A) Arabic, (B) Chinese, (J) Spanish, (L) a
      // title whose ASCII, upper case kept, comes first.
      {"egbpdaj6bu4bxfgehfvwxn",
       U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F"},
      {"ihqwcrb4cv8a8dqg056pqjye", U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587"},
      {"PorqunopuedensimplementehablarenEspaol-fmd56a",
       U"Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol"},
      {"3B-ww4c5e180e575a65lsy2b", U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F"},
      {"bcher-kva", U"b\u00FCcher"},
      // Digits in capitals are the same digits.
      {"BCHER-KVA", U"B\u00FCCHER"},
      // Beyond the first 65536 code points, and the last one of all.
      {"n28h", U"\U0001F609"},
      {"dn32g", U"\U0010FFFF"},
      // The basic code points alone, none, and one below 0x80 + 36.
      {"www-", U"www"},
      {"a-", U"a"},
      {"", U""},
      {"a", U"\u0080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    const std::optional<std::u32string> decoded = publish::DecodePunycode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.decoded);
  }
}

TEST(Punycode, RefusesWhatIsNoPunycode) {
  for (const char* encoded : {
           "ab_c",             // "_" is no digit
           "bcher-kv.",        // nor is "."
           "99999999999",      // a number that never ends
           "99999999999999a",  // a count beyond 32 bits
           "en32g",            // U+110000
           "ib9b",             // U+D800, a surrogate
           "-",                // no basic code point before it, so "-" is read as a digit
           "\xC3\xBC-kva",     // a byte above 127 among the basic code points
       }) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(publish::DecodePunycode(encoded), std::nullopt);
  }
}

}  // namespace
