#include "pac/pac_assembly.h"

#include <gtest/gtest.h>

#include <string>

namespace pac {
namespace {

const auto CaseNumber = [](const auto& info) { return "Case" + std::to_string(info.index); };

const std::string kHeader = "function FindProxyForURL(url, host)\n{";
const std::string kOpening = "\n return \"";
const std::string kClosing = "\";\n}";

std::string Document(const std::string& common, const std::string& entries) {
  return kHeader + common + kOpening + entries + kClosing;
}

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
  const char* what;
  std::string list;
  std::string entries;
};

class ListEntries : public testing::TestWithParam<ListCase> {};

TEST_P(ListEntries, OneEntryPerNonEmptyLineInOrder) {
  EXPECT_EQ(AssemblePacText("", GetParam().list), Document("", GetParam().entries));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListEntries,
    testing::Values(
        ListCase{"one line, no final line feed", "a:1", "PROXY a:1; "},
        ListCase{"one line, final line feed", "a:1\n", "PROXY a:1; "},
        ListCase{"only line feeds", "\n\n\n", ""},
        ListCase{"blank lines around and between", "\n\na\n\n\nb\n\n", "PROXY a; PROXY b; "},
        ListCase{"spaces are not blank", "   ", "PROXY    ; "},
        ListCase{"edge blanks and tabs kept", " \ta\t ", "PROXY  \ta\t ; "},
        ListCase{"carriage return kept in place", "a\r\nb\rc", "PROXY a\r; PROXY b\rc; "},
        ListCase{"duplicates and order kept", "z\na\nz", "PROXY z; PROXY a; PROXY z; "},
        ListCase{"high bytes copied", "\xE9\xFF\x80", "PROXY \xE9\xFF\x80; "},
        ListCase{"quotes not escaped", "a\"b", "PROXY a\"b; "}),
    CaseNumber);

struct CommonCase {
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
    testing::Values(CommonCase{"", false},
                    CommonCase{"function FindProxyForURL(url, host)\n{", true},
                    CommonCase{"// findproxyforurl\n", true}, CommonCase{"FindProxyForUrl", true},
                    CommonCase{"xFINDPROXYFORURLx", true}, CommonCase{"Find Proxy For URL", false},
                    CommonCase{"FindProxyForUR", false}, CommonCase{" return \"DIRECT\";", false},
                    CommonCase{"\n if (isPlainHostName(host)) return \"DIRECT\";", false}),
    CaseNumber);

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

TEST(AssemblePacText, KeyTestUsesTheUpperCaserItIsGiven) {
  // An upper-caser that maps nothing finds only the key in capitals.
  const UpperCaser none = [](std::string&) {};
  EXPECT_EQ(AssemblePacText("findproxyforurl", "p", none),
            kHeader + "findproxyforurl" + kOpening + "PROXY p; " + kClosing);
  EXPECT_EQ(AssemblePacText("FINDPROXYFORURL", "p", none),
            "FINDPROXYFORURL" + kOpening + "PROXY p; " + kClosing);
}

}  // namespace
}  // namespace pac
