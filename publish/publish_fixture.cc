/*
 * Builds command lines for the program under test, runs them as child processes in the scratch
 * folder and checks how they ended. PublishCommand turns a Launch into words in a fixed order: env
 * and its settings, a shell on POSIX, the launcher, the program, its arguments. RunPublish runs
 * them to the end and the Expect methods judge the result, while RunAndSignal starts such words
 * itself to signal a process midway. SetUp has to come first, since the default Launch takes its
 * PATH from a folder made there.
 */
#include "publish/publish_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "testsupport/http_get.h"
#include "testsupport/spawn.h"

namespace publish_test {

// The brace that kOwnHeader opens is left open, so the text that follows must close it. `answer`
// goes in unescaped and must hold no double quote.
std::string Returning(const std::string& answer) {
  return std::string(kOwnHeader) + " return \"" + answer + "\";\n";
}

std::string AnsweringEveryUrl(const std::string& answer) {
  // The first loop drops words until -f is $1, which makes $2 the file of URLs. `answer` stands in
  // single quotes, so it must not contain one.
  return "while [ \"$#\" -gt 1 ] && [ \"$1\" != -f ]; do shift; done\n"
         "while read -r url; do printf '%s : %s\\n' \"$url\" '" +
         answer + "'; done < \"$2\"";
}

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

bool NamesFolder(const std::string& text, const std::string& path) {
  // A match followed by a slash is only the start of a longer path. For /a/b, the text "/a/b/c in
  // /a/b" fails at the first match and passes at the second, which ends the text.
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

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// O_NONBLOCK keeps the open from hanging on a FIFO. O_CLOEXEC keeps the descriptor out of programs
// started later, which would otherwise hold the flock on after the destructor.
FlockHeld::FlockHeld(const std::string& path)
    : file_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
  held_ = file_ >= 0 && flock(file_, LOCK_EX | LOCK_NB) == 0;
}

FlockHeld::~FlockHeld() {
  if (file_ >= 0) close(file_);
}

int ConditionalGetStatus(int port, const std::string& path, const std::string& since) {
  testsupport::HttpRequest request;
  request.headers = {"If-Modified-Since: " + since};
  const testsupport::HttpResponse response = testsupport::HttpGet(port, path, request);
  return response.error.empty() ? response.status : 0;
}

// before_ is read through path_, so path_ must stay declared ahead of it in the class.
KernelSetting::KernelSetting(const std::string& name, const std::string& value)
    : path_("/proc/sys/" + name), before_(Read()) {
  std::ofstream out(path_);
  out << value << "\n";
  out.close();
  // The value is read back because the kernel may refuse or adjust it. Read returns one word, so
  // `value` must be a single word to compare equal.
  set_ = out.good() && Read() == value;
}

KernelSetting::~KernelSetting() {
  // before_ is empty when the setting could not be read, and then nothing is written back.
  if (!before_.empty()) std::ofstream(path_) << before_ << "\n";
}

std::string KernelSetting::Read() const {
  std::ifstream in(path_);
  std::string value;
  in >> value;
  return value;
}

void Publish::SetUp() {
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
  // Without a pactester the folder stays empty, and RunPublish reports that only for runs that
  // rely on it.
  if (!pactester.empty()) fs::create_symlink(pactester, File("checker/pactester"));
}

void Publish::TearDown() {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder_.path(), ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator yields a folder before entering it, so the rights are added in time to list it.
    // Links are skipped because fs::permissions follows them and could change a folder elsewhere.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
}

std::string Publish::NewCaseFolder() {
  const std::string folder = "case" + std::to_string(case_folders_++);
  MakeFolder(folder);
  return folder;
}

std::vector<std::string> Publish::PublishCommand(const std::vector<std::string>& arguments,
                                                 const Launch& launch) const {
  // Drops a value inherited from the tests' own environment, so that only check_seconds can set
  // one.
  std::vector<std::string> words = {"env", "-u", "QUENVAR_PUBLISH_CHECK_SECONDS"};
  if (!ProgramIsWindows())
    words.push_back("PATH=" + launch.path.value_or(File(launch.path_folder)));
  if (!launch.check_seconds.empty()) {
    words.push_back("QUENVAR_PUBLISH_CHECK_SECONDS=" + launch.check_seconds);
  }
  if (launch.stand_in.has_value()) {
    // Wine adds WINEPATH to the program's PATH.
    words.push_back("WINEPATH=Z:" + StandInFolder());
    words.push_back("QUENVAR_STAND_IN=" + *launch.stand_in);
  }
  if (!launch.stand_in_started.empty()) {
    words.push_back("QUENVAR_STAND_IN_STARTED=Z:" + File(launch.stand_in_started));
  }
  if (!launch.stand_in_release.empty()) {
    words.push_back("QUENVAR_STAND_IN_RELEASE=Z:" + File(launch.stand_in_release));
  }
  if (!ProgramIsWindows()) {
    // The shell has a full path because env searches the PATH just set. $0 becomes the first word
    // after the script and "$@" the rest, so arguments need no quoting. With exec the program
    // takes over the shell's process, and its pid can be watched and signalled.
    words.insert(words.end(),
                 {"/bin/sh", "-c",
                  launch.shell_prefix + "umask " + launch.umask + " && exec \"$0\" \"$@\""});
  }
  for (const std::string& word : LauncherWords()) words.push_back(word);
  words.push_back(PublishProgram());
  words.insert(words.end(), arguments.begin(), arguments.end());
  // Wrapped last, so that env and the shell are part of the command handed over.
  if (launch.unprivileged) words = testsupport::AsUnprivilegedUser(words, launch.groups);
  return words;
}

ProgramResult Publish::RunPublish(const std::vector<std::string>& arguments, const Launch& launch) {
  if (!ProgramIsWindows() && !launch.path && launch.path_folder == "checker") {
    EXPECT_TRUE(Exists("checker/pactester"))
        << "pactester is not on PATH: install the Debian package libpacparser1";
  }
  ProgramResult result =
      testsupport::RunProgram(PublishCommand(arguments, launch), folder_.path().string(), 60);
  if (ProgramIsWindows()) {
    for (std::string* text : {&result.out, &result.err}) {
      // Each search starts from the beginning, so "\r\r\n" shrinks to "\r\n" and then to "\n". A
      // CR without LF stays.
      for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
    }
  }
  return result;
}

void Publish::ExpectPublishes(const std::vector<std::string>& arguments, const Launch& launch) {
  const ProgramResult result = RunPublish(arguments, launch);
  // Any path_folder but "checker" counts as having no pactester, even one with a fake in it. Tests
  // whose fake does the check need RunPublish and ExpectPublished instead.
  const bool unchecked =
      !HasWord(arguments, "--no-check") && (ProgramIsWindows() || launch.path_folder != "checker");
  ExpectPublished(result, unchecked ? kUnchecked : "");
}

void Publish::ExpectPublished(const ProgramResult& result, const std::string& note) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  if (note.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    ExpectOneLine(result.err, note);
  }
}

void Publish::ExpectFailed(const ProgramResult& result, const std::string& message) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.out, "");
  ExpectOneLine(result.err, message);
}

void Publish::ExpectOneLine(const std::string& err, const std::string& part) {
  EXPECT_EQ(err.compare(0, sizeof kPrefix - 1, kPrefix), 0) << err;
  // The first newline must be the last character. The test for empty text is needed because there
  // find gives npos, and size() - 1 wraps round to the same value.
  EXPECT_TRUE(!err.empty() && err.find('\n') == err.size() - 1) << "not one line: " << err;
  // An empty `part` is found in every text, which leaves just the prefix and the single line to
  // check.
  EXPECT_TRUE(Contains(err, part)) << "'" << part << "' is not in: " << err;
}

std::string Publish::Direct(const std::string& list, const std::string& common) {
  const std::string direct = File("direct.pac");
  std::vector<std::string> names = {list, direct};
  if (!common.empty()) names.push_back(common);
  EXPECT_EQ(Run(names), testsupport::kOk);
  std::string bytes = testsupport::ReadBytes(direct).value_or("(none)");
  // Removed so that later snapshots of the scratch folder do not show it.
  fs::remove(direct);
  return bytes;
}

FileInfo Publish::Info(const std::string& name) const { return InfoOf(File(name)); }

void Publish::Chmod(const std::string& name, mode_t mode) {
  ASSERT_EQ(chmod(File(name).c_str(), mode), 0) << name;
}

void Publish::Chown(const std::string& name, uid_t owner, gid_t group) {
  // lchown changes a link itself, where chown would change what it leads to.
  ASSERT_EQ(lchown(File(name).c_str(), owner, group), 0) << name;
}

void Publish::InstallFake(const std::string& name, const std::string& commands) {
  MakeFolder(fs::path(name).parent_path().string());
  // The script gets the run's PATH, often a single folder, so `commands` should use shell builtins
  // or full paths.
  Write(name, "#!/bin/sh\n" + commands + "\n");
  Chmod(name, 0755);
}

SignalledRun Publish::RunAndSignal(const std::vector<std::string>& words,
                                   const std::function<pid_t(pid_t child)>& target,
                                   int signal_number) {
  SignalledRun run;
  testsupport::SpawnOptions options;
  options.folder = folder_.path().string();
  options.dies_with_parent = true;
  testsupport::Child child = testsupport::Spawn(words, options);
  EXPECT_GT(child.pid, 0) << "the program could not be started";
  if (child.pid <= 0) return run;
  // One deadline covers the wait for `target`, the output and the end, so they share the 30 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  testsupport::ChildEnd end;
  bool ended = false;
  const bool sent = testsupport::PollUntil(
      deadline,
      [&] {
        ended = testsupport::ChildEnded(child.pid, end);
        // An ended child is not signalled, as its pid may be in use again. Zero or less from
        // `target` means not yet, and must not reach kill, which would signal a process group.
        const pid_t to = ended ? 0 : target(child.pid);
        return ended || (to > 0 && kill(to, signal_number) == 0);
      },
      std::chrono::milliseconds(5));
  // Polling also succeeds when the child ends by itself, which is no signal sent.
  run.signal_sent = sent && !ended;
  run.timed_out = !testsupport::CollectOutput(child, run.out, run.err, deadline);
  // If ChildEnded saw the end, `end` is already filled.
  if (!ended) end = testsupport::EndChild(child.pid, false, 0, deadline);
  run.exit_status = end.exit_status;
  return run;
}

}  // namespace publish_test
