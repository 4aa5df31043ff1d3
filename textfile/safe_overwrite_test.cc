#include "textfile/safe_overwrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/test_files.h"
#include "textfile/text_file.h"

namespace textfile {
namespace {

using testsupport::ReadBytes;
using testsupport::ScratchFolder;
using testsupport::WriteBytes;

TEST(WriteTextFile, ReplacesALongerFile) {
  ScratchFolder folder;
  WriteBytes(folder.File("out"), std::string(1000, 'z'));
  ASSERT_EQ(WriteTextFile(folder.File("out"), "a\n"), 0);
  EXPECT_EQ(ReadBytes(folder.File("out")), "a\r\n");
}

TEST(WriteTextFile, UnopenableNamesFailAndCreateNothing) {
  ScratchFolder folder;
  for (const std::string& name :
       {folder.File("no-such-folder/out.pac"), folder.path().string(), std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteTextFile(name, "a\n"), -1);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.File("no-such-folder")));
}

TEST(WriteTextFile, NewOnlyCreatesButNeverWritesOverAnEntry) {
  ScratchFolder folder;
  const WritePolicy new_only{platform::Creation::kNewOnly, {}};
  ASSERT_EQ(WriteTextFile(folder.File("new.pac"), "a\n", new_only), 0);
  EXPECT_EQ(ReadBytes(folder.File("new.pac")), "a\r\n");
  EXPECT_EQ(WriteTextFile(folder.File("new.pac"), "b\n", new_only), -1);
  EXPECT_EQ(ReadBytes(folder.File("new.pac")), "a\r\n");
  std::filesystem::create_directory(folder.File("folder.pac"));
  EXPECT_EQ(WriteTextFile(folder.File("folder.pac"), "b\n", new_only), -1);
}

TEST(WriteTextFile, NewOnlyNameThatOpensADeviceIsAFailedWrite) {
  // Creating a new file can open a device on Windows ("nul" is one in every
  // folder); a name the program chose must give a file on disk.
#ifdef _WIN32
  const std::string device = "nul";
#else
  const std::string device = "/dev/null";
#endif
  EXPECT_EQ(WriteTextFile(device, "a\n", WritePolicy{platform::Creation::kNewOnly, {}}), -1);
  EXPECT_EQ(WriteTextFile(device, "a\n"), 0);
}

TEST(WriteTextFile, KeptFilesAreRefusedByIdentityAndLeftWhole) {
  ScratchFolder folder;
  WriteBytes(folder.File("list.txt"), "p\n");
  std::string text;
  std::optional<platform::FileIdentity> identity;
  ASSERT_EQ(ReadTextFile(folder.File("list.txt"), text, &identity), 0);
  ASSERT_TRUE(identity.has_value());
  std::filesystem::create_hard_link(folder.File("list.txt"), folder.File("other-name"));
  const WritePolicy keep_list{platform::Creation::kExisting, {*identity}};
  for (const std::string& name : {folder.File("list.txt"), folder.File("other-name")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteTextFile(name, "a\n", keep_list), -1);
    EXPECT_EQ(ReadBytes(folder.File("list.txt")), "p\n");
  }
  ASSERT_EQ(WriteTextFile(folder.File("out.pac"), "a\n", keep_list), 0);
  EXPECT_EQ(ReadBytes(folder.File("out.pac")), "a\r\n");
}

}  // namespace
}  // namespace textfile
