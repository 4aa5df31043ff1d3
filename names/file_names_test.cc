#include "names/file_names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "testsupport/case_name.h"
#include "testsupport/lead_bytes.h"

namespace names {
namespace {

using testsupport::IsLeadIn932;
using testsupport::NoLeadBytes;

struct CommonCase {
  std::string name;
  std::string list;
  std::string common_beside;
};

class CommonBeside : public testing::TestWithParam<CommonCase> {};

TEST_P(CommonBeside, CommonCandidate) {
  const CommonCase& c = GetParam();
  EXPECT_EQ(CommonFileBeside(c.list), c.common_beside);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CommonBeside,
    testing::Values(CommonCase{"plain_name", "conf1.txt", "common.txt"},
                    CommonCase{"drive_and_folders", "C:\\lists\\proxies.txt",
                               "C:\\lists\\common.txt"},
                    CommonCase{"no_extension", "proxies", "common.txt"},
                    CommonCase{"empty_extension", "proxies.", "common.txt"},
                    CommonCase{"two_full_stops", "a.b.txt", "common.txt"},
                    CommonCase{"full_stop_in_folder_only", "dir.old\\list", "dir.old\\common.txt"},
                    CommonCase{"drive_without_backslash", "C:list.txt", "C:common.txt"},
                    CommonCase{"only_an_extension", ".txt", "common.txt"},
                    CommonCase{"empty_name", "", "common.txt"},
                    CommonCase{"ends_in_backslash", "dir\\", "dir\\common.txt"},
                    // The slash separates folders too.
                    CommonCase{"slash_folders", "lists/proxies.txt", "lists/common.txt"},
                    CommonCase{"full_stop_in_slash_folder", "a.d/list", "a.d/common.txt"},
                    CommonCase{"ends_in_slash", "/etc/x.y/", "/etc/x.y/common.txt"}),
    testsupport::CaseName());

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

TEST(TakeDirectoryPart, DoubleByteNameKeepsItsCharacter) {
  // A folder named with 0x95 0x5C: under 932 there is no folder part at all.
  EXPECT_EQ(TakeDirectoryPart("\x95\x5Clist.txt", IsLeadIn932), "");
  EXPECT_EQ(TakeDirectoryPart("\x95\x5Clist.txt", NoLeadBytes), "\x95\x5C");
}

// A name handed over as a part of a longer text, as a view of a command
// line's word or a path: the byte after it is not the name's, even where
// it is a separator.
TEST(FileNames, LookOnlyAtTheNameTheyAreGiven) {
  const std::string whole = "lists/proxies/";
  const std::string_view name = std::string_view(whole).substr(0, whole.size() - 1);
  EXPECT_EQ(LastSeparatorPosition(name, kDirectorySeparators, NoLeadBytes),
            std::optional<std::size_t>(5));
  EXPECT_EQ(TakeDirectoryPart(name, NoLeadBytes), "lists/");
  EXPECT_EQ(CommonFileBeside(name), "lists/common.txt");
  EXPECT_EQ(LastSeparatorPosition(std::string_view(whole).substr(0, 5), "/", NoLeadBytes),
            std::nullopt);
}

}  // namespace
}  // namespace names
