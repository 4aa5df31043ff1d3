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

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/cli_fixture.h"
#include "testsupport/file_status.h"
#include "testsupport/run_program.h"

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
std::string Returning(const std::string& answer);
// What the program notes when it publishes unchecked.
inline constexpr char kUnchecked[] = "pactester not found";
// The shell commands of a stand-in pactester that gives `answer` for every
// URL of the file it is handed after -f, as pactester -f prints them: one
// line "URL : ANSWER" each.
std::string AnsweringEveryUrl(const std::string& answer);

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
std::string StandInFolder();

// The program under test, from QUENVAR_PUBLISH_EXE, or the empty text.
std::string PublishProgram();

bool Contains(const std::string& text, const std::string& part);

// True when `text` names the folder `path` itself, not only a folder in it.
bool NamesFolder(const std::string& text, const std::string& path);

bool HasWord(const std::vector<std::string>& words, const std::string& word);

// How a run of the program is set up.
struct Launch {
  // The folder, in the scratch folder, that is the run's whole PATH:
  // "checker" holds a link to pactester, "no-checker" nothing. A Windows
  // program keeps Wine's PATH.
  std::string path_folder = "checker";
  // The run's whole PATH as written, in place of path_folder's.
  std::optional<std::string> path;
  std::string umask = "022";
  // Runs as user 65534 when the tests run as root, in the groups listed
  // and no others.
  bool unprivileged = false;
  std::vector<unsigned> groups;
  // The value of QUENVAR_PUBLISH_CHECK_SECONDS; when empty, it is unset.
  std::string check_seconds;
  // Shell words run before the program, in the shell that starts it.
  std::string shell_prefix;
  // Windows: what the stand-in pactester answers, when it is to be found;
  // the names in the scratch folder of a file it makes when it starts and
  // of one it waits for before it answers, when not empty.
  std::optional<std::string> stand_in;
  std::string stand_in_started;
  std::string stand_in_release;
};

bool SameTime(const timespec& a, const timespec& b);

// An exclusive flock on the entry `path`, opened for reading, held from its
// construction until it goes: what an older run holding its lock file does.
class FlockHeld {
 public:
  explicit FlockHeld(const std::string& path);
  ~FlockHeld();
  FlockHeld(const FlockHeld&) = delete;
  FlockHeld& operator=(const FlockHeld&) = delete;
  bool held() const { return held_; }

 private:
  int file_ = -1;
  bool held_ = false;
};

// The status code nginx at 127.0.0.1:`port` answers to a GET of `path` with
// If-Modified-Since `since`, or 0 when no whole answer came.
int ConditionalGetStatus(int port, const std::string& path, const std::string& since);

// Sets a kernel setting under /proc/sys for the test and restores it after.
class KernelSetting {
 public:
  KernelSetting(const std::string& name, const std::string& value);
  ~KernelSetting();
  bool set() const { return set_; }

 private:
  std::string Read() const;
  std::string path_;
  std::string before_;
  bool set_ = false;
};

// The end of a run that was sent a signal while it ran.
struct SignalledRun {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when it did not exit normally
  bool signal_sent = false;
  bool timed_out = false;
};

// The fixture of every publish test; each theme file names its suite by a
// class of its own derived from it.
class Publish : public testsupport::CliTest {
 protected:
  void SetUp() override;

  // Lets the scratch folder be removed when the tests do not run as root.
  void TearDown() override;

  // A new folder "caseN" in the scratch folder, for one case of a table.
  std::string NewCaseFolder();

  // The words that run the program with these arguments as `launch` says.
  std::vector<std::string> PublishCommand(const std::vector<std::string>& arguments,
                                          const Launch& launch) const;

  // Runs the program with these arguments in the scratch folder. A Windows
  // console's CR LF line ends come back as LF.
  ProgramResult RunPublish(const std::vector<std::string>& arguments, const Launch& launch = {});

  // Runs the program and expects it to publish: exit status 0, nothing on
  // standard output, and on standard error nothing, or only the note that
  // the document went out unchecked where no pactester is found.
  void ExpectPublishes(const std::vector<std::string>& arguments, const Launch& launch = {});

  static void ExpectPublished(const ProgramResult& result, const std::string& note = "");

  // A failed run exits with 1 and says why in one line on standard error.
  static void ExpectFailed(const ProgramResult& result, const std::string& message);

  static void ExpectOneLine(const std::string& err, const std::string& part);

  // What the converter itself writes for these names, through a PAC file
  // of its own.
  std::string Direct(const std::string& list, const std::string& common = "");

  FileInfo Info(const std::string& name) const;

  void Chmod(const std::string& name, mode_t mode);
  void Chown(const std::string& name, uid_t owner, gid_t group);

  // A stand-in program at `name`: a shell script with these commands.
  void InstallFake(const std::string& name, const std::string& commands);

  // Starts `words` in the scratch folder, polls `target` with the child's
  // pid until it names a process, sends that process `signal_number`, and
  // waits for the child to end, killing it after 30 s.
  SignalledRun RunAndSignal(const std::vector<std::string>& words,
                            const std::function<pid_t(pid_t child)>& target, int signal_number);

 private:
  int case_folders_ = 0;
};

}  // namespace publish_test

#endif  // QUENVAR_PUBLISH_PUBLISH_FIXTURE_H_
