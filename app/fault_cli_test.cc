// Runs the built program on hostile input and in hostile folders, and checks
// the exact bytes it writes and that it never loses a file the user owns.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/cli_fixture.h"

namespace {

using testsupport::BarePac;
using testsupport::kOk;

namespace fs = std::filesystem;

using Faults = testsupport::CliTest;
using testsupport::SnapshotFolder;

// Runs the program as an unprivileged user when the tests run as root, since
// root would pass every permission check.
class WithoutPermission : public testsupport::CliTest {
 protected:
  void SetUp() override {
    // The unprivileged user must be able to enter the scratch folder.
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  }

  // Lets the scratch folder be removed when the tests do not run as root.
  void TearDown() override {
    if (Exists("locked")) fs::permissions(File("locked"), fs::perms::all);
  }

  std::string RunUnprivileged(const std::vector<std::string>& names) {
    return CheckedOutput(testsupport::RunProgram(testsupport::AsUnprivilegedUser(CommandFor(names)),
                                                 folder_.path().string()));
  }
};

TEST_F(WithoutPermission, ControlRunSucceeds) {
  // The same setup with a writable folder, so the failures below are the
  // permissions' doing and not the unprivileged launch's.
  MakeFolder("open");
  fs::permissions(File("open"), fs::perms::all);
  Write("open/list.txt", "p\n");
  EXPECT_EQ(RunUnprivileged({"open/list.txt"}), kOk);
  EXPECT_EQ(Bytes("open/list.pac"), BarePac("PROXY p; "));
}

TEST_F(WithoutPermission, FolderWithoutWritePermission) {
  MakeFolder("locked");
  Write("locked/list.txt", "p\n");
  Write("locked/common.txt", "// c\n");
  fs::permissions(File("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const auto before = SnapshotFolder(folder_.path());
  EXPECT_EQ(RunUnprivileged({"locked/list.txt"}), "Can't write to file locked/list.pac");
  EXPECT_EQ(RunUnprivileged({"locked/list.txt", "locked/out.pac"}),
            "Can't write to file locked/out.pac");
  EXPECT_EQ(SnapshotFolder(folder_.path()), before);
}

TEST_F(WithoutPermission, UnreadableFilesAndAReadOnlyPacFile) {
  MakeFolder("work");
  fs::permissions(File("work"), fs::perms::all);
  Write("work/list.txt", "p\n");
  Write("work/secret.txt", "s\n");
  Write("work/old.pac", "previous PAC");
  fs::permissions(File("work/secret.txt"), fs::perms::none);
  fs::permissions(File("work/old.pac"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto before = SnapshotFolder(folder_.path());
  EXPECT_EQ(RunUnprivileged({"work/secret.txt", "work/out.pac"}),
            "Can't open file work/secret.txt for reading.\n");
  EXPECT_EQ(RunUnprivileged({"work/list.txt", "work/out.pac", "work/secret.txt"}),
            "Can't open file work/secret.txt for reading.\n");
  EXPECT_EQ(RunUnprivileged({"work/list.txt", "work/old.pac"}), "Can't write to file work/old.pac");
  EXPECT_EQ(SnapshotFolder(folder_.path()), before);
}

// Bytes 01 to FF except the three that the reader treats specially.
std::string AllOrdinaryBytes() {
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != '\n' && b != '\r' && b != 0x1A) bytes += static_cast<char>(b);
  }
  return bytes;
}

TEST_F(Faults, LinksCountByWhatTheEntryIs) {
  Write("list.txt", "p\n");
  MakeFolder("elsewhere");
  // A dangling link is taken: writing through it would create its target.
  fs::create_symlink(File("elsewhere/target.pac"), File("list.pac"));
  // A link to a folder is a folder, not a common file.
  fs::create_directory_symlink(File("elsewhere"), File("common.txt"));
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pa1"), BarePac("PROXY p; "));
  EXPECT_FALSE(Exists("elsewhere/target.pac"));
}

TEST_F(Faults, CreatedPacFileHasTheModeTheUmaskLeaves) {
  // Readable by a web server under the usual umask, and never more open
  // than the user's umask allows.
  Write("list.txt", "p\n");
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    const mode_t before = umask(mask);
    const std::string typed = Run({"list.txt", "typed.pac"});
    const std::string derived = Run({"list.txt"});
    umask(before);
    EXPECT_EQ(typed, kOk);
    EXPECT_EQ(derived, kOk);
    for (const char* name : {"typed.pac", "list.pac"}) {
      struct stat info;
      ASSERT_EQ(stat(File(name).c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << name;
      fs::remove(File(name));
    }
  }
}

TEST_F(Faults, BinaryGarbageGivesExactBytes) {
  const std::string ordinary = AllOrdinaryBytes();         // 252 bytes: three chunks
  const std::string list = ordinary + "\r\n" + "\r\r\n" +  // only CRs: a blank line
                           std::string("x\0yyy\n", 6) +    // NUL drops the rest and the LF
                           "z\r\n" +                       // so this joins the line above
                           "\x1A" + std::string("\xFF\n\0never\n", 9);
  Write("garbage.bin", list);
  EXPECT_EQ(Run({"garbage.bin", "out.pac"}), kOk);
  EXPECT_EQ(Bytes("out.pac"), BarePac("PROXY " + ordinary + "; PROXY xz; "));
  EXPECT_EQ(Bytes("garbage.bin"), list);
}

TEST_F(Faults, Utf16FileGivesTheBytesBeforeItsFirstNul) {
  // "a:1\r\nb:2\r\n" in UTF-16LE with its byte order mark. With the CRs gone:
  //   FF FE 61 00 3A 00 31 00 00 0A | 00 62 00 3A 00 32 00 00 0A | 00
  // Each chunk ends after a LF and keeps only what stands before its first
  // NUL, so only FF FE 61 remains, with no line feed.
  const std::string utf16(
      "\xFF\xFE"
      "a\0:\0"
      "1\0\r\0\n\0"
      "b\0:\0"
      "2\0\r\0\n\0",
      22);
  Write("list.txt", utf16);
  EXPECT_EQ(Run({"list.txt", "out.pac"}), kOk);
  EXPECT_EQ(Bytes("out.pac"), BarePac("PROXY \xFF\xFE"
                                      "a; "));
}

// A line of `length` letters that never repeats with a short period, so a
// chunk taken twice or lost shows.
std::string LongLine(std::size_t length) {
  std::string line(length, ' ');
  std::uint32_t state = 12345;
  for (char& c : line) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return line;
}

TEST_F(Faults, EightMebibyteLineArrivesWhole) {
  const std::string line = LongLine(8u << 20);
  Write("list.txt", line + "\r\n");
  EXPECT_EQ(Run({"list.txt", "out.pac"}), kOk);
  EXPECT_EQ(Bytes("out.pac"), BarePac("PROXY " + line + "; "));
}

TEST_F(Faults, NulInAChunkThatSpansTwoReadBlocks) {
  // Chunks of 99 bytes from the line start: the one from byte 65439 to 65537
  // crosses 65536, where the reader's blocks meet. A NUL at 65500 drops the
  // rest of that chunk only.
  std::string line = LongLine(200000);
  line[65500] = '\0';
  Write("list.txt", line + "\n");
  EXPECT_EQ(Run({"list.txt", "out.pac"}), kOk);
  EXPECT_EQ(Bytes("out.pac"),
            BarePac("PROXY " + line.substr(0, 65500) + line.substr(65538) + "; "));
}

TEST_F(Faults, MillionLinesInOrder) {
  // Blank lines among them add nothing.
  const testsupport::ProxyList list = testsupport::MakeProxyList(0, 1000000, 1000);
  Write("list.txt", list.text);
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pac"), BarePac(list.entries));
}

}  // namespace
