#include "pac/pac_assembly.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/case_name.h"
#include "testsupport/expected_pac.h"

namespace pac {
namespace {

const std::string kHeader = "function FindProxyForURL(url, host)\n{";
const std::string kOpening = "\n return \"";
const std::string kClosing = "\";\n}";

using testsupport::PacTextWithHeader;

TEST(AssemblePacText, WorkedExample) {
  const std::string document = AssemblePacText("\n if (isPlainHostName(host)) return \"DIRECT\";\n",
                                               "192.0.2.10:80\n\n192.0.2.11:81\n");
  EXPECT_EQ(document,
            "function FindProxyForURL(url, host)\n{\n if (isPlainHostName(host)) return "
            "\"DIRECT\";\n\n return \"PROXY 192.0.2.10:80; PROXY 192.0.2.11:81; \";\n}");
  EXPECT_EQ(document.size(), 139u);
}

TEST(AssemblePacText, BothEmptyGivesTheBareFunction) {
  const std::string document = AssemblePacText("", "");
  EXPECT_EQ(document, "function FindProxyForURL(url, host)\n{\n return \"\";\n}");
  EXPECT_EQ(document.size(), 51u);
}

struct ListCase {
  std::string name;
  std::string list;
  std::string entries;
};

class ListEntries : public testing::TestWithParam<ListCase> {};

TEST_P(ListEntries, OneEntryPerNonEmptyLineInOrder) {
  EXPECT_EQ(AssemblePacText("", GetParam().list), PacTextWithHeader("", GetParam().entries));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListEntries,
    testing::Values(
        ListCase{"one_line_no_final_line_feed", "a:1", "PROXY a:1; "},
        ListCase{"one_line_final_line_feed", "a:1\n", "PROXY a:1; "},
        ListCase{"only_line_feeds", "\n\n\n", ""},
        ListCase{"blank_lines_around_and_between", "\n\na\n\n\nb\n\n", "PROXY a; PROXY b; "},
        ListCase{"spaces_are_not_blank", "   ", "PROXY    ; "},
        ListCase{"edge_blanks_and_tabs_kept", " \ta\t ", "PROXY  \ta\t ; "},
        ListCase{"carriage_return_kept_in_place", "a\r\nb\rc", "PROXY a\r; PROXY b\rc; "},
        ListCase{"duplicates_and_order_kept", "z\na\nz", "PROXY z; PROXY a; PROXY z; "},
        ListCase{"high_bytes_copied", "\xE9\xFF\x80", "PROXY \xE9\xFF\x80; "},
        ListCase{"quotes_not_escaped", "a\"b", "PROXY a\"b; "}),
    testsupport::CaseName());

struct CommonCase {
  std::string name;
  std::string common;
  bool names_the_function;
};

class CommonHeader : public testing::TestWithParam<CommonCase> {};

TEST_P(CommonHeader, HeaderLeftOutExactlyWhenTheKeyIsPresent) {
  const CommonCase& c = GetParam();
  const std::string expected =
      (c.names_the_function ? "" : kHeader) + c.common + kOpening + "PROXY p; " + kClosing;
  EXPECT_EQ(AssemblePacText(c.common, "p"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CommonHeader,
    testing::Values(CommonCase{"empty", "", false},
                    CommonCase{"own_header", "function FindProxyForURL(url, host)\n{", true},
                    CommonCase{"key_in_lower_case_comment", "// findproxyforurl\n", true},
                    CommonCase{"key_in_mixed_case", "FindProxyForUrl", true},
                    CommonCase{"key_in_upper_case_inside_a_word", "xFINDPROXYFORURLx", true},
                    CommonCase{"spaced_words", "Find Proxy For URL", false},
                    CommonCase{"key_cut_short", "FindProxyForUR", false},
                    CommonCase{"key_after_a_near_miss", "FindProxyFindProxyForURL", true},
                    // Only ASCII letters fold: a capital I with an accent, or
                    // a dotless i, is no i, whatever the code page.
                    CommonCase{"accented_capital_i", "F\xCDNDPROXYFORURL", false},
                    CommonCase{"dotless_i", "f\xFDndproxyforurl", false},
                    CommonCase{"key_beside_high_bytes",
                               "\xE9"
                               "findproxyforurl\xFF",
                               true},
                    CommonCase{"key_beside_double_byte_characters",
                               "findproxyforurl\x95\x5C\x82\xA0", true},
                    CommonCase{"direct_rule", " return \"DIRECT\";", false},
                    CommonCase{"rule_after_line_break",
                               "\n if (isPlainHostName(host)) return \"DIRECT\";", false}),
    testsupport::CaseName());

TEST(AssemblePacText, CommonTextWithoutFinalLineFeedStillOpensTheReturnOnItsOwnLine) {
  EXPECT_EQ(AssemblePacText("var x = 1;", ""), kHeader + "var x = 1;\n return \"\";\n}");
}

TEST(CutToken, CutsAtTheEarliestDelimiterAndDropsIt) {
  std::string_view rest = "ab;c,d";
  EXPECT_EQ(CutToken(rest, ",;"), "ab");
  EXPECT_EQ(rest, "c,d");
  EXPECT_EQ(CutToken(rest, ",;"), "c");
  EXPECT_EQ(CutToken(rest, ",;"), "d");
  EXPECT_TRUE(rest.empty());
}

TEST(CutToken, EdgesOfTheText) {
  std::string_view rest = "\nx\n";
  EXPECT_EQ(CutToken(rest, "\n"), "");
  EXPECT_EQ(rest, "x\n");
  EXPECT_EQ(CutToken(rest, "\n"), "x");
  EXPECT_TRUE(rest.empty());

  std::string_view no_set = "a\nb";
  EXPECT_EQ(CutToken(no_set, ""), "a\nb");
  EXPECT_TRUE(no_set.empty());
}

TEST(MakeProxyEntry, HandsTheEntryOnInPieces) {
  std::string entry;
  auto append = [&entry](std::string_view piece) { entry.append(piece); };
  MakeProxyEntry("192.0.2.1:3128", append);
  EXPECT_EQ(entry, "PROXY 192.0.2.1:3128; ");
}

}  // namespace
}  // namespace pac
