// The POSIX walk, in-process: which folders and entries on the way it
// refuses, how it follows links one step at a time, where it ends, and what
// it leaves open. Each call runs in a child process of its own (see
// testsupport/in_child.h), so that a walk that never ends fails its case
// and a change of the current folder stays in the child.
#include "publish_os/walk.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "publish_os/failure.h"
#include "testsupport/descriptors.h"
#include "testsupport/in_child.h"
#include "testsupport/test_files.h"

namespace publish_os {
namespace {

using testsupport::IsOpen;
using testsupport::OpenDescriptors;
using testsupport::OutcomeInChild;

constexpr uid_t kNobody = 65534;

std::string ReasonName(Reason reason) {
  switch (reason) {
    case Reason::kForeignOwner:
      return "kForeignOwner";
    case Reason::kOthersMayWrite:
      return "kOthersMayWrite";
    case Reason::kForeignEntry:
      return "kForeignEntry";
    case Reason::kManyLinks:
      return "kManyLinks";
    case Reason::kUnchecked:
      return "kUnchecked";
    case Reason::kRelativeName:
      return "kRelativeName";
  }
  return "an unknown reason";
}

// What is left to read on `file`.
std::string ReadAll(int file) {
  std::string bytes;
  char block[4096];
  for (;;) {
    const ssize_t got = read(file, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return bytes + "(unreadable: " + std::strerror(errno) + ")";
    if (got == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(got));
  }
}

// The name of a user or group as the system gives it, or its number.
std::string UserNameOf(uid_t user) {
  const passwd* entry = getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}
std::string GroupNameOf(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

// A tree of folders, files and links in a scratch folder, each file holding
// its own name below the scratch folder, so that a case shows which one it
// reached. "S" stands for the scratch folder in what a case expects.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path().string();
    SetMode("", 0755);
    MakeFolder("safe", 0755);
    MakeFile("safe/file");
    MakeFolder("safe/sub", 0755);
    if (mkfifo(Path("safe/fifo").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo: " << errno;
    MakeFolder("open", 0777);
    MakeFolder("open/sub", 0755);
    MakeFile("open/file");
    MakeFolder("group", 0775);
    MakeFolder("sticky", 01777);
    MakeFile("sticky/file");
    MakeFile("sticky/linked");
    MakeHardLink("sticky/linked", "safe/other-name-of-linked");
    MakeFolder("sticky/sub", 0755);
    MakeLink("sticky/to-safe", Path("safe"));
    MakeLink("sticky/named-twice", "../safe");
    MakeHardLink("sticky/named-twice", "safe/other-name-of-a-link");
    MakeFolder("links", 0755);
    MakeLink("links/to-safe", "../safe");
    MakeLink("links/to-safe-absolute", Path("safe"));
    MakeLink("links/to-safe-slash", "../safe/");
    MakeLink("links/to-file", "../safe/file");
    MakeLink("links/to-file-slash", "../safe/file/");
    MakeLink("links/to-missing", "../safe/missing");
    MakeLink("links/to-open-sub", "../open/sub");
    MakeLink("links/to-open-sub-absolute", Path("open/sub"));
    MakeLink("links/to-open-file", "../open/file");
    MakeLink("links/up", "..");
    MakeLink("links/loop-a", "loop-b");
    MakeLink("links/loop-b", "loop-a");
    MakeLink("links/self", "self");
    MakeChain("chain40", 40);
    MakeChain("chain41", 41);
    // The longest text a link may have, which leads to safe/file through
    // steps of "." and empty ones.
    const std::size_t pad = (PATH_MAX - 1) - std::strlen("file");
    std::string longest;
    for (std::size_t i = 0; i < pad / 2; ++i) longest += "./";
    if (pad % 2 != 0) longest += "/";
    MakeLink("safe/longest-link", longest + "file");
    MakeFolder("A", 0777);
    MakeFolder("A/B", 0755);
    MakeFile("A/B/file");
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  // `text` with the scratch folder's name at its start written "S".
  std::string Short(const std::string& text) const {
    return text.rfind(root_, 0) == 0 ? "S" + text.substr(root_.size()) : text;
  }

  void SetMode(const std::string& relative, mode_t mode) {
    if (chmod(Path(relative).c_str(), mode) != 0) ADD_FAILURE() << "chmod " << relative;
  }
  void MakeFolder(const std::string& relative, mode_t mode) {
    if (mkdir(Path(relative).c_str(), 0700) != 0) ADD_FAILURE() << "mkdir " << relative;
    SetMode(relative, mode);
  }
  void MakeFile(const std::string& relative) {
    testsupport::WriteBytes(Path(relative), relative);
    SetMode(relative, 0644);
  }
  void MakeLink(const std::string& relative, const std::string& target) {
    if (symlink(target.c_str(), Path(relative).c_str()) != 0) {
      ADD_FAILURE() << "symlink " << relative << ": " << std::strerror(errno);
    }
  }
  // Another name of the entry itself, not followed when it is a link.
  void MakeHardLink(const std::string& existing, const std::string& relative) {
    if (linkat(AT_FDCWD, Path(existing).c_str(), AT_FDCWD, Path(relative).c_str(), 0) != 0) {
      ADD_FAILURE() << "link " << relative << ": " << std::strerror(errno);
    }
  }
  // `count` links in the folder `folder`, l0 leading to l1 and so on, the
  // last one to safe: walking l0 follows all of them.
  void MakeChain(const std::string& folder, int count) {
    MakeFolder(folder, 0755);
    for (int i = 0; i < count; ++i) {
      const std::string target = i + 1 < count ? "l" + std::to_string(i + 1) : "../safe";
      MakeLink(folder + "/l" + std::to_string(i), target);
    }
  }

  std::string Describe(const HeldFolder& folder) const { return "folder " + Short(folder.shown()); }

  // The kind of what was opened; for a file, its bytes, and whether the
  // descriptor handed back would make reads fail at once or reach a
  // program the run starts.
  static std::string Describe(const OpenedEntry& opened) {
    switch (opened.kind) {
      case Kind::kMissing:
        return "missing";
      case Kind::kFolder:
        return "folder";
      case Kind::kOther:
        return "other";
      case Kind::kFile:
        break;
    }
    std::string text = "file " + ReadAll(opened.file.get());
    const int status = fcntl(opened.file.get(), F_GETFL);
    if (status < 0 || (status & O_NONBLOCK) != 0) text += " (non-blocking)";
    const int flags = fcntl(opened.file.get(), F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) == 0) text += " (inherited by programs)";
    return text;
  }

  // What `call` gives, or what it threw.
  std::string Guarded(const std::function<std::string()>& call) const {
    try {
      return call();
    } catch (const RiskFound& found) {
      return "risk " + ReasonName(found.risk.reason) + " " + Short(found.risk.name) +
             (found.risk.error.empty() ? "" : " (" + found.risk.error + ")");
    } catch (const Failure& failure) {
      return "failure " + failure.reason;
    }
  }

  using Call = std::function<std::string()>;

  Call Walk(const std::string& prefix) const {
    return [this, prefix] { return Describe(WalkToFolder(prefix)); };
  }
  Call Input(const std::string& name) const {
    return [name] { return Describe(OpenInput(name)); };
  }
  Call Pac(const std::string& prefix, const std::string& name) const {
    return [prefix, name] { return Describe(OpenPac(WalkToFolder(prefix), name)); };
  }
  // `call` made by a user without privileges: the running user, or user
  // 65534 when that is root (the child gives up root's rights, which the
  // test process keeps), to whom GiveAway gives entries.
  static Call Unprivileged(const Call& call) {
    return [call] {
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        return std::string("cannot become user 65534: ") + std::strerror(errno);
      }
      return call();
    };
  }
  void GiveAway(const std::string& relative) const {
    if (geteuid() == 0 && lchown(Path(relative).c_str(), kNobody, kNobody) != 0) {
      ADD_FAILURE() << "lchown " << relative;
    }
  }

  // `call` made with `folder` as the current folder.
  Call From(const std::string& folder, const Call& call) const {
    return [this, folder, call] {
      if (chdir(Path(folder).c_str()) != 0) return std::string("chdir: ") + std::strerror(errno);
      return call();
    };
  }

  struct Case {
    const char* what;
    Call call;
    std::string expected;
  };

  void ExpectOutcomes(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(OutcomeInChild([&] { return Guarded(c.call); }), c.expected);
    }
  }

  testsupport::ScratchFolder scratch_;
  std::string root_;
};

const std::string kOpen = "risk kOthersMayWrite S/open";
const std::string kNotAFolder = "failure " + std::string(std::strerror(ENOTDIR));
const std::string kMissing = "failure " + std::string(std::strerror(ENOENT));
const std::string kLoop = "failure " + std::string(std::strerror(ELOOP));
const std::string kTooLong = "failure " + std::string(std::strerror(ENAMETOOLONG));

// Every folder from the root down is checked: one that its group or others
// may write is refused unless it is sticky, and so is all below it.
TEST_F(WalkTest, RefusesFoldersThatOthersMayWriteUnlessSticky) {
  std::string up_to_root = root_;
  for (const char c : root_) {
    if (c == '/') up_to_root += "/..";
  }
  ExpectOutcomes({
      {"a folder of one's own", Walk(Path("safe/")), "folder S/safe"},
      {"back up by ..", Walk(Path("safe/sub/../")), "folder S/safe"},
      {"up to the root by ..", Walk(up_to_root + "/"), "folder /"},
      {"an own folder of mode 0777", Walk(Path("open/")), kOpen},
      {"a folder below one of mode 0777", Walk(Path("open/sub/")), kOpen},
      {"a file in a folder of mode 0777", Input(Path("open/file")), kOpen},
      {"a folder its group may write", Walk(Path("group/")), "risk kOthersMayWrite S/group"},
      {"an own sticky folder of mode 01777", Walk(Path("sticky/")), "folder S/sticky"},
      {"a folder in the sticky folder", Walk(Path("sticky/sub/")), "folder S/sticky/sub"},
      {"a file in the sticky folder", Input(Path("sticky/file")), "file sticky/file"},
  });
}

// A step must be a folder, and be there; a name too long for the system is
// not taken as missing.
TEST_F(WalkTest, StepsThatAreNoFoldersFailWithTheSystemsWords) {
  const std::string too_long(NAME_MAX + 1, 'n');
  ExpectOutcomes({
      {"a file as a folder", Walk(Path("safe/file/")), kNotAFolder},
      {"a file as a folder on the way to an input", Input(Path("safe/file/x")), kNotAFolder},
      {"a missing folder", Walk(Path("safe/missing/")), kMissing},
      {"a folder name too long", Walk(Path("safe/" + too_long + "/")), kTooLong},
      {"an input name too long", Input(Path("safe/" + too_long)), kTooLong},
  });
}

// A link is read and its text walked one step at a time under the same
// rule, from the root when it is absolute.
TEST_F(WalkTest, FollowsLinksOneStepAtATimeUnderTheRule) {
  ExpectOutcomes({
      {"a relative link", Walk(Path("links/to-safe/")), "folder S/safe"},
      {"an absolute link", Walk(Path("links/to-safe-absolute/")), "folder S/safe"},
      {"a link ending in /", Walk(Path("links/to-safe-slash/")), "folder S/safe"},
      {"a link to ..", Walk(Path("links/up/safe/")), "folder S/safe"},
      {"a link through a folder of mode 0777", Walk(Path("links/to-open-sub/")), kOpen},
      {"an absolute link through it", Walk(Path("links/to-open-sub-absolute/")), kOpen},
      {"a link to a file in it", Input(Path("links/to-open-file")), kOpen},
      {"PAC as a link to a file in it", Pac(Path("links/"), "to-open-file"), kOpen},
      {"a link to a file", Input(Path("links/to-file")), "file safe/file"},
      {"PAC as a link to a file", Pac(Path("links/"), "to-file"), "file safe/file"},
      {"a link to a file, ending in /", Input(Path("links/to-file-slash")), kNotAFolder},
      {"a folder by that link", Walk(Path("links/to-file-slash/")), kNotAFolder},
      {"a link to a missing file", Input(Path("links/to-missing")), "missing"},
      {"a folder by that link", Walk(Path("links/to-missing/")), kMissing},
      {"a link of the longest text", Input(Path("safe/longest-link")), "file safe/file"},
  });
}

// Links that lead to links end, as the kernel's own walk ends, after 40.
TEST_F(WalkTest, FollowsFortyLinksAtMostAndEndsInALoop) {
  ExpectOutcomes({
      {"a chain of 40 links", Walk(Path("chain40/l0/")), "folder S/safe"},
      {"a chain of 41 links", Walk(Path("chain41/l0/")), kLoop},
      {"an input by a chain of 41 links", Input(Path("chain41/l0")), kLoop},
      {"two links that lead to each other", Walk(Path("links/loop-a/")), kLoop},
      {"an input by them", Input(Path("links/loop-a")), kLoop},
      {"PAC by them", Pac(Path("links/"), "loop-a"), kLoop},
      {"a link to itself", Input(Path("links/self")), kLoop},
  });
}

// In a folder that others may add to, a file or a link with another name
// could be another's doing; in a folder of one's own it is one's own.
TEST_F(WalkTest, RefusesEntriesWithOtherNamesInFoldersOthersMayAddTo) {
  const std::string linked = "risk kManyLinks S/sticky/linked";
  const std::string named_twice = "risk kManyLinks S/sticky/named-twice";
  ExpectOutcomes({
      {"an input with another name", Input(Path("sticky/linked")), linked},
      {"PAC with another name", Pac(Path("sticky/"), "linked"), linked},
      {"its other name in a folder of one's own", Input(Path("safe/other-name-of-linked")),
       "file sticky/linked"},
      {"a link with another name on the way", Walk(Path("sticky/named-twice/")), named_twice},
      {"a link with another name as the input", Input(Path("sticky/named-twice")), named_twice},
      {"an own link of one name", Walk(Path("sticky/to-safe/")), "folder S/safe"},
      {"PAC of one name", Pac(Path("sticky/"), "file"), "file sticky/file"},
  });
}

// Only a regular file is opened, and nothing waits: a pipe is reported, not
// opened.
TEST_F(WalkTest, OpensRegularFilesAloneAndNeverWaits) {
  ExpectOutcomes({
      {"an input file", Input(Path("safe/file")), "file safe/file"},
      {"a missing input", Input(Path("safe/missing")), "missing"},
      {"a pipe as the input", Input(Path("safe/fifo")), "other"},
      {"a folder as the input", Input(Path("safe/sub")), "folder"},
      {"a folder's name ending in /", Input(Path("safe/")), "folder"},
      {"a folder's name ending in .", Input(Path("safe/.")), "folder"},
      {"a folder's name ending in ..", Input(Path("safe/sub/..")), "folder"},
      {"PAC as a file", Pac(Path("safe/"), "file"), "file safe/file"},
      {"a missing PAC", Pac(Path("safe/"), "missing"), "missing"},
      {"a pipe as PAC", Pac(Path("safe/"), "fifo"), "other"},
      {"a folder as PAC", Pac(Path("safe/"), "sub"), "folder"},
      {"PAC named .", Pac(Path("safe/"), "."), "folder"},
      {"PAC named ..", Pac(Path("safe/"), ".."), "folder"},
  });
}

// A relative name is reached through the current folder, which is checked
// with every folder above it like any other.
TEST_F(WalkTest, ChecksTheCurrentFolderAndEveryFolderAboveIt) {
  ExpectOutcomes({
      {"the current folder", From("safe", Walk("")), "folder S/safe"},
      {"a folder in it", From("safe", Walk("sub/")), "folder S/safe/sub"},
      {"a bare input name", From("safe", Input("file")), "file safe/file"},
      {"a current folder below one of mode 0777", From("A/B", Walk("")),
       "risk kOthersMayWrite S/A"},
      {"a bare input name there", From("A/B", Input("file")), "risk kOthersMayWrite S/A"},
  });
}

// Only root can give entries away, so only root can make these.
TEST_F(WalkTest, RefusesWhatAnotherUserOwnsWhereTheyCouldSwapIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
  MakeFolder("theirs", 0755);
  MakeFile("safe/theirs");
  MakeFile("sticky/theirs");
  MakeLink("sticky/their-link", Path("safe"));
  MakeLink("safe/to-theirs", "theirs");
  for (const char* entry : {"theirs", "safe/theirs", "sticky/theirs", "sticky/their-link"}) {
    if (lchown(Path(entry).c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "lchown " << entry;
  }
  ExpectOutcomes({
      {"another user's folder", Walk(Path("theirs/")), "risk kForeignOwner S/theirs"},
      {"their file as the input", Input(Path("safe/theirs")), "risk kForeignEntry S/safe/theirs"},
      {"their file as the input by a link", Input(Path("safe/to-theirs")),
       "risk kForeignEntry S/safe/theirs"},
      {"their file as PAC in one's own folder", Pac(Path("safe/"), "theirs"), "file safe/theirs"},
      {"their file as PAC in a sticky folder", Pac(Path("sticky/"), "theirs"),
       "risk kForeignEntry S/sticky/theirs"},
      {"their link on the way in a sticky folder", Walk(Path("sticky/their-link/")),
       "risk kForeignEntry S/sticky/their-link"},
  });
}

// What the walk may not look at is reported in the system's words: the
// folder above one that may not be searched cannot be checked, and a file
// that may not be read is not opened.
TEST_F(WalkTest, ReportsWhatItMayNotLookAt) {
  MakeFolder("unsearchable", 0755);
  MakeFolder("unsearchable/sub", 0755);
  MakeFile("safe/unreadable");
  for (const char* entry : {"unsearchable", "unsearchable/sub", "safe/unreadable"}) GiveAway(entry);
  SetMode("unsearchable", 0600);
  SetMode("safe/unreadable", 0);
  ExpectOutcomes({
      {"a folder below one that may not be searched", Unprivileged(Walk(Path("unsearchable/sub/"))),
       "risk kUnchecked S (" + std::string(std::strerror(EACCES)) + ")"},
      {"a file that may not be read", Unprivileged(Input(Path("safe/unreadable"))),
       "failure " + std::string(std::strerror(EACCES))},
  });
  // So that the scratch folder can be removed by a user other than root.
  SetMode("unsearchable", 0755);
}

// A refusal names what was refused, its owner, group and mode, as they are.
TEST_F(WalkTest, RiskNamesTheEntryItsOwnerGroupAndMode) {
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string named;
    Reason reason;
    unsigned mode;
  };
  const std::vector<Case> cases = {
      {"a folder of mode 0777", [&] { WalkToFolder(Path("open/sub/")); }, "open",
       Reason::kOthersMayWrite, 0777},
      {"a file with another name", [&] { OpenInput(Path("sticky/linked")); }, "sticky/linked",
       Reason::kManyLinks, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat info;
    ASSERT_EQ(lstat(Path(c.named).c_str(), &info), 0);
    try {
      c.call();
      ADD_FAILURE() << "not refused";
    } catch (const RiskFound& found) {
      EXPECT_EQ(found.risk.reason, c.reason);
      EXPECT_EQ(found.risk.name, Path(c.named));
      EXPECT_EQ(found.risk.owner, UserNameOf(info.st_uid));
      EXPECT_EQ(found.risk.group, GroupNameOf(info.st_gid));
      EXPECT_EQ(found.risk.mode, c.mode);
      EXPECT_EQ(found.risk.error, "");
    }
  }
}

// A walk leaves open only the folder or file it hands back, whether it
// followed links or failed half way.
TEST_F(WalkTest, LeavesNoDescriptorOpenButWhatItHandsBack) {
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"a walk by links", [&] { WalkToFolder(Path("links/to-safe-absolute/sub/../")); }},
      {"a refused walk", [&] { WalkToFolder(Path("links/to-open-sub/")); }},
      {"a walk by too many links", [&] { WalkToFolder(Path("chain41/l0/")); }},
      {"an input by a link", [&] { OpenInput(Path("links/to-file")); }},
      {"a refused input", [&] { OpenInput(Path("sticky/linked")); }},
      {"PAC by a link", [&] { OpenPac(WalkToFolder(Path("links/")), "to-file"); }},
      {"a refused PAC", [&] { OpenPac(WalkToFolder(Path("sticky/")), "linked"); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    const std::set<int> before = OpenDescriptors();
    try {
      call();
    } catch (const RiskFound&) {
    } catch (const Failure&) {
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// A held folder's descriptor goes with it when it is moved, and is closed
// once, by the one that holds it last.
TEST_F(WalkTest, HeldFolderClosesItsDescriptorOnceByItsLastHolder) {
  const std::set<int> before = OpenDescriptors();
  std::optional<HeldFolder> first(WalkToFolder(Path("safe/")));
  const int safe = first->descriptor();
  HeldFolder held(std::move(*first));
  first.reset();
  EXPECT_TRUE(IsOpen(safe));
  EXPECT_EQ(held.descriptor(), safe);
  EXPECT_EQ(held.shown(), Path("safe"));

  std::optional<HeldFolder> second(WalkToFolder(Path("safe/sub/")));
  const int sub = second->descriptor();
  held = std::move(*second);
  EXPECT_FALSE(IsOpen(safe)) << "the folder it held before stays open";
  second.reset();
  EXPECT_TRUE(IsOpen(sub));
  EXPECT_EQ(held.descriptor(), sub);
  EXPECT_EQ(held.shown(), Path("safe/sub"));

  { HeldFolder last(std::move(held)); }
  EXPECT_FALSE(IsOpen(sub));
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace publish_os
