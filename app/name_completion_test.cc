/*
 * Checks how ReplaceExtension cuts and extends names, working on text alone, so no file has to
 * exist. The table and the numbered cases use the default lead-byte predicate with ASCII names;
 * the double-byte test passes its own, so its result does not hang on the platform's.
 */
#include "app/name_completion.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/case_name.h"
#include "testsupport/lead_bytes.h"

namespace app {
namespace {

using testsupport::IsLeadIn932;
using testsupport::NoLeadBytes;

// `first_pac` is the name ChooseTargetName would try first for `list`.
struct NameCase {
  std::string name;
  std::string list;
  std::string first_pac;
};

class DerivedNames : public testing::TestWithParam<NameCase> {};

TEST_P(DerivedNames, PacCandidate) {
  const NameCase& c = GetParam();
  EXPECT_EQ(ReplaceExtension(c.list, ".pac"), c.first_pac);
}

// "a.b.txt" is cut at its last full stop, position 3, which leaves "a.b". A folder separator in
// last place leaves nothing to cut, so "dir\" just gains ".pac".
INSTANTIATE_TEST_SUITE_P(
    Names, DerivedNames,
    testing::Values(NameCase{"plain_name", "conf1.txt", "conf1.pac"},
                    NameCase{"drive_and_folders", "C:\\lists\\proxies.txt",
                             "C:\\lists\\proxies.pac"},
                    NameCase{"no_extension", "proxies", "proxies.pac"},
                    NameCase{"empty_extension", "proxies.", "proxies.pac"},
                    NameCase{"two_full_stops", "a.b.txt", "a.b.pac"},
                    NameCase{"full_stop_in_folder_only", "dir.old\\list", "dir.old\\list.pac"},
                    NameCase{"drive_without_backslash", "C:list.txt", "C:list.pac"},
                    NameCase{"only_an_extension", ".txt", ".pac"},
                    NameCase{"empty_name", "", ".pac"},
                    NameCase{"ends_in_backslash", "dir\\", "dir\\.pac"},
                    // The slash separates folders too.
                    NameCase{"slash_folders", "lists/proxies.txt", "lists/proxies.pac"},
                    NameCase{"full_stop_in_slash_folder", "a.d/list", "a.d/list.pac"},
                    NameCase{"ends_in_slash", "/etc/x.y/", "/etc/x.y/.pac"}),
    testsupport::CaseName());

TEST(ReplaceExtension, NumberedExtensions) {
  EXPECT_EQ(ReplaceExtension("x.txt", ".pa1"), "x.pa1");
  EXPECT_EQ(ReplaceExtension("x.txt", ".pa10"), "x.pa10");
}

TEST(ReplaceExtension, DoubleByteNameKeepsItsCharacter) {
  // A folder named with 0x95 0x5C: under 932 there is no folder part at all.
  EXPECT_EQ(ReplaceExtension("\x95\x5Clist.txt", ".pac", IsLeadIn932), "\x95\x5Clist.pac");
  // The second byte, 0x5C, equals a backslash. Under 932 it belongs to the character, so the full
  // stop at position 1 is the last separator and "d" remains. Without lead bytes it separates
  // folders, and the extension is appended.
  EXPECT_EQ(ReplaceExtension("d.\x95\x5C", ".pac", IsLeadIn932), "d.pac");
  EXPECT_EQ(ReplaceExtension("d.\x95\x5C", ".pac", NoLeadBytes), "d.\x95\x5C.pac");
}

}  // namespace
}  // namespace app
