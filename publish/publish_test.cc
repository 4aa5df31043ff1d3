// quenvar-publish, the built program, run as a child process: what it
// publishes, what the new file takes over from the old one, that every
// failure leaves the PAC file and its folder as they were, which folders it
// refuses, that links planted under its names reach nothing outside PAC's
// folder, the order of its flushes and rename, what a signal does before and
// during the rename, which answers of the check it accepts, that an
// unchanged document is left alone, and that a reader fetching the PAC file
// from nginx while it publishes again and again always gets one whole
// document.
//
// QUENVAR_PUBLISH_EXE names the program under test and QUENVAR_EXE the
// converter, whose output the published bytes must equal. With
// QUENVAR_LAUNCHER and QUENVAR_PROGRAM_OS=windows (see cli_fixture.h) the
// same tests run the Windows programs under Wine, leaving out what only a
// POSIX system has: modes, owners, links, the folder rule, strace, signals
// and pactester.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "publish/pac_answer_cases.h"
#include "testsupport/cli_fixture.h"
#include "testsupport/http_get.h"
#include "testsupport/nginx_server.h"
#include "testsupport/spawn.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::SnapshotFolder;

constexpr char kUsage[] = "Usage: quenvar-publish [--no-check] LIST PAC [COMMON]\n";
constexpr char kPrefix[] = "quenvar-publish: ";
constexpr char kOldPac[] = "the PAC file clients load now\r\n";
constexpr char kList[] = "192.0.2.10:3128\n";
constexpr char kCommon[] = "\nif (isPlainHostName(host)) return \"DIRECT\";\n";
// The missing ")" is a syntax error, which every PAC engine rejects.
constexpr char kBrokenCommon[] = "\nif (isPlainHostName(host) return \"DIRECT\";\n";
// A common text that names FindProxyForURL carries its own function header.
constexpr char kOwnHeader[] = "function FindProxyForURL(url, host)\n{\n";
// A common text whose FindProxyForURL returns `answer` for every URL.
std::string Returning(const std::string& answer) {
  return std::string(kOwnHeader) + " return \"" + answer + "\";\n";
}
// What the program notes when it publishes unchecked.
constexpr char kUnchecked[] = "pactester not found";

// Built with AddressSanitizer, which cannot start under a low address-space
// limit.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The folder of the Windows stand-in pactester.exe, or the empty text.
std::string StandInFolder() {
  const char* folder = std::getenv("QUENVAR_STAND_IN_FOLDER");
  return folder == nullptr ? "" : folder;
}

std::string PublishProgram() {
  const char* program = std::getenv("QUENVAR_PUBLISH_EXE");
  return program == nullptr ? "" : program;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True when `text` names the folder `path` itself, not only a folder in it.
bool NamesFolder(const std::string& text, const std::string& path) {
  for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
    if (at + path.size() == text.size() || text[at + path.size()] != '/') return true;
  }
  return false;
}

bool HasWord(const std::vector<std::string>& words, const std::string& word) {
  for (const std::string& each : words) {
    if (each == word) return true;
  }
  return false;
}

// How a run of the program is set up.
struct Launch {
  // The folder, in the scratch folder, that is the run's whole PATH:
  // "checker" holds a link to pactester, "no-checker" nothing. A Windows
  // program keeps Wine's PATH.
  std::string path_folder = "checker";
  std::string umask = "022";
  // Runs as user 65534 when the tests run as root.
  bool unprivileged = false;
  // The value of QUENVAR_PUBLISH_CHECK_SECONDS; when empty, it is unset.
  std::string check_seconds;
  // Runs under strace, where a sanitized build's leak check cannot work.
  bool traced = false;
  // Shell words run before the program, in the shell that starts it.
  std::string shell_prefix;
  // Windows: what the stand-in pactester answers, when it is to be found.
  std::optional<std::string> stand_in;
};

struct FileInfo {
  bool exists = false;
  bool regular = false;
  bool link = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  ino_t inode = 0;
  timespec modified{};
};

FileInfo InfoOf(const std::string& path) {
  FileInfo info;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return info;
  info.exists = true;
  info.regular = S_ISREG(status.st_mode);
  info.link = S_ISLNK(status.st_mode);
  info.mode = status.st_mode & 07777;
  info.owner = status.st_uid;
  info.group = status.st_gid;
  info.inode = status.st_ino;
  info.modified = status.st_mtim;
  return info;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Every entry below `root` with what lstat and a read give, links kept as
// links: what a run must not change outside PAC's folder.
std::map<std::string, std::string> DeepSnapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const FileInfo info = InfoOf(entry.path().string());
    std::ostringstream line;
    line << "mode " << std::oct << info.mode << std::dec << " owner " << info.owner << ":"
         << info.group;
    if (info.link) {
      line << " link to " << fs::read_symlink(entry.path()).string();
    } else if (info.regular) {
      line << " bytes " << testsupport::ReadBytes(entry.path().string()).value_or("<unreadable>");
    }
    entries[fs::relative(entry.path(), root).string()] = line.str();
  }
  return entries;
}

// The processes of group `group` that have not ended (zombies left out).
std::vector<pid_t> LiveMembers(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold spaces, so read after ')'.
    const std::size_t after = line.rfind(')');
    if (after == std::string::npos) continue;
    std::istringstream fields(line.substr(after + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') {
      members.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
    }
  }
  return members;
}

// Waits up to 5 s for every process of `group` to end; true when they did.
bool GroupEnds(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!LiveMembers(group).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The status code nginx at 127.0.0.1:`port` answers to a GET of `path` with
// If-Modified-Since `since`, or 0 when no whole answer came.
int ConditionalGetStatus(int port, const std::string& path, const std::string& since) {
  testsupport::HttpRequest request;
  request.headers = {"If-Modified-Since: " + since};
  const testsupport::HttpResponse response = testsupport::HttpGet(port, path, request);
  return response.error.empty() ? response.status : 0;
}

// One line of strace's output: "[pid ]call(arguments) = result".
struct TracedCall {
  std::string pid;
  std::string call;
  std::string arguments;
  std::string result;
};

std::vector<TracedCall> ReadTrace(const std::string& text) {
  std::vector<TracedCall> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    TracedCall call;
    const std::size_t digits = line.find_first_not_of("0123456789");
    if (digits != 0 && digits != std::string::npos && line[digits] == ' ') {
      // strace pads the pid to a width of its own.
      call.pid = line.substr(0, digits);
      line.erase(0, line.find_first_not_of(' ', digits));
    }
    // strace pads short calls with spaces before " = ".
    const std::size_t open = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    const std::size_t close = line.rfind(')', equals);
    if (open == std::string::npos || equals == std::string::npos || close == std::string::npos ||
        close < open) {
      continue;
    }
    call.call = line.substr(0, open);
    call.arguments = line.substr(open + 1, close - open - 1);
    call.result = line.substr(equals + 3);
    calls.push_back(call);
  }
  return calls;
}

// The first argument of a traced call ("3" of "fsync(3)").
std::string FirstArgument(const TracedCall& call) {
  return call.arguments.substr(0, call.arguments.find(','));
}

// The first quoted name among a traced call's arguments.
std::string FirstQuoted(const TracedCall& call) {
  const std::size_t start = call.arguments.find('"');
  if (start == std::string::npos) return "";
  return call.arguments.substr(start + 1, call.arguments.find('"', start + 1) - start - 1);
}

bool IsOpen(const TracedCall& call) { return call.call == "openat" || call.call == "open"; }

// The index of the last call before `before` that opened or closed `fd` in
// process `pid`, or -1.
int LastUseOfFd(const std::vector<TracedCall>& calls, int before, const std::string& pid,
                const std::string& fd) {
  for (int i = before - 1; i >= 0; --i) {
    const TracedCall& c = calls[i];
    if (c.pid != pid) continue;
    if (IsOpen(c) && c.result.compare(0, fd.size() + 1, fd + " ") == 0) return i;
    if (IsOpen(c) && c.result == fd) return i;
    if (c.call == "close" && FirstArgument(c) == fd) return i;
  }
  return -1;
}

// An fsync or fdatasync of `fd` in process `pid` among calls [from, to),
// with no close of it before; -1 when there is none.
int SyncOf(const std::vector<TracedCall>& calls, int from, int to, const std::string& pid,
           const std::string& fd) {
  for (int i = from; i < to && i < static_cast<int>(calls.size()); ++i) {
    const TracedCall& c = calls[i];
    if (c.pid != pid || FirstArgument(c) != fd) continue;
    if (c.call == "close") return -1;
    if ((c.call == "fsync" || c.call == "fdatasync") && c.result == "0") return i;
  }
  return -1;
}

// The end of a run that was sent a signal while it ran.
struct SignalledRun {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when it did not exit normally
  bool signal_sent = false;
  bool timed_out = false;
};

class Publish : public testsupport::CliTest {
 protected:
  void SetUp() override {
    ASSERT_NE(PublishProgram(), "") << "QUENVAR_PUBLISH_EXE names the program under test";
    // User 65534 enters the scratch folder and reads what is in it.
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // A PATH of one folder, so that no pactester installed on the machine
    // is found by chance when a test wants none or a stand-in.
    MakeFolder("checker");
    MakeFolder("no-checker");
    const std::string pactester = OnPath("pactester");
    if (!pactester.empty()) fs::create_symlink(pactester, File("checker/pactester"));
  }

  // Lets the scratch folder be removed when the tests do not run as root.
  void TearDown() override {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder_.path(), ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
  }

  // `name` as the test's PATH finds it, or the empty text.
  static std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      const std::string candidate = folder + "/" + name;
      if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  // The words that run the program with these arguments as `launch` says.
  std::vector<std::string> PublishCommand(const std::vector<std::string>& arguments,
                                          const Launch& launch) const {
    std::vector<std::string> words = {"env", "-u", "QUENVAR_PUBLISH_CHECK_SECONDS"};
    if (!ProgramIsWindows()) words.push_back("PATH=" + File(launch.path_folder));
    if (!launch.check_seconds.empty()) {
      words.push_back("QUENVAR_PUBLISH_CHECK_SECONDS=" + launch.check_seconds);
    }
    if (launch.stand_in.has_value()) {
      // Wine adds WINEPATH to the program's PATH.
      words.push_back("WINEPATH=Z:" + StandInFolder());
      words.push_back("QUENVAR_STAND_IN=" + *launch.stand_in);
    }
    if (launch.traced) {
      const char* options = std::getenv("ASAN_OPTIONS");
      const std::string before =
          options == nullptr || *options == '\0' ? "" : options + std::string(":");
      words.push_back("ASAN_OPTIONS=" + before + "detect_leaks=0");
    }
    if (!ProgramIsWindows()) {
      words.insert(words.end(),
                   {"/bin/sh", "-c",
                    launch.shell_prefix + "umask " + launch.umask + " && exec \"$0\" \"$@\""});
    }
    for (const std::string& word : LauncherWords()) words.push_back(word);
    words.push_back(PublishProgram());
    words.insert(words.end(), arguments.begin(), arguments.end());
    if (launch.unprivileged) words = testsupport::AsUnprivilegedUser(words);
    return words;
  }

  // Runs the program with these arguments in the scratch folder. A Windows
  // console's CR LF line ends come back as LF.
  ProgramResult RunPublish(const std::vector<std::string>& arguments, const Launch& launch = {}) {
    if (!ProgramIsWindows() && launch.path_folder == "checker") {
      EXPECT_TRUE(Exists("checker/pactester"))
          << "pactester is not on PATH: install the Debian package libpacparser1";
    }
    ProgramResult result =
        testsupport::RunProgram(PublishCommand(arguments, launch), folder_.path().string(), 60);
    if (ProgramIsWindows()) {
      for (std::string* text : {&result.out, &result.err}) {
        for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
      }
    }
    return result;
  }

  // Runs the program and expects it to publish: exit status 0, nothing on
  // standard output, and on standard error nothing, or only the note that
  // the document went out unchecked where no pactester is found.
  void ExpectPublishes(const std::vector<std::string>& arguments, const Launch& launch = {}) {
    const ProgramResult result = RunPublish(arguments, launch);
    const bool unchecked = !HasWord(arguments, "--no-check") &&
                           (ProgramIsWindows() || launch.path_folder != "checker");
    ExpectPublished(result, unchecked ? kUnchecked : "");
  }

  static void ExpectPublished(const ProgramResult& result, const std::string& note = "") {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    if (note.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      ExpectOneLine(result.err, note);
    }
  }

  // A failed run exits with 1 and says why in one line on standard error.
  static void ExpectFailed(const ProgramResult& result, const std::string& message) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    ExpectOneLine(result.err, message);
  }

  static void ExpectOneLine(const std::string& err, const std::string& part) {
    EXPECT_EQ(err.compare(0, sizeof kPrefix - 1, kPrefix), 0) << err;
    EXPECT_TRUE(!err.empty() && err.find('\n') == err.size() - 1) << "not one line: " << err;
    EXPECT_TRUE(Contains(err, part)) << "'" << part << "' is not in: " << err;
  }

  // What the converter itself writes for these names, through a PAC file
  // of its own.
  std::string Direct(const std::string& list, const std::string& common = "") {
    const std::string direct = File("direct.pac");
    std::vector<std::string> names = {list, direct};
    if (!common.empty()) names.push_back(common);
    EXPECT_EQ(Run(names), testsupport::kOk);
    std::string bytes = testsupport::ReadBytes(direct).value_or("(none)");
    fs::remove(direct);
    return bytes;
  }

  FileInfo Info(const std::string& name) const { return InfoOf(File(name)); }

  void Chmod(const std::string& name, mode_t mode) {
    ASSERT_EQ(chmod(File(name).c_str(), mode), 0) << name;
  }
  void Chown(const std::string& name, uid_t owner, gid_t group) {
    ASSERT_EQ(lchown(File(name).c_str(), owner, group), 0) << name;
  }

  // A stand-in program at `name`: a shell script with these commands.
  void InstallFake(const std::string& name, const std::string& commands) {
    MakeFolder(fs::path(name).parent_path().string());
    Write(name, "#!/bin/sh\n" + commands + "\n");
    Chmod(name, 0755);
  }

  // Starts `words` in the scratch folder, polls `target` with the child's
  // pid until it names a process, sends that process `signal_number`, and
  // waits for the child to end, killing it after 30 s.
  SignalledRun RunAndSignal(const std::vector<std::string>& words,
                            const std::function<pid_t(pid_t child)>& target, int signal_number) {
    SignalledRun run;
    testsupport::SpawnOptions options;
    options.folder = folder_.path().string();
    options.dies_with_parent = true;
    testsupport::Child child = testsupport::Spawn(words, options);
    EXPECT_GT(child.pid, 0) << "the program could not be started";
    if (child.pid <= 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    testsupport::ChildEnd end;
    bool ended = false;
    const bool sent = testsupport::PollUntil(
        deadline,
        [&] {
          ended = testsupport::ChildEnded(child.pid, end);
          const pid_t to = ended ? 0 : target(child.pid);
          return ended || (to > 0 && kill(to, signal_number) == 0);
        },
        std::chrono::milliseconds(5));
    run.signal_sent = sent && !ended;
    run.timed_out = !testsupport::CollectOutput(child, run.out, run.err, deadline);
    if (!ended) end = testsupport::EndChild(child.pid, false, 0, deadline);
    run.exit_status = end.exit_status;
    return run;
  }
};

TEST_F(Publish, PublishesWhatTheConverterWritesAndReplacesItLater) {
  MakeFolder("in");
  MakeFolder("www");
  Write("in/list.txt", "192.0.2.10:3128\n\n192.0.2.11:8080\n");
  Write("in/common.txt", kCommon);
  Write("in/other.txt", "198.51.100.7:80\n");
  Write("in/other-common.txt", "\nif (dnsDomainIs(host, \".test\")) return \"DIRECT\";\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string list;
    std::string common;  // named to the converter; common.txt beside the list else
  };
  const std::vector<Case> cases = {
      {"a new PAC file, with common.txt beside the list",
       {"in/list.txt", "www/proxy.pac"},
       "in/list.txt",
       ""},
      {"over it, with a named common file",
       {"in/other.txt", "www/proxy.pac", "in/other-common.txt"},
       "in/other.txt",
       "in/other-common.txt"},
      {"over it, by absolute names, with an empty word as the common file",
       {File("in/list.txt"), File("www/proxy.pac"), ""},
       "in/list.txt",
       ""},
      {"over it, unchecked", {"--no-check", "in/other.txt", "www/proxy.pac"}, "in/other.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPublishes(c.arguments);
    const std::optional<std::string> published = Bytes("www/proxy.pac");
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(*published, Direct(c.list, c.common));
    EXPECT_TRUE(Contains(*published, "DIRECT")) << "no common text";
    // Nothing is left beside it.
    EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
  }
}

TEST_F(Publish, GivesTheNewFileTheModeOfTheOneItReplaces) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX modes";
  Write("list.txt", kList);
  struct Case {
    const char* name;
    const char* umask;
    int before;  // the mode of the existing PAC file; -1 for none
    mode_t after;
  };
  const std::vector<Case> cases = {
      {"new, umask 022", "022", -1, 0644},
      {"new, umask 077", "077", -1, 0644},
      {"new, umask 000", "000", -1, 0644},
      {"0640 kept", "022", 0640, 0640},
      {"0751 kept", "022", 0751, 0751},
      {"0600 kept under umask 000", "000", 0600, 0600},
      {"set-user-ID left out", "022", 04755, 0755},
      {"set-group-ID and sticky left out", "022", 03664, 0664},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    MakeFolder(folder);
    const std::string pac = folder + "/proxy.pac";
    if (c.before >= 0) {
      Write(pac, kOldPac);
      Chmod(pac, static_cast<mode_t>(c.before));
    }
    Launch launch;
    launch.umask = c.umask;
    ExpectPublishes({"list.txt", pac}, launch);
    const FileInfo info = Info(pac);
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(info.mode, c.after) << std::oct << info.mode;
    EXPECT_EQ(Bytes(pac), Direct("list.txt"));
  }
}

// A link at the PAC name is replaced by the new file, with the mode of the
// file it led to, which stays as it was.
TEST_F(Publish, ReplacesALinkNotTheFileItLeadsTo) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX links";
  Write("list.txt", kList);
  MakeFolder("www");
  MakeFolder("elsewhere");
  Write("elsewhere/target.pac", kOldPac);
  Chmod("elsewhere/target.pac", 0640);
  fs::create_symlink(File("elsewhere/target.pac"), File("www/proxy.pac"));
  ExpectPublishes({"list.txt", "www/proxy.pac"});
  const FileInfo info = Info("www/proxy.pac");
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.mode, 0640u) << std::oct << info.mode;
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  EXPECT_EQ(Bytes("elsewhere/target.pac"), kOldPac);
  EXPECT_EQ(Info("elsewhere/target.pac").mode, 0640u);
}

// A web server that reads the file through its group, or as its owner, can
// read the new one too.
TEST_F(Publish, GivesTheNewFileTheGroupAndOwnerOfTheOneItReplaces) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX owners";
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  Chown("www/proxy.pac", 65534, 65534);
  Chmod("www/proxy.pac", 0640);
  ExpectPublishes({"list.txt", "www/proxy.pac"});
  const FileInfo info = Info("www/proxy.pac");
  EXPECT_EQ(info.owner, 65534u);
  EXPECT_EQ(info.group, 65534u);
  EXPECT_EQ(info.mode, 0640u) << std::oct << info.mode;
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
}

TEST_F(Publish, EveryFailureLeavesThePacFileAndItsFolderAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // in the case's folder
    std::string message;                 // a part of what standard error says
    bool posix_only;
    std::function<void(const std::string& folder, Launch& launch)> prepare;
  };
  const auto nothing = [](const std::string&, Launch&) {};
  const std::vector<Case> cases = {
      {"a missing list",
       {"in/missing.txt", "www/proxy.pac"},
       "quenvar-publish: Can't open file CASE/in/missing.txt for reading.\n",
       false,
       nothing},
      {"a missing common file",
       {"in/list.txt", "www/proxy.pac", "in/missing.txt"},
       "quenvar-publish: Can't open file CASE/in/missing.txt for reading.\n",
       false,
       nothing},
      {"a folder the user cannot write",
       {"in/list.txt", "www/proxy.pac"},
       "cannot make a temporary file in CASE/www",
       true,
       [this](const std::string& folder, Launch& launch) {
         // The user can read the PAC file, to compare, but not add one beside it.
         Chmod(folder + "/www/proxy.pac", 0644);
         Chmod(folder + "/www", 0555);
         launch.unprivileged = true;
       }},
      {"a syntax error in the common file, found by pactester",
       {"in/list.txt", "www/proxy.pac", "in/broken.txt"},
       "SyntaxError",
       true,
       nothing},
      {"a common script that never returns, stopped by the check's bound",
       {"in/list.txt", "www/proxy.pac", "in/endless.txt"},
       "pactester gave no answer from the new PAC file within 1 s",
       true,
       [](const std::string&, Launch& launch) { launch.check_seconds = "1"; }},
      {"a check bound that is no number of seconds",
       {"in/list.txt", "www/proxy.pac"},
       "QUENVAR_PUBLISH_CHECK_SECONDS is not a number of seconds above 0: 1s",
       false,
       [](const std::string&, Launch& launch) { launch.check_seconds = "1s"; }},
      {"a check bound of 0",
       {"in/list.txt", "www/proxy.pac"},
       "QUENVAR_PUBLISH_CHECK_SECONDS is not a number of seconds above 0: 0",
       false,
       [](const std::string&, Launch& launch) { launch.check_seconds = "0"; }},
      {"the PAC file is the list",
       {"www/proxy.pac", "www/proxy.pac"},
       "is an input of the run",
       false,
       [this](const std::string& folder, Launch&) { Write(folder + "/www/proxy.pac", kList); }},
      {"the PAC file is the list by another spelling",
       {"www/../www/proxy.pac", "www/proxy.pac"},
       "is an input of the run",
       false,
       [this](const std::string& folder, Launch&) { Write(folder + "/www/proxy.pac", kList); }},
      {"the PAC file is a link to the list",
       {"in/list.txt", "www/proxy.pac"},
       "is an input of the run",
       true,
       [](const std::string& folder, Launch&) {
         fs::remove(folder + "/www/proxy.pac");
         fs::create_symlink("../in/list.txt", folder + "/www/proxy.pac");
       }},
      {"the PAC file is the common.txt beside the list",
       {"www/list.txt", "www/common.txt"},
       "is an input of the run",
       false,
       [this](const std::string& folder, Launch&) {
         Write(folder + "/www/list.txt", kList);
         Write(folder + "/www/common.txt", kCommon);
       }},
      {"the PAC file is the common file named",
       {"in/list.txt", "www/proxy.pac", "www/proxy.pac"},
       "is an input of the run",
       false,
       nothing},
      {"the PAC file is a folder",
       {"in/list.txt", "www/proxy.pac"},
       "www/proxy.pac is a folder",
       false,
       [](const std::string& folder, Launch&) {
         fs::remove(folder + "/www/proxy.pac");
         fs::create_directory(folder + "/www/proxy.pac");
       }},
      {"the PAC file is a link to a device",
       {"in/list.txt", "www/proxy.pac"},
       "is not a regular file",
       true,
       [](const std::string& folder, Launch&) {
         fs::remove(folder + "/www/proxy.pac");
         fs::create_symlink("/dev/null", folder + "/www/proxy.pac");
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    if (c.posix_only && ProgramIsWindows()) continue;
    MakeFolder(folder + "/in");
    MakeFolder(folder + "/www");
    Write(folder + "/in/list.txt", kList);
    Write(folder + "/in/broken.txt", kBrokenCommon);
    Write(folder + "/in/endless.txt", "\n for (;;) {}\n");
    Write(folder + "/www/proxy.pac", kOldPac);
    if (!ProgramIsWindows()) Chmod(folder + "/www/proxy.pac", 0640);
    Launch launch;
    c.prepare(File(folder), launch);
    const FileInfo before = Info(folder + "/www/proxy.pac");
    const auto snapshot = SnapshotFolder(File(folder));
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(folder + "/" + argument);
    std::string message = c.message;
    if (Contains(message, "CASE")) message.replace(message.find("CASE"), 4, folder);
    ExpectFailed(RunPublish(arguments, launch), message);
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
    const FileInfo after = Info(folder + "/www/proxy.pac");
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.link, before.link);
  }
}

// Cases that need a user other than the owner of the files: the tests run
// as root, and the program as user 65534.
TEST_F(Publish, FailuresWhereTheUserMayNotReplaceOrGiveTheGroup) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX owners";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's files";
  Write("list.txt", kList);
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t pac_owner;
    gid_t pac_group;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The user may make files in a sticky folder, but not rename over
      // another user's: the group is the user's own, so the rename is reached.
      {"another user's file in a sticky folder", 01777, 0, 0, 65534, "cannot rename"},
      // The user's own file, but with a group the user is not in.
      {"a group the user is not in", 0755, 65534, 65534, 0, "cannot give"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    MakeFolder(folder);
    const std::string pac = folder + "/proxy.pac";
    Write(pac, kOldPac);
    Chown(pac, c.pac_owner, c.pac_group);
    Chmod(pac, 0644);
    Chown(folder, c.folder_owner, c.folder_owner);
    Chmod(folder, c.folder_mode);
    const auto snapshot = SnapshotFolder(File(folder));
    Launch launch;
    launch.unprivileged = true;
    ExpectFailed(RunPublish({"list.txt", pac}, launch), c.message);
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
    const FileInfo after = Info(pac);
    EXPECT_EQ(after.owner, c.pac_owner);
    EXPECT_EQ(after.group, c.pac_group);
  }
}

TEST_F(Publish, WrongCommandLinePrintsTheUsageAndExitsWith2) {
  Write("list.txt", kList);
  const auto snapshot = SnapshotFolder(folder_.path());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"list.txt"},
      {"list.txt", "proxy.pac", "common.txt", "more"},
      {"--no-check"},
      {"--no-check", "list.txt"},
      {"--no-check", "list.txt", "proxy.pac", "common.txt", "more"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(std::to_string(arguments.size()) + " words, " +
                 (HasWord(arguments, "--no-check") ? "with" : "without") + " --no-check");
    const ProgramResult result = RunPublish(arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, sizeof kUsage - 1), kUsage) << result.err;
    EXPECT_EQ(SnapshotFolder(folder_.path()), snapshot);
  }
}

// Without pactester nothing checks the script text: the file is published
// as the converter wrote it, broken or not, with a note; --no-check
// publishes it without the check and without the note.
TEST_F(Publish, UncheckedPublishingWithAndWithoutANote) {
  Write("list.txt", kList);
  Write("broken.txt", kBrokenCommon);
  struct Case {
    const char* name;
    std::string path_folder;
    bool no_check;
  };
  const std::vector<Case> cases = {
      {"no pactester on PATH", "no-checker", false},
      {"no pactester on PATH, --no-check", "no-checker", true},
      {"pactester on PATH, --no-check", "checker", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("proxy.pac"));
    Launch launch;
    launch.path_folder = c.path_folder;
    std::vector<std::string> arguments = {"list.txt", "proxy.pac", "broken.txt"};
    if (c.no_check) arguments.insert(arguments.begin(), "--no-check");
    ExpectPublishes(arguments, launch);
    EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt", "broken.txt"));
  }
}

TEST_F(Publish, RefusesFoldersThatOthersCanWrite) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no folder check on Windows";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  Write("list.txt", kList);
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool refused;
    // The folder is the parent of PAC's folder, which is safe itself.
    bool parent;
    // Run again as its owner, user 65534, it publishes.
    bool owner_publishes;
  };
  const std::vector<Case> cases = {
      {"another user's folder of mode 0755", 65534, 65534, 0755, true, false, true},
      {"a root folder of mode 0775 with another's group", 0, 65534, 0775, true, false, false},
      {"a root folder of mode 0777", 0, 0, 0777, true, false, false},
      {"a root folder of mode 0777 above PAC's folder", 0, 0, 0777, true, true, false},
      {"a root folder of mode 1777", 0, 0, 01777, false, false, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    const std::string checked = c.parent ? folder : folder + "/www";
    MakeFolder(folder + "/www");
    const std::string pac = folder + "/www/proxy.pac";
    Write(pac, kOldPac);
    Chown(pac, c.owner, c.group);
    Chmod(pac, 0644);
    Chown(checked, c.owner, c.group);
    Chmod(checked, c.mode);
    const auto snapshot = SnapshotFolder(File(folder));
    const FileInfo before = Info(pac);
    if (!c.refused) {
      ExpectPublishes({"list.txt", pac});
      EXPECT_EQ(Bytes(pac), Direct("list.txt"));
      continue;
    }
    const ProgramResult result = RunPublish({"list.txt", pac});
    ExpectFailed(result, "run quenvar-publish as its owner");
    EXPECT_TRUE(NamesFolder(result.err, File(checked))) << result.err;
    EXPECT_TRUE(Contains(result.err, "runuser -u")) << result.err;
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
    EXPECT_EQ(Info(pac).inode, before.inode);
    if (c.owner_publishes) {
      Launch launch;
      launch.unprivileged = true;
      ExpectPublishes({"list.txt", pac}, launch);
      EXPECT_EQ(Bytes(pac), Direct("list.txt"));
    }
  }
}

// The folders on the way to PAC count as well as those above where it ends
// up: another user's folder on the typed path may hold a link to a safe
// folder of root's, which that user can point elsewhere at any time.
TEST_F(Publish, RefusesAPathThroughAnotherUsersFolder) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no folder check on Windows";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  Write("list.txt", kList);
  MakeFolder("rootsafe");
  Write("rootsafe/proxy.pac", kOldPac);
  Chmod("rootsafe/proxy.pac", 0600);
  MakeFolder("theirs");
  fs::create_directory_symlink(File("rootsafe"), File("theirs/pac"));
  Chown("theirs", 65534, 65534);
  const auto snapshot = SnapshotFolder(File("rootsafe"));
  const ProgramResult result = RunPublish({"list.txt", "theirs/pac/proxy.pac"});
  ExpectFailed(result, "run quenvar-publish as its owner");
  EXPECT_TRUE(NamesFolder(result.err, File("theirs"))) << result.err;
  EXPECT_EQ(SnapshotFolder(File("rootsafe")), snapshot);
  EXPECT_EQ(Info("rootsafe/proxy.pac").mode, 0600u);
  // Through root's own folder the same link is root's own doing.
  MakeFolder("mine");
  fs::create_directory_symlink(File("rootsafe"), File("mine/pac"));
  ExpectPublishes({"list.txt", "mine/pac/proxy.pac"});
  EXPECT_EQ(Bytes("rootsafe/proxy.pac"), Direct("list.txt"));
}

// In a sticky folder that others may write, anyone may add an entry: a
// link another user put there, on the way to PAC or as PAC itself, or a
// file of theirs under PAC's name, is refused; root's own are used.
TEST_F(Publish, RefusesWhatAnotherUserPutInAStickyFolder) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no folder check on Windows";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to other users";
  Write("list.txt", kList);
  MakeFolder("rootsafe");
  Write("rootsafe/proxy.pac", kOldPac);
  Chmod("rootsafe/proxy.pac", 0600);
  MakeFolder("shared");
  Chmod("shared", 01777);
  fs::create_directory_symlink(File("rootsafe"), File("shared/theirs"));
  Chown("shared/theirs", 65534, 65534);
  fs::create_symlink(File("rootsafe/proxy.pac"), File("shared/their-link.pac"));
  Chown("shared/their-link.pac", 65534, 65534);
  Write("shared/their-file.pac", kOldPac);
  Chown("shared/their-file.pac", 65534, 65534);
  struct Case {
    const char* pac;
    const char* named;  // the entry the message names
  };
  const Case cases[] = {{"shared/theirs/proxy.pac", "shared/theirs"},
                        {"shared/their-link.pac", "shared/their-link.pac"},
                        {"shared/their-file.pac", "shared/their-file.pac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pac);
    const auto snapshot = DeepSnapshot(File("."));
    const ProgramResult result = RunPublish({"list.txt", c.pac});
    ExpectFailed(result, "belongs to");
    EXPECT_TRUE(Contains(result.err, c.named)) << result.err;
    EXPECT_EQ(DeepSnapshot(File(".")), snapshot);
  }
  // The same link, root's own, is root's own doing.
  fs::create_directory_symlink(File("rootsafe"), File("shared/mine"));
  ExpectPublishes({"list.txt", "shared/mine/proxy.pac"});
  EXPECT_EQ(Bytes("rootsafe/proxy.pac"), Direct("list.txt"));
}

// With standard input and error closed at the start, the next files the run
// opens would take their descriptors, and its note would go into the new
// PAC file.
TEST_F(Publish, ClosedStandardStreamsNeverReceiveWhatThePublisherPrints) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX descriptors";
  Write("list.txt", kList);
  Launch launch;
  launch.path_folder = "no-checker";  // so that the note is printed
  launch.shell_prefix = "exec 0<&- 2>&- && ";
  const ProgramResult result = RunPublish({"list.txt", "proxy.pac"}, launch);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(Bytes("proxy.pac"), Direct("list.txt"));
}

// A signal ignored when the run starts (nohup, a background job of a
// script) stays ignored, as every shell leaves it: the run publishes.
TEST_F(Publish, SignalIgnoredFromTheStartStaysIgnored) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  const std::string started = File("checker-started");
  InstallFake("stand-in/pactester",
              ": > '" + started + "'\n/bin/sleep 1\necho 'PROXY 192.0.2.10:3128; '");
  Launch launch;
  launch.path_folder = "stand-in";
  launch.shell_prefix = "trap '' HUP && ";
  const SignalledRun run = RunAndSignal(
      PublishCommand({"list.txt", "www/proxy.pac"}, launch),
      [&](pid_t child) { return fs::exists(started) ? child : 0; }, SIGHUP);
  EXPECT_TRUE(run.signal_sent);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
}

// The room the reads reserve for the list's size never takes the room the
// write needs: a list that ends at a Ctrl-Z, before a sparse tail a little
// shorter than the address-space limit, is published.
TEST_F(Publish, ListSizeIsOnlyAHintForTheRoomReserved) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX limits";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space";
  constexpr std::uint64_t kLimit = std::uint64_t{32} << 20;
  const std::string text = "192.0.2.10:3128\r\n\x1A";
  Write("list.txt", text);
  fs::resize_file(File("list.txt"), text.size() + kLimit - (std::uint64_t{3} << 20));
  testsupport::ChildLimits limits;
  limits.address_space_bytes = kLimit;
  const ProgramResult result =
      testsupport::RunProgram(PublishCommand({"--no-check", "list.txt", "proxy.pac"}, {}),
                              folder_.path().string(), 30, limits);
  ExpectPublished(result);
  Write("short.txt", "192.0.2.10:3128\r\n");
  EXPECT_EQ(Bytes("proxy.pac"), Direct("short.txt"));
}

// A local user who can write PAC's folder plants links under the names the
// run uses: PAC itself leads to a file outside, and an attacker renames a
// link to another outside file over the temporary name as soon as it
// appears. Whatever the run ends with, no file outside the folder changes.
TEST_F(Publish, LinksPlantedUnderItsNamesReachNothingOutsideThePacFolder) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX links";
  constexpr int kRounds = 6;
  Write("list.txt", kList);
  MakeFolder("www");
  MakeFolder("outside");
  Write("outside/target.pac", kOldPac);
  Chmod("outside/target.pac", 0640);
  Write("outside/secret", "a file only its owner may read\n");
  Chmod("outside/secret", 0600);
  if (geteuid() == 0) Chown("outside/target.pac", 0, 65534);
  const auto outside = DeepSnapshot(File("outside"));

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, File("www").c_str(), IN_CREATE), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread attacker([&] {
    alignas(inotify_event) char events[4096];
    int planted = 0;
    while (!stop) {
      pollfd ready = {watch, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.rfind(".proxy.pac.", 0) != 0) continue;
        const std::string link = File("www/attack" + std::to_string(planted++));
        if (symlink(File("outside/secret").c_str(), link.c_str()) == 0 &&
            rename(link.c_str(), File("www/" + name).c_str()) == 0) {
          ++swaps;
        }
      }
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& entry : fs::directory_iterator(File("www"))) fs::remove(entry.path());
    fs::create_symlink(File("outside/target.pac"), File("www/proxy.pac"));
    // Unchecked, the swap is found just before the rename; with the check,
    // pactester may meet the swapped name first and fail on its own.
    const bool checked = round % 2 == 0;
    std::vector<std::string> arguments = {"list.txt", "www/proxy.pac"};
    if (!checked) arguments.insert(arguments.begin(), "--no-check");
    const ProgramResult result = RunPublish(arguments);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "");
    if (result.exit_status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(Info("www/proxy.pac").regular);
      EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
    } else {
      ExpectFailed(result, checked ? "" : "was replaced");
      EXPECT_FALSE(Contains(result.err, "only its owner")) << "the secret leaked: " << result.err;
      EXPECT_TRUE(Info("www/proxy.pac").link);
    }
    EXPECT_EQ(DeepSnapshot(File("outside")), outside);
  }
  stop = true;
  attacker.join();
  close(watch);
  EXPECT_GT(swaps.load(), 0) << "the attacker never saw a temporary file";
}

// Under strace: the temporary file, made relative to the held folder,
// exclusively and never through a link, is flushed before the rename, and
// the folder after it, so that a crash leaves the old document or the new
// one under PAC's name.
TEST_F(Publish, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  if (ProgramIsWindows()) GTEST_SKIP() << "strace traces Linux programs";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  std::vector<std::string> words = {
      "strace", "-f",
      "-o",     File("trace"),
      "-e",     "trace=open,openat,creat,close,fsync,fdatasync,rename,renameat,renameat2"};
  Launch launch;
  launch.traced = true;
  for (const std::string& word :
       PublishCommand({"--no-check", "list.txt", "www/proxy.pac"}, launch)) {
    words.push_back(word);
  }
  ExpectPublished(testsupport::RunProgram(words, folder_.path().string(), 60));
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  const std::string trace = Bytes("trace").value_or("");
  const std::vector<TracedCall> calls = ReadTrace(trace);

  int rename_at = -1;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    if (calls[i].call.rfind("rename", 0) == 0 && Contains(calls[i].arguments, "\"proxy.pac\"") &&
        calls[i].result == "0") {
      rename_at = i;
    }
  }
  ASSERT_GE(rename_at, 0) << "no rename to proxy.pac:\n" << trace;
  const TracedCall& rename = calls[rename_at];
  const std::string pid = rename.pid;
  const std::string temp_name = FirstQuoted(rename);
  // ".proxy.pac." and ten characters, hidden beside PAC.
  EXPECT_EQ(temp_name.rfind(".proxy.pac.", 0), 0u) << temp_name;
  EXPECT_EQ(temp_name.size(), sizeof ".proxy.pac." - 1 + 10) << temp_name;
  const std::string folder_fd = FirstArgument(rename);
  ASSERT_NE(folder_fd, "AT_FDCWD") << "the rename is not relative to a held folder:\n" << trace;

  // The folder: opened before the rename and not closed since.
  const int folder_open = LastUseOfFd(calls, rename_at, pid, folder_fd);
  ASSERT_GE(folder_open, 0) << trace;
  EXPECT_TRUE(IsOpen(calls[folder_open])) << "fd " << folder_fd << " is closed:\n" << trace;
  // Reached one folder at a time, the held folder is opened last as "."
  // relative to the descriptor of the way there.
  const std::string folder_name = FirstQuoted(calls[folder_open]);
  EXPECT_TRUE(folder_name == "www" || folder_name == "www/" || folder_name == "." ||
              fs::path(folder_name).filename() == "www")
      << trace;

  // The temporary file: the last open of its name before the rename.
  int temp_open = -1;
  for (int i = rename_at - 1; i >= 0 && temp_open < 0; --i) {
    if (calls[i].pid == pid && IsOpen(calls[i]) && FirstQuoted(calls[i]) == temp_name)
      temp_open = i;
  }
  ASSERT_GE(temp_open, 0) << "no open of " << temp_name << ":\n" << trace;
  const TracedCall& temp = calls[temp_open];
  EXPECT_EQ(FirstArgument(temp), folder_fd) << "not made relative to the held folder";
  for (const char* flag : {"O_CREAT", "O_EXCL", "O_NOFOLLOW", "0600"}) {
    EXPECT_TRUE(Contains(temp.arguments, flag)) << flag << " missing: " << temp.arguments;
  }
  const std::string temp_fd = temp.result.substr(0, temp.result.find(' '));
  EXPECT_GE(SyncOf(calls, temp_open + 1, rename_at, pid, temp_fd), 0)
      << "the temporary file is not flushed before the rename:\n"
      << trace;
  EXPECT_GE(SyncOf(calls, rename_at + 1, static_cast<int>(calls.size()), pid, folder_fd), 0)
      << "the folder is not flushed after the rename:\n"
      << trace;
}

// A signal before the rename ends the run at once: the checker goes with
// its whole process group, even one that ignores TERM, the temporary file
// is removed and PAC is as it was.
TEST_F(Publish, SignalDuringTheCheckEndsTheRunAndLeavesThePacFile) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  Write("list.txt", kList);
  MakeFolder("www");
  const std::string marks = File("marks");
  // A checker that ignores TERM, with a child in its group, that writes
  // its process group and then a mark, and never answers.
  std::string checker = "trap '' TERM\n";
  // The fifth field of /proc/PID/stat is the process group.
  checker += "read -r stat < /proc/$$/stat\nset -- $stat\n";
  checker += "echo \"$5\" > '" + marks + ".group'\n";
  checker += "/bin/sleep 120 </dev/null >/dev/null 2>&1 &\n";
  checker += ": > '" + marks + ".started'\nwait";
  InstallFake("stand-in/pactester", checker);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(std::string("signal ") + strsignal(signal_number));
    fs::remove(marks + ".group");
    fs::remove(marks + ".started");
    Write("www/proxy.pac", kOldPac);
    const auto snapshot = SnapshotFolder(File("www"));
    Launch launch;
    launch.path_folder = "stand-in";
    // A bound longer than this test waits: the run must end on the signal.
    launch.check_seconds = "100";
    const SignalledRun run = RunAndSignal(
        PublishCommand({"list.txt", "www/proxy.pac"}, launch),
        [&](pid_t child) { return fs::exists(marks + ".started") ? child : 0; }, signal_number);
    EXPECT_TRUE(run.signal_sent) << run.err;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    ExpectOneLine(run.err, "stopped by a signal");
    EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
    const pid_t group = std::atoi(Bytes("marks.group").value_or("0").c_str());
    ASSERT_GT(group, 0);
    ASSERT_NE(group, getpgrp()) << "the checker has no process group of its own";
    EXPECT_TRUE(GroupEnds(group)) << "the checker's group lives on";
    kill(-group, SIGKILL);
  }
}

// From the moment the rename starts a signal is held: TERM sent while
// strace holds the rename back ends the run with 0, and PAC is the new
// document.
TEST_F(Publish, SignalDuringTheRenameIsHeldAndTheExitStatusSaysPublished) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  Write("list.txt", kList);
  MakeFolder("www");
  Write("www/proxy.pac", kOldPac);
  const std::string renames = "rename,renameat,renameat2";
  std::vector<std::string> words = {"strace", "-f",
                                    "-o",     File("trace"),
                                    "-e",     "trace=" + renames,
                                    "-e",     "inject=" + renames + ":delay_enter=1000000"};
  Launch launch;
  launch.traced = true;
  for (const std::string& word :
       PublishCommand({"--no-check", "list.txt", "www/proxy.pac"}, launch)) {
    words.push_back(word);
  }
  // strace writes the call when it enters it, before the delay, and ends
  // its line only when it returns, so the test ends the line itself. The
  // line starts with the program's pid.
  const auto renaming = [this](pid_t) -> pid_t {
    for (const TracedCall& call : ReadTrace(Bytes("trace").value_or("") + ") = ?\n")) {
      if (call.call.rfind("rename", 0) == 0) return std::atoi(call.pid.c_str());
    }
    return 0;
  };
  const SignalledRun run = RunAndSignal(words, renaming, SIGTERM);
  EXPECT_TRUE(run.signal_sent) << Bytes("trace").value_or("");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
  EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
}

// Each document here makes pactester answer something that is no PAC
// result for one of the URLs the check asks: the run is refused, naming
// the URL and the answer.
TEST_F(Publish, CheckRefusesAnAnswerThatIsNoProxyList) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no pactester under Wine";
  struct Case {
    const char* name;
    std::string list;
    std::string common;
    std::string url;
    std::string answer;  // a part of the answer in the message; empty for none
  };
  std::vector<Case> cases = {
      {"a comment line in the list", "192.0.2.10:3128\n# the spare proxy\n", kCommon,
       "http://example.com/", "PROXY # the spare proxy"},
      {"a # after a proxy in the list", "192.0.2.10:3128 # the main proxy\n", kCommon,
       "http://example.com/", "PROXY 192.0.2.10:3128 # the main proxy"},
      {"http:// before a host in the list", "http://192.0.2.10:3128\n", kCommon,
       "http://example.com/", "PROXY http://192.0.2.10:3128"},
      {"a script error", kList, kBrokenCommon, "http://example.com/", "SyntaxError"},
      {"a common script that returns a number", kList, "\nreturn 4711.5;\n", "http://example.com/",
       "4711.5"},
      {"a bad answer for plain host names only", kList,
       "\nif (isPlainHostName(host)) return \"DIRECT DIRECT\";\n", "http://intranet/",
       "DIRECT DIRECT"},
      {"an empty answer for https only", kList,
       "\nif (url.substring(0, 6) == \"https:\") return \"\";\n", "https://example.com/", ""},
      {"a port that is no number", "192.0.2.10:http\n", kCommon, "http://example.com/",
       "PROXY 192.0.2.10:http"},
  };
  // Every answer of the grammar's table that is no proxy list, given by a
  // common file for every URL, and quoted whole in the message.
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    if (!c.well_formed) {
      cases.push_back({c.answer, kList, Returning(c.answer), "http://example.com/",
                       '"' + std::string(c.answer) + '"'});
    }
  }
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    MakeFolder(folder);
    Write(folder + "/list.txt", c.list);
    Write(folder + "/common.txt", c.common);
    Write(folder + "/proxy.pac", kOldPac);
    const auto snapshot = SnapshotFolder(File(folder));
    const ProgramResult result = RunPublish({folder + "/list.txt", folder + "/proxy.pac"});
    ExpectFailed(result, c.url);
    EXPECT_TRUE(Contains(result.err, c.answer)) << result.err;
    EXPECT_EQ(SnapshotFolder(File(folder)), snapshot);
  }
}

// Under Wine, with a stand-in for pactester: the publisher's own check on
// Windows, from starting the checker to ending it at the bound.
TEST_F(Publish, WindowsCheckTakesGoodAnswersAndRefusesTheRest) {
  if (!ProgramIsWindows()) GTEST_SKIP() << "the Windows checker";
  ASSERT_NE(StandInFolder(), "") << "QUENVAR_STAND_IN_FOLDER names the stand-in's folder";
  Write("list.txt", kList);
  MakeFolder("www");
  struct Case {
    std::string answer;
    int exit_status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"PROXY 192.0.2.10:3128; ", 0, ""},
      {"error", 1, "SyntaxError"},
      {"5", 1, "the new PAC file answers \"5\" for http://example.com/"},
      {"silent", 1, "pactester gave no answer from the new PAC file within 2 s"},
  };
  // Every answer of the grammar's table, as the checker's own answer.
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    cases.push_back({c.answer, c.well_formed ? 0 : 1,
                     c.well_formed ? "" : "answers \"" + std::string(c.answer) + "\" for"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Write("www/proxy.pac", kOldPac);
    const auto snapshot = SnapshotFolder(File("www"));
    Launch launch;
    launch.stand_in = c.answer;
    launch.check_seconds = "2";
    const ProgramResult result = RunPublish({"list.txt", "www/proxy.pac"}, launch);
    if (c.exit_status == 0) {
      ExpectPublished(result);
      EXPECT_EQ(Bytes("www/proxy.pac"), Direct("list.txt"));
    } else {
      ExpectFailed(result, c.message);
      EXPECT_EQ(SnapshotFolder(File("www")), snapshot);
    }
  }
}

TEST_F(Publish, CheckAcceptsWellFormedAnswers) {
  if (ProgramIsWindows()) GTEST_SKIP() << "no pactester under Wine";
  struct Case {
    const char* name;
    std::string list;
    std::string common;
  };
  std::vector<Case> cases = {
      {"plain host names DIRECT, the rest through the list",
       "192.0.2.10:3128\n\n[2001:db8::1]:8080\nproxy.example:80\n", kCommon},
  };
  // Every well-formed answer of the grammar's table, given by a common file.
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    if (c.well_formed) cases.push_back({c.answer, kList, Returning(c.answer)});
  }
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    MakeFolder(folder);
    Write(folder + "/list.txt", c.list);
    Write(folder + "/common.txt", c.common);
    ExpectPublishes({folder + "/list.txt", folder + "/proxy.pac"});
    EXPECT_EQ(Bytes(folder + "/proxy.pac"), Direct(folder + "/list.txt"));
  }
}

// A document equal to PAC's leaves PAC as it is, so web servers keep
// answering 304 to the conditional requests of clients that have it.
TEST_F(Publish, UnchangedDocumentLeavesThePacFileAlone) {
  Write("list.txt", kList);
  Write("other.txt", "198.51.100.7:80\n");
  MakeFolder("www");
  // Without pactester under Wine, --no-check keeps the runs silent.
  std::vector<std::string> arguments = {"list.txt", "www/proxy.pac"};
  if (ProgramIsWindows()) arguments.insert(arguments.begin(), "--no-check");
  ExpectPublishes(arguments);
  // A time in the past, so that any new file would show a later one.
  const timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, File("www/proxy.pac").c_str(), past, 0), 0);
  const FileInfo before = Info("www/proxy.pac");

  testsupport::NginxServer nginx(File("nginx"), File("www"));
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const testsupport::HttpResponse first = testsupport::HttpGet(nginx.port(), "/proxy.pac");
  ASSERT_EQ(first.status, 200) << first.error;
  const std::string last_modified = first.Header("Last-Modified");
  ASSERT_NE(last_modified, "");

  ExpectPublishes(arguments);
  const FileInfo after = Info("www/proxy.pac");
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_TRUE(SameTime(after.modified, before.modified));
  EXPECT_EQ(SnapshotFolder(File("www")).size(), 1u);
  EXPECT_EQ(ConditionalGetStatus(nginx.port(), "/proxy.pac", last_modified), 304);

  // A changed document is served anew.
  arguments[arguments.size() - 2] = "other.txt";
  ExpectPublishes(arguments);
  EXPECT_EQ(ConditionalGetStatus(nginx.port(), "/proxy.pac", last_modified), 200);
}

// nginx serves the PAC file while it is published again and again, from
// two lists of very different sizes: every fetch gets one of the two whole
// documents, never a part, a mix or a missing file.
TEST_F(Publish, ReaderOfTheServedFileGetsOneWholeDocumentOrTheOther) {
  // A Windows program under Wine takes far longer to start.
  const int publishes = ProgramIsWindows() ? 12 : 40;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  MakeFolder("www");
  // About a hundred bytes, and more than the converter's 1 MiB block.
  Write("small.txt", testsupport::MakeProxyList(1, 2).text);
  Write("large.txt", testsupport::MakeProxyList(1, 50000).text);
  const std::string small = Direct("small.txt");
  const std::string large = Direct("large.txt");
  ASSERT_GT(large.size(), 1u << 20);
  ExpectPublishes({"--no-check", "small.txt", "www/proxy.pac"});

  testsupport::NginxServer nginx(File("nginx"), File("www"));
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  std::atomic<bool> stop{false};
  std::atomic<int> fetches{0};
  int small_seen = 0;
  int large_seen = 0;
  std::vector<std::string> wrong;  // what was wrong with the first few bad fetches
  std::thread reader([&] {
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      const testsupport::HttpResponse response = testsupport::HttpGet(nginx.port(), "/proxy.pac");
      if (response.error.empty() && response.status == 200 && response.body == small) {
        ++small_seen;
      } else if (response.error.empty() && response.status == 200 && response.body == large) {
        ++large_seen;
      } else if (wrong.size() < 5) {
        wrong.push_back("status " + std::to_string(response.status) + ", " +
                        std::to_string(response.body.size()) + " bytes, error '" + response.error +
                        "'");
      }
      ++fetches;
    }
  });
  int published = 0;
  for (int i = 0; i < publishes && std::chrono::steady_clock::now() < deadline; ++i) {
    const ProgramResult result =
        RunPublish({"--no-check", i % 2 == 0 ? "large.txt" : "small.txt", "www/proxy.pac"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (result.exit_status == 0) ++published;
    // Two more fetches: the second one started after this rename.
    const int seen = fetches;
    while (fetches < seen + 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  stop = true;
  reader.join();
  EXPECT_EQ(published, publishes) << "the time bound ran out";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " bad fetches, the first: " << wrong.front();
  EXPECT_GE(small_seen, publishes / 2);
  EXPECT_GE(large_seen, publishes / 2);
  EXPECT_EQ(small_seen + large_seen, fetches.load());
}

}  // namespace
