// What the Windows platform layer takes from Windows itself: file attributes,
// the lead bytes of the ANSI code page in use, and
// names handed to the file system in that code page. The CodePage932 cases
// run with Wine in a Japanese locale, the others in the C locale (code page
// 1252); each checks first that it got the code page it is about.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/name_completion.h"
#include "names/file_names.h"
#include "platform/platform.h"
#include "testsupport/test_files.h"

namespace {

using testsupport::ScratchFolder;

TEST(WindowsFiles, PresentMeansAnEntryThatIsNoFolder) {
  ScratchFolder folder;
  testsupport::WriteBytes(folder.File("list.txt"), "p\n");
  std::filesystem::create_directory(folder.File("sub"));
  EXPECT_TRUE(platform::FileIsPresent(folder.File("list.txt")));
  EXPECT_FALSE(platform::FileIsPresent(folder.File("sub")));
  EXPECT_FALSE(platform::FileIsPresent(folder.File("missing.txt")));
  EXPECT_FALSE(platform::FileIsPresent(folder.File("list.txt\\inside")));
  EXPECT_FALSE(platform::FileIsPresent(""));
}

TEST(WindowsFiles, DriveRelativeAndBackslashNames) {
  ScratchFolder folder;
  const std::string full = folder.path().string();
  ASSERT_EQ(full.substr(1, 2), ":\\") << full;
  testsupport::WriteBytes(folder.File("list.txt"), "p\n");
  char previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(full.c_str()));
  // "C:list.txt" is list.txt in the current folder of drive C:.
  const bool drive_relative = platform::FileIsPresent(full.substr(0, 2) + "list.txt");
  const bool other_name = platform::FileIsPresent(full.substr(0, 2) + "other.txt");
  ASSERT_TRUE(SetCurrentDirectoryA(previous));
  EXPECT_TRUE(drive_relative);
  EXPECT_FALSE(other_name);
  EXPECT_TRUE(platform::FileIsPresent(full + "\\list.txt"));
}

TEST(WindowsFiles, SizeOfADiskFile) {
  ScratchFolder folder;
  testsupport::WriteBytes(folder.File("three"), "a\nb");
  const int file = platform::OpenForReading(folder.File("three"));
  ASSERT_GE(file, 0);
  EXPECT_EQ(platform::DiskFileSize(file), 3u);
  EXPECT_TRUE(platform::CloseFile(file));
  const int console = platform::OpenForWriting("nul", platform::Creation::kExisting);
  ASSERT_GE(console, 0);
  EXPECT_EQ(platform::DiskFileSize(console), std::nullopt);
  EXPECT_TRUE(platform::CloseFile(console));
}

TEST(SingleByteCodePage, HasNoLeadBytes) {
  ASSERT_EQ(GetACP(), 1252u);
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_FALSE(platform::IsLeadByte(static_cast<unsigned char>(byte))) << byte;
  }
}

// U+8868, which code page 932 writes as 0x95 0x5C: its second byte is a
// backslash when taken on its own.
const char kHyo932[] = "\x95\x5C";
const wchar_t kHyoWide[] = L"\u8868";

TEST(CodePage932, LeadBytesAreThoseOfTheCodePage) {
  ASSERT_EQ(GetACP(), 932u);
  for (const int lead : {0x81, 0x95, 0x9F, 0xE0, 0xFC}) {
    EXPECT_TRUE(platform::IsLeadByte(static_cast<unsigned char>(lead))) << lead;
  }
  for (const int single : {0x00, 0x5C, 0x61, 0x80, 0xA0, 0xDF, 0xFD}) {
    EXPECT_FALSE(platform::IsLeadByte(static_cast<unsigned char>(single))) << single;
  }
}

TEST(CodePage932, NameCompletionKeepsTheCharacterWhole) {
  ASSERT_EQ(GetACP(), 932u);
  const std::string hyo = kHyo932;
  EXPECT_EQ(app::ReplaceExtension("a." + hyo, ".pac"), "a.pac");
  EXPECT_EQ(names::TakeDirectoryPart(hyo + "list.txt"), "");
  EXPECT_EQ(names::TakeDirectoryPart("dir\\" + hyo + ".txt"), "dir\\");
}

TEST(CodePage932, NamesReachTheFileSystemInTheCodePage) {
  ASSERT_EQ(GetACP(), 932u);
  ScratchFolder folder;
  const std::string name = folder.path().string() + "\\" + kHyo932 + ".txt";
  const int file = platform::OpenForWriting(name, platform::Creation::kNewOnly);
  ASSERT_GE(file, 0);
  ASSERT_TRUE(platform::CloseFile(file));
  EXPECT_TRUE(platform::FileIsPresent(name));
  const std::wstring wide = folder.path().wstring() + L"\\" + kHyoWide + L".txt";
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(platform::FileIsPresent(folder.path().string() + "\\\x95"));
}

}  // namespace
