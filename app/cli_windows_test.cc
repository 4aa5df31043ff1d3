// Runs the Windows program under Wine on what only Windows names have: drive
// and backslash names as real paths, and double-byte characters whose second
// byte is a backslash under code page 932. The CodePage932 cases need Wine in
// a Japanese locale; the others run in the C locale.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/cli_fixture.h"

namespace {

using testsupport::kOk;

class WindowsCli : public testsupport::CliTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramIsWindows()) << "set QUENVAR_PROGRAM_OS=windows for the Windows program";
  }

  // The name Wine gives a file of the scratch folder: the Linux root is
  // drive Z:, and the separator is the backslash.
  std::string DriveName(const std::string& relative) const {
    std::string name = "Z:" + File(relative);
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }

  // The PAC file for one proxy "p" with this common text.
  static std::string PacForP(const std::string& common) {
    return testsupport::PacWithHeader(common, "PROXY p; ");
  }
};

using WindowsNames = WindowsCli;

TEST_F(WindowsNames, BackslashNamesAreFolders) {
  MakeFolder("lists");
  Write("lists/list.txt", "p\n");
  Write("lists/common.txt", " // lists");
  Write("common.txt", " // current folder");
  EXPECT_EQ(Run({"lists\\list.txt"}), kOk);
  EXPECT_EQ(Bytes("lists/list.pac"), PacForP(" // lists"));
  EXPECT_EQ(Run({"lists\\list.txt", "lists\\typed.pac"}), kOk);
  EXPECT_EQ(Bytes("lists/typed.pac"), PacForP(" // lists"));
  EXPECT_EQ(Run({"lists\\missing.txt", "out.pac", "lists\\nocommon.js"}),
            "Can't open file lists\\nocommon.js for reading.\n");
}

TEST_F(WindowsNames, DriveNames) {
  MakeFolder("lists");
  Write("lists/list.txt", "p\n");
  Write("lists/common.txt", " // lists");
  Write("list.txt", "p\n");
  Write("common.txt", " // current folder");
  const std::string list = DriveName("lists/list.txt");
  EXPECT_EQ(Run({list}), kOk);
  EXPECT_EQ(Bytes("lists/list.pac"), PacForP(" // lists"));
  // "Z:list.txt" is list.txt in the current folder of drive Z:.
  EXPECT_EQ(Run({"Z:list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pac"), PacForP(" // current folder"));
  EXPECT_EQ(Run({"Z:list.txt", DriveName("lists/out.pac"), "Z:common.txt"}), kOk);
  EXPECT_EQ(Bytes("lists/out.pac"), PacForP(" // current folder"));
}

// U+8868: 0x95 0x5C in code page 932, where Wine hands the program its name;
// UTF-8 on the command line and on disk.
const std::string kHyoUtf8 = "\xE8\xA1\xA8";
const std::string kHyo932 = "\x95\x5C";

using CodePage932 = WindowsCli;

TEST_F(CodePage932, SecondByteIsNoBackslash) {
  // Were the 0x5C a separator, the PAC name would be "a.\x95\\.pac" and
  // common.txt would be sought in a folder "a.\x95".
  Write("a." + kHyoUtf8, "p\n");
  Write("common.txt", " // beside the list");
  EXPECT_EQ(Run({"a." + kHyoUtf8}), kOk);
  EXPECT_EQ(Bytes("a.pac"), PacForP(" // beside the list"));
}

TEST_F(CodePage932, FolderNamedWithTheCharacter) {
  MakeFolder(kHyoUtf8);
  Write(kHyoUtf8 + "/list.txt", "p\n");
  Write(kHyoUtf8 + "/common.txt", " // in the folder");
  EXPECT_EQ(Run({kHyoUtf8 + "\\list.txt"}), kOk);
  EXPECT_EQ(Bytes(kHyoUtf8 + "/list.pac"), PacForP(" // in the folder"));
}

TEST_F(CodePage932, NamesArePrintedInTheCodePage) {
  EXPECT_EQ(Run({kHyoUtf8 + ".txt", "out.pac"}),
            "Can't open file " + kHyo932 + ".txt for reading.\n");
}

}  // namespace
