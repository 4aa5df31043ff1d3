#include "app/name_completion.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/case_name.h"

namespace app {
namespace {

struct NameCase {
  std::string name;
  std::string list;
  std::string first_pac;
  std::string common_beside;
};

class DerivedNames : public testing::TestWithParam<NameCase> {};

TEST_P(DerivedNames, PacCandidateAndCommonCandidate) {
  const NameCase& c = GetParam();
  EXPECT_EQ(ReplaceExtension(c.list, ".pac"), c.first_pac);
  EXPECT_EQ(TakeDirectoryPart(c.list) + "common.txt", c.common_beside);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DerivedNames,
    testing::Values(
        NameCase{"plain_name", "conf1.txt", "conf1.pac", "common.txt"},
        NameCase{"drive_and_folders", "C:\\lists\\proxies.txt", "C:\\lists\\proxies.pac",
                 "C:\\lists\\common.txt"},
        NameCase{"no_extension", "proxies", "proxies.pac", "common.txt"},
        NameCase{"empty_extension", "proxies.", "proxies.pac", "common.txt"},
        NameCase{"two_full_stops", "a.b.txt", "a.b.pac", "common.txt"},
        NameCase{"full_stop_in_folder_only", "dir.old\\list", "dir.old\\list.pac",
                 "dir.old\\common.txt"},
        NameCase{"drive_without_backslash", "C:list.txt", "C:list.pac", "C:common.txt"},
        NameCase{"only_an_extension", ".txt", ".pac", "common.txt"},
        NameCase{"empty_name", "", ".pac", "common.txt"},
        NameCase{"ends_in_backslash", "dir\\", "dir\\.pac", "dir\\common.txt"},
        // The slash separates folders too.
        NameCase{"slash_folders", "lists/proxies.txt", "lists/proxies.pac", "lists/common.txt"},
        NameCase{"full_stop_in_slash_folder", "a.d/list", "a.d/list.pac", "a.d/common.txt"},
        NameCase{"ends_in_slash", "/etc/x.y/", "/etc/x.y/.pac", "/etc/x.y/common.txt"}),
    testsupport::CaseName());

TEST(ReplaceExtension, NumberedExtensions) {
  EXPECT_EQ(ReplaceExtension("x.txt", ".pa1"), "x.pa1");
  EXPECT_EQ(ReplaceExtension("x.txt", ".pa10"), "x.pa10");
}

// Code page 932: lead bytes 0x81 to 0x9F and 0xE0 to 0xFC.
bool IsLeadIn932(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool NoLeadBytes(unsigned char) { return false; }

struct DoubleByteCase {
  std::string name;
  std::string text;
  std::string separators;
  std::optional<std::size_t> under_932;
  std::optional<std::size_t> single_byte;
};

class DoubleByteSearch : public testing::TestWithParam<DoubleByteCase> {};

TEST_P(DoubleByteSearch, SecondBytesAreNeverSeparators) {
  const DoubleByteCase& c = GetParam();
  EXPECT_EQ(LastSeparatorPosition(c.text, c.separators, IsLeadIn932), c.under_932);
  EXPECT_EQ(LastSeparatorPosition(c.text, c.separators, NoLeadBytes), c.single_byte);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DoubleByteSearch,
    testing::Values(
        // "a." then 0x95 0x5C: the 0x5C is the second byte of a character.
        DoubleByteCase{"second_byte_5C", "a.\x95\x5C", ".\\:", 1, 3},
        // An even run of lead bytes in front: the 0x5C stands for itself.
        DoubleByteCase{"even_lead_run", "a\x95\x95\x5C", "\\", 3, 3},
        // An odd run of three: the last lead byte pairs with the 0x5C.
        DoubleByteCase{"odd_lead_run", "\x95\x95\x95\x5C", "\\", std::nullopt, 3},
        // A trail byte outside the lead ranges ends a run.
        DoubleByteCase{"trail_byte_ends_run", "\x95\x41\x95\x5Cx", "\\", std::nullopt, 3},
        DoubleByteCase{"backslash_first", "\\\x95\x5C", "\\", 0, 2},
        DoubleByteCase{"lone_backslash", "\x5C", "\\", 0, 0},
        DoubleByteCase{"no_separator", "abc", "\\", std::nullopt, std::nullopt},
        DoubleByteCase{"empty", "", "\\", std::nullopt, std::nullopt},
        // A lead byte at the very end has no second byte.
        DoubleByteCase{"lead_byte_at_end", "a\\\x95", "\\", 1, 1}),
    testsupport::CaseName());

TEST(ReplaceExtension, DoubleByteNameKeepsItsCharacter) {
  // A folder named with 0x95 0x5C: under 932 there is no folder part at all.
  EXPECT_EQ(ReplaceExtension("\x95\x5Clist.txt", ".pac", IsLeadIn932), "\x95\x5Clist.pac");
  EXPECT_EQ(TakeDirectoryPart("\x95\x5Clist.txt", IsLeadIn932), "");
  EXPECT_EQ(TakeDirectoryPart("\x95\x5Clist.txt", NoLeadBytes), "\x95\x5C");
  EXPECT_EQ(ReplaceExtension("d.\x95\x5C", ".pac", IsLeadIn932), "d.pac");
  EXPECT_EQ(ReplaceExtension("d.\x95\x5C", ".pac", NoLeadBytes), "d.\x95\x5C.pac");
}

}  // namespace
}  // namespace app
