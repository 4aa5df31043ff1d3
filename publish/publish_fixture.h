// The fixture of the publish tests: quenvar-publish, the built program, run
// as a child process in a scratch folder, beside the converter whose output
// the published bytes must equal.
//
// QUENVAR_PUBLISH_EXE names the program under test and QUENVAR_EXE the
// converter. With QUENVAR_LAUNCHER and QUENVAR_PROGRAM_OS=windows (see
// cli_fixture.h) the same tests run the Windows programs under Wine,
// leaving out what only a POSIX system has: modes, owners, links, the
// folder rule, strace, signals and pactester.
#ifndef QUENVAR_PUBLISH_PUBLISH_FIXTURE_H_
#define QUENVAR_PUBLISH_PUBLISH_FIXTURE_H_

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/cli_fixture.h"
#include "testsupport/file_status.h"
#include "testsupport/http_get.h"
#include "testsupport/run_program.h"
#include "testsupport/spawn.h"

namespace publish_test {

namespace fs = std::filesystem;
using testsupport::FileInfo;
using testsupport::InfoOf;
using testsupport::ProgramResult;
using testsupport::SnapshotFolder;

inline constexpr char kUsage[] =
    "Usage: quenvar-publish [--no-check] [--dry-run] LIST PAC [COMMON]\n";
inline constexpr char kPrefix[] = "quenvar-publish: ";
inline constexpr char kOldPac[] = "the PAC file clients load now\r\n";
inline constexpr char kList[] = "192.0.2.10:3128\n";
inline constexpr char kCommon[] = "\nif (isPlainHostName(host)) return \"DIRECT\";\n";
// The missing ")" is a syntax error, which every PAC engine rejects.
inline constexpr char kBrokenCommon[] = "\nif (isPlainHostName(host) return \"DIRECT\";\n";
// A common text that names FindProxyForURL carries its own function header.
inline constexpr char kOwnHeader[] = "function FindProxyForURL(url, host)\n{\n";
// A common text whose FindProxyForURL returns `answer` for every URL.
inline std::string Returning(const std::string& answer) {
  return std::string(kOwnHeader) + " return \"" + answer + "\";\n";
}
// What the program notes when it publishes unchecked.
inline constexpr char kUnchecked[] = "pactester not found";

// Built with AddressSanitizer, which cannot start under a low address-space
// limit.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The folder of the Windows stand-in pactester.exe, or the empty text.
inline std::string StandInFolder() {
  const char* folder = std::getenv("QUENVAR_STAND_IN_FOLDER");
  return folder == nullptr ? "" : folder;
}

inline std::string PublishProgram() {
  const char* program = std::getenv("QUENVAR_PUBLISH_EXE");
  return program == nullptr ? "" : program;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True when `text` names the folder `path` itself, not only a folder in it.
inline bool NamesFolder(const std::string& text, const std::string& path) {
  for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
    if (at + path.size() == text.size() || text[at + path.size()] != '/') return true;
  }
  return false;
}

inline bool HasWord(const std::vector<std::string>& words, const std::string& word) {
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
  // Runs as user 65534 when the tests run as root, in the groups listed
  // and no others.
  bool unprivileged = false;
  std::vector<unsigned> groups;
  // The value of QUENVAR_PUBLISH_CHECK_SECONDS; when empty, it is unset.
  std::string check_seconds;
  // Runs under strace, where a sanitized build's leak check cannot work.
  bool traced = false;
  // Shell words run before the program, in the shell that starts it.
  std::string shell_prefix;
  // Windows: what the stand-in pactester answers, when it is to be found.
  std::optional<std::string> stand_in;
};

inline bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The status code nginx at 127.0.0.1:`port` answers to a GET of `path` with
// If-Modified-Since `since`, or 0 when no whole answer came.
inline int ConditionalGetStatus(int port, const std::string& path, const std::string& since) {
  testsupport::HttpRequest request;
  request.headers = {"If-Modified-Since: " + since};
  const testsupport::HttpResponse response = testsupport::HttpGet(port, path, request);
  return response.error.empty() ? response.status : 0;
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
    const std::string pactester = testsupport::FindOnPath("pactester");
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

  // A new folder "caseN" in the scratch folder, for one case of a table.
  std::string NewCaseFolder() {
    const std::string folder = "case" + std::to_string(case_folders_++);
    MakeFolder(folder);
    return folder;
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
    if (launch.unprivileged) words = testsupport::AsUnprivilegedUser(words, launch.groups);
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

 private:
  int case_folders_ = 0;
};

}  // namespace publish_test

#endif  // QUENVAR_PUBLISH_PUBLISH_FIXTURE_H_
