// quenvar-publish --watch: the first publish, one after each finished change
// of the inputs (a change during a run included), a new watch after a lost
// queue or a replaced folder, the end signals between and during runs,
// refusals that leave PAC as it was and end no watch, and what it tells a
// service manager through NOTIFY_SOCKET. The Windows program, under Wine,
// runs the cases that its watch shares.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "publish/publish_fixture.h"
#include "testsupport/spawn.h"

namespace publish_test {
namespace {

using Clock = std::chrono::steady_clock;

// How long a test waits for what a watch does next: far longer than a
// publish takes here, so that only a watch that never does it fails.
constexpr std::chrono::seconds kPatience{10};

constexpr char kListName[] = "in/list.txt";
constexpr char kPac[] = "www/proxy.pac";
constexpr char kLog[] = "watch.log";
constexpr char kFirstList[] = "192.0.2.10:3128\n192.0.2.11:3128\n192.0.2.12:3128\n";
constexpr char kSecondList[] = "198.51.100.7:80\n";
constexpr char kThirdList[] = "203.0.113.5:8080\n203.0.113.6:8080\n";
constexpr char kOtherCommon[] =
    "\nif (dnsDomainIs(host, \".intranet.example\")) return \"DIRECT\";\n";

// True when signal `number` waits, blocked, for process `pid`.
bool SignalPending(pid_t pid, int number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
    const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
    if (((pending >> (number - 1)) & 1) != 0) return true;
  }
  return false;
}

// True when process `pid` holds an inotify instance.
bool HoldsAnInotifyInstance(pid_t pid) {
  std::error_code error;
  const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (fs::read_symlink(it->path(), error) == "anon_inode:inotify") return true;
  }
  return false;
}

// A datagram socket bound to `address`: a path, or "@" and a name in the
// abstract namespace, as NOTIFY_SOCKET names them.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& address)
      : socket_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    struct sockaddr_un name = {};
    name.sun_family = AF_UNIX;
    if (socket_ < 0 || address.size() >= sizeof name.sun_path) return;
    std::memcpy(name.sun_path, address.data(), address.size());
    if (address[0] == '@') name.sun_path[0] = '\0';
    const socklen_t size =
        static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + address.size());
    bound_ = bind(socket_, reinterpret_cast<const struct sockaddr*>(&name), size) == 0;
  }
  ~NotifySocket() {
    if (socket_ >= 0) close(socket_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }

  // The next datagram, waited for at most `patience`; nothing when none
  // came.
  std::optional<std::string> Next(std::chrono::milliseconds patience = kPatience) const {
    struct pollfd ready = {socket_, POLLIN, 0};
    const int milliseconds = static_cast<int>(patience.count());
    if (poll(&ready, 1, milliseconds) != 1) return std::nullopt;
    char datagram[4096];
    const ssize_t got = recv(socket_, datagram, sizeof datagram, 0);
    if (got < 0) return std::nullopt;
    return std::string(datagram, static_cast<std::size_t>(got));
  }

 private:
  int socket_;
  bool bound_ = false;
};

// True when `said` is `before` followed by the local time of day
// ("12:00:01") of a second from `from` to `to`.
bool SaysTimeBetween(const std::string& said, const std::string& before, std::time_t from,
                     std::time_t to) {
  for (std::time_t second = from; second <= to; ++second) {
    char text[16] = "";
    std::tm local = {};
    if (localtime_r(&second, &local) == nullptr) return false;
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) return false;
    if (said == before + text) return true;
  }
  return false;
}

// A program started in the scratch folder, with what it prints on standard
// output and error in one file; killed when the test ends before it did.
class StartedProgram {
 public:
  StartedProgram(const std::vector<std::string>& words, const std::string& folder,
                 const std::string& output) {
    testsupport::SpawnOptions options;
    options.folder = folder;
    options.output_file = output;
    options.dies_with_parent = true;
    pid_ = testsupport::Spawn(words, options).pid;
  }
  ~StartedProgram() {
    if (!Ended()) testsupport::EndChild(pid_, false, SIGKILL, Clock::now());
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // True once it has ended, by itself or not.
  bool Ended() {
    if (!ended_ && pid_ > 0) ended_ = testsupport::ChildEnded(pid_, end_);
    return ended_ || pid_ <= 0;
  }

  // Sends `number` (unless 0) and waits at most kPatience for the end,
  // killing it then; the exit status, or -1 when it did not exit by itself.
  int EndWith(int number) {
    if (!Ended()) {
      end_ = testsupport::EndChild(pid_, false, number, Clock::now() + kPatience);
      ended_ = true;
    }
    return end_.exit_status;
  }

  // Waits at most kPatience for it to end by itself, as EndWith.
  int ExitStatus() { return EndWith(0); }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  testsupport::ChildEnd end_;
};

class PublishWatch : public Publish {
 protected:
  void SetUp() override {
    Publish::SetUp();
    MakeFolder("in");
    MakeFolder("www");
    // A checker that says it has started and answers once it is let go: a
    // run held in its check, with its inputs read.
    if (!ProgramIsWindows()) {
      InstallFake("held/pactester", ": > '" + File("started") + "'\nwhile [ ! -e '" +
                                        File("release") + "' ]; do /bin/sleep 0.01; done\n" +
                                        AnsweringEveryUrl("DIRECT"));
    }
  }

  // Starts `words` as the program's arguments, as `launch` says, with what
  // it prints in `output`. NOTIFY_SOCKET is unset unless the launch's shell
  // words set it.
  std::unique_ptr<StartedProgram> Start(const std::vector<std::string>& words, Launch launch,
                                        const std::string& output = kLog) {
    if (launch.path_folder == "checker") {
      EXPECT_TRUE(Exists("checker/pactester"))
          << "pactester is not on PATH: install the Debian package libpacparser1";
    }
    launch.shell_prefix = "unset NOTIFY_SOCKET && " + launch.shell_prefix;
    auto program = std::make_unique<StartedProgram>(PublishCommand(words, launch),
                                                    folder_.path().string(), File(output));
    EXPECT_TRUE(program->started()) << "the program could not be started";
    return program;
  }

  // Starts a watch of the list and PAC (and `common`, when named), with a
  // short settle time and the `options` given.
  std::unique_ptr<StartedProgram> StartWatch(const Launch& launch = Checked(),
                                             const std::vector<std::string>& options = {},
                                             const std::string& common = "") {
    std::vector<std::string> words = {"--watch", "--settle=20"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {kListName, kPac});
    if (!common.empty()) words.push_back(common);
    return Start(words, launch);
  }

  // A run with its check: pactester on POSIX, the stand-in pactester.exe,
  // which accepts the document, on Windows.
  static Launch Checked() {
    Launch launch;
    if (ProgramIsWindows()) launch.stand_in = "DIRECT";
    return launch;
  }

  // A run held in its check, having made "started", until "release" is
  // there.
  static Launch Held() {
    Launch launch;
    if (ProgramIsWindows()) {
      launch.stand_in = "DIRECT";
      launch.stand_in_started = "started";
      launch.stand_in_release = "release";
    } else {
      launch.path_folder = "held";
    }
    return launch;
  }

  // The end signal a test ends a watch with: on Windows Ctrl+C, which Wine
  // makes of SIGINT.
  static int Ending() { return ProgramIsWindows() ? SIGINT : SIGTERM; }

  // Lets the held checker answer, this time and every time after.
  void Release() { Write("release", ""); }

  // Waits at most kPatience for the file `name` to be there.
  bool Appears(const std::string& name) {
    return testsupport::PollUntil(Clock::now() + kPatience, [&] { return Exists(name); });
  }

  // What the watch printed, a Windows console's CR LF line ends as LF.
  std::string Printed() const {
    std::string text = Bytes(kLog).value_or("");
    if (ProgramIsWindows()) {
      for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    }
    return text;
  }

  // Waits at most kPatience for PAC to hold `bytes`.
  testing::AssertionResult PacBecomes(const std::string& bytes) {
    if (testsupport::PollUntil(Clock::now() + kPatience, [&] { return Bytes(kPac) == bytes; })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "PAC holds " << Bytes(kPac).value_or("(none)") << "\nnot "
                                       << bytes << "\nand the watch printed: " << Printed();
  }

  // Waits at most kPatience for the watch to have printed `text`.
  testing::AssertionResult HasPrinted(const std::string& text) {
    if (testsupport::PollUntil(Clock::now() + kPatience,
                               [&] { return Contains(Printed(), text); })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "'" << text << "' is not in: " << Printed();
  }

  // What is beside PAC is PAC alone, holding `bytes`.
  void ExpectPacAlone(const std::string& bytes) {
    const std::map<std::string, std::string> only = {{"proxy.pac", bytes}};
    EXPECT_EQ(SnapshotFolder(File("www")), only);
  }
};

// The first publish, then one after each change of the list or of the
// common file, written in place or renamed over it as an editor saves:
// with the common.txt beside the list, and with a common file named in a
// folder of its own, which is watched too.
TEST_F(PublishWatch, PublishesAtTheStartAndAfterEachChange) {
  struct Case {
    std::string name;
    std::string common;  // its name
    bool named;          // given on the command line
  };
  const std::vector<Case> cases = {
      {"common.txt beside the list", "in/common.txt", false},
      {"a common file in a folder of its own", "shared/common.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(File("in"));
    fs::remove_all(File("www"));
    fs::remove(File(kLog));
    MakeFolder("in");
    MakeFolder("www");
    MakeFolder(fs::path(c.common).parent_path().string());
    Write(kListName, kFirstList);
    Write(c.common, kCommon);
    const auto expected = [&] { return c.named ? Direct(kListName, c.common) : Direct(kListName); };
    const auto watch = StartWatch(Checked(), {}, c.named ? c.common : "");
    EXPECT_TRUE(PacBecomes(expected()));

    Write(kListName, kSecondList);
    EXPECT_TRUE(PacBecomes(expected()));
    Write(c.common, kOtherCommon);
    EXPECT_TRUE(PacBecomes(expected()));
    Write("in/list.txt.new", kThirdList);
    fs::rename(File("in/list.txt.new"), File(kListName));
    EXPECT_TRUE(PacBecomes(expected()));

    EXPECT_EQ(watch->EndWith(Ending()), 0);
    EXPECT_EQ(Printed(), "");
    ExpectPacAlone(expected());
  }
}

// A change that comes while a run is in its check, its inputs read, waits
// in the queue: the run publishes what it read, and the next run the
// change.
TEST_F(PublishWatch, ChangeDuringARunIsPublishedAfterIt) {
  Write(kListName, kFirstList);
  Write(kPac, kOldPac);
  const auto watch = StartWatch(Held());
  ASSERT_TRUE(Appears("started"));
  Write(kListName, kSecondList);
  Release();
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  EXPECT_EQ(Printed(), "");
  ExpectPacAlone(Direct(kListName));
}

// Changes enough to overflow the queue of the watch's inotify instance
// while a run is held: the change of the list comes after the overflow and
// is lost, so only the new watch and publish that follow an overflow
// publish it; and that new watch sees the next change. The queue's size is
// taken when the instance is made, so the setting is set back as soon as
// the watch holds one, for every other program on the machine.
TEST_F(PublishWatch, OverflowedQueueIsWatchedAnewAndTheLastStatePublished) {
  if (ProgramIsWindows()) GTEST_SKIP() << "inotify's queue";
  if (geteuid() != 0) GTEST_SKIP() << "only root may set fs.inotify.max_queued_events";
  Write(kListName, kFirstList);
  std::unique_ptr<StartedProgram> watch;
  {
    const KernelSetting small_queue("fs/inotify/max_queued_events", "8");
    if (!small_queue.set()) GTEST_SKIP() << "fs.inotify.max_queued_events cannot be set here";
    watch = StartWatch(Held());
    ASSERT_TRUE(testsupport::PollUntil(
        Clock::now() + kPatience, [&] { return HoldsAnInotifyInstance(watch->pid()); },
        std::chrono::milliseconds(1)));
  }
  ASSERT_TRUE(Appears("started"));
  // Each of another name, so that the kernel merges none of them.
  for (int i = 0; i < 64; ++i) Write("in/other-" + std::to_string(i), "");
  Write(kListName, kSecondList);
  Release();
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  Write(kListName, kThirdList);
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  EXPECT_EQ(Printed(), "");
}

// The list's folder swapped in one step (renameat2 RENAME_EXCHANGE) for a
// new one with another list: the watch watches the new folder, publishes
// from it, and sees its next change.
TEST_F(PublishWatch, FolderExchangedForANewOneIsWatchedAnew) {
  if (ProgramIsWindows()) GTEST_SKIP() << "under Wine a moved or removed folder stays watched";
  Write(kListName, kFirstList);
  const auto watch = StartWatch();
  ASSERT_TRUE(PacBecomes(Direct(kListName)));
  MakeFolder("in.new");
  Write("in.new/list.txt", kSecondList);
  ASSERT_EQ(
      renameat2(AT_FDCWD, File("in.new").c_str(), AT_FDCWD, File("in").c_str(), RENAME_EXCHANGE), 0)
      << std::strerror(errno);
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  Write(kListName, kThirdList);
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  EXPECT_EQ(Printed(), "");
}

// The list's folder moved away and a new one made in its place, with a new
// list, while a run is held: once that run has published, the watch
// watches the new folder, publishes from it, and sees its next change.
TEST_F(PublishWatch, FolderReplacedDuringARunIsWatchedAnew) {
  if (ProgramIsWindows()) GTEST_SKIP() << "under Wine a moved or removed folder stays watched";
  Write(kListName, kFirstList);
  const auto watch = StartWatch(Held());
  ASSERT_TRUE(Appears("started"));
  fs::rename(File("in"), File("in.old"));
  MakeFolder("in");
  Write(kListName, kSecondList);
  Release();
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  Write(kListName, kThirdList);
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  EXPECT_EQ(Printed(), "");
}

// The list's folder removed while a run is held: the run publishes what it
// read, and then the watch, which has nothing left to watch, exits with 1
// and one line.
TEST_F(PublishWatch, RemovedFolderEndsTheWatchWithOneLine) {
  if (ProgramIsWindows()) GTEST_SKIP() << "under Wine a moved or removed folder stays watched";
  Write(kListName, kFirstList);
  const std::string first = Direct(kListName);
  const auto watch = StartWatch(Held());
  ASSERT_TRUE(Appears("started"));
  fs::remove_all(File("in"));
  Release();
  EXPECT_EQ(watch->ExitStatus(), 1);
  EXPECT_EQ(Printed(),
            "quenvar-publish: cannot watch the folders of in/list.txt: No such file or "
            "directory\n");
  ExpectPacAlone(first);
}

// Each end signal between runs ends the watch at once, with 0 and nothing
// left beside PAC.
TEST_F(PublishWatch, EndSignalBetweenRunsEndsTheWatchAtOnce) {
  Write(kListName, kFirstList);
  const std::string document = Direct(kListName);
  // Wine makes Ctrl+C of SIGINT alone.
  const std::vector<int> signals = ProgramIsWindows()
                                       ? std::vector<int>{SIGINT}
                                       : std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  for (const int signal_number : signals) {
    SCOPED_TRACE(std::string("signal ") + strsignal(signal_number));
    fs::remove(File(kPac));
    const auto watch = StartWatch();
    ASSERT_TRUE(PacBecomes(document));
    EXPECT_EQ(watch->EndWith(signal_number), 0);
    EXPECT_EQ(Printed(), "");
    ExpectPacAlone(document);
  }
}

// Each end signal during a run, held in its check, waits until the run has
// published: the watch then exits with 0, PAC is the new document and no
// temporary file or lock is left.
TEST_F(PublishWatch, EndSignalDuringARunEndsTheWatchAfterIt) {
  if (ProgramIsWindows())
    GTEST_SKIP() << "a signal held is read from /proc, and Wine takes SIGINT at once";
  Write(kListName, kFirstList);
  const std::string document = Direct(kListName);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(std::string("signal ") + strsignal(signal_number));
    fs::remove(File("started"));
    fs::remove(File("release"));
    Write(kPac, kOldPac);
    const auto watch = StartWatch(Held());
    ASSERT_TRUE(Appears("started"));
    ASSERT_EQ(kill(watch->pid(), signal_number), 0);
    // Held, not taken: the run goes on.
    EXPECT_TRUE(testsupport::PollUntil(Clock::now() + kPatience, [&] {
      return watch->Ended() || SignalPending(watch->pid(), signal_number);
    }));
    EXPECT_FALSE(watch->Ended()) << "the signal ended the run";
    Release();
    EXPECT_EQ(watch->ExitStatus(), 0);
    EXPECT_EQ(Printed(), "");
    ExpectPacAlone(document);
  }
}

// Signals ignored when the watch starts (nohup, a background job of a
// script) stay ignored, as a single run leaves them: the watch goes on and
// publishes the next change.
TEST_F(PublishWatch, SignalIgnoredFromTheStartStaysIgnored) {
  if (ProgramIsWindows()) GTEST_SKIP() << "POSIX signals";
  Write(kListName, kFirstList);
  Launch launch;
  launch.shell_prefix = "trap '' HUP INT && ";
  const auto watch = StartWatch(launch);
  ASSERT_TRUE(PacBecomes(Direct(kListName)));
  ASSERT_EQ(kill(watch->pid(), SIGHUP), 0);
  ASSERT_EQ(kill(watch->pid(), SIGINT), 0);
  Write(kListName, kSecondList);
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  EXPECT_FALSE(watch->Ended()) << "an ignored signal ended the watch";
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  EXPECT_EQ(Printed(), "");
}

// A list that the check refuses prints its one line and leaves PAC as it
// was, the same file with the same time; the watch goes on, and the next
// good list publishes.
TEST_F(PublishWatch, RefusedPublishLeavesPacAndTheWatchGoesOn) {
  struct Case {
    std::string name;
    std::string list;
    std::string line;  // a part of the one line printed
  };
  const std::vector<Case> cases = {
      {"a comment line", "# comment\n", "in/list.txt, line 1 (\"# comment\"): "},
      {"an empty list", "", "in/list.txt has no proxy in it"},
      {"a byte order mark",
       "\xEF\xBB\xBF"
       "192.0.2.10:3128\n",
       "in/list.txt starts with the UTF-8 byte order mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File(kLog));
    Write(kListName, kFirstList);
    const std::string first = Direct(kListName);
    const auto watch = StartWatch();
    ASSERT_TRUE(PacBecomes(first));
    const FileInfo published = Info(kPac);
    Write(kListName, c.list);
    ASSERT_TRUE(HasPrinted("was left as it was\n"));
    ExpectOneLine(Printed(), c.line);
    EXPECT_EQ(Bytes(kPac), first);
    EXPECT_EQ(Info(kPac).inode, published.inode);
    EXPECT_TRUE(SameTime(Info(kPac).modified, published.modified));
    EXPECT_FALSE(watch->Ended());
    Write(kListName, kSecondList);
    EXPECT_TRUE(PacBecomes(Direct(kListName)));
    EXPECT_EQ(watch->EndWith(Ending()), 0);
    ExpectOneLine(Printed(), c.line);
  }
}

// An empty list at the start is refused as a single run refuses it, the
// watch starts all the same, and a later good list publishes.
TEST_F(PublishWatch, EmptyListAtTheStartIsRefusedAndTheWatchGoesOn) {
  Write(kListName, "\n\n");
  Write(kPac, kOldPac);
  const auto watch = StartWatch();
  ASSERT_TRUE(HasPrinted("\n"));
  ExpectOneLine(Printed(), "in/list.txt has no proxy in it");
  EXPECT_EQ(Bytes(kPac), kOldPac);
  Write(kListName, kFirstList);
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  ExpectOneLine(Printed(), "in/list.txt has no proxy in it");
}

// A list written in two parts with a pause longer than the settle time
// between them, the file open all the while, and the common file written
// whole meanwhile: nothing is published until the list is closed, and then
// the whole list with the new common file.
TEST_F(PublishWatch, FileOpenForWritingIsNotReadHalfDone) {
  if (ProgramIsWindows())
    GTEST_SKIP() << "Windows tells of each write: there the settle time waits for a writer";
  Write(kListName, kFirstList);
  const std::string first = Direct(kListName);
  const auto watch = StartWatch();
  ASSERT_TRUE(PacBecomes(first));
  const int list = open(File(kListName).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(list, 0) << std::strerror(errno);
  const std::string head = "192.0.2.20:3128\n";
  const std::string rest = "192.0.2.21:3128\n192.0.2.22:3128\n";
  EXPECT_EQ(write(list, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  Write("in/common.txt", kCommon);
  // 25 settle times: long enough for a watch that read the file to publish.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Bytes(kPac), first) << "the half-written list was published";
  EXPECT_EQ(write(list, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ASSERT_EQ(close(list), 0);
  EXPECT_EQ(Bytes(kListName), head + rest);
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  EXPECT_EQ(Printed(), "");
}

// A run that another run's lock holds back past --lock-wait prints its line
// and tries again after the settle time, with no change of the inputs:
// once the other run has published, the watch's list is published.
TEST_F(PublishWatch, RunHeldBackByTheLockIsTriedAgain) {
  Write("older.txt", kFirstList);
  Write(kListName, kSecondList);
  const auto older = Start({"older.txt", kPac}, Held(), "older.log");
  ASSERT_TRUE(Appears("started"));
  const auto watch = StartWatch(Checked(), {"--no-check", "--lock-wait=1"});
  const std::string held_back =
      "quenvar-publish: another run has held the lock of www/proxy.pac for 1 s; www/proxy.pac "
      "was left as it was\n";
  ASSERT_TRUE(HasPrinted(held_back));
  Release();
  EXPECT_EQ(older->ExitStatus(), 0);
  EXPECT_TRUE(PacBecomes(Direct(kListName)));
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  // Held back once a second until the other run ended; nothing else.
  std::string lines = Printed();
  for (std::size_t at; (at = lines.find(held_back)) != std::string::npos;) {
    lines.erase(at, held_back.size());
  }
  EXPECT_EQ(lines, "");
  ExpectPacAlone(Direct(kListName));
}

// With NOTIFY_SOCKET, a path or an abstract name: READY=1 with the first
// publish's status, a status after each publish, refused or not, and
// STOPPING=1 at the end signal.
TEST_F(PublishWatch, TellsTheServiceManagerThroughNotifySocket) {
  if (ProgramIsWindows()) GTEST_SKIP() << "NOTIFY_SOCKET";
  const std::string abstract =
      "@quenvar-test-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device()());
  for (const std::string& address : {File("notify"), abstract}) {
    SCOPED_TRACE(address);
    fs::remove(File(kLog));
    fs::remove(File(kPac));
    Write(kListName, kFirstList);
    const NotifySocket manager(address);
    ASSERT_TRUE(manager.bound()) << std::strerror(errno);
    Launch launch;
    launch.shell_prefix = "NOTIFY_SOCKET='" + address + "' && export NOTIFY_SOCKET && ";
    std::time_t from = std::time(nullptr);
    const auto watch = StartWatch(launch);
    const std::optional<std::string> ready = manager.Next();
    ASSERT_TRUE(ready.has_value()) << Printed();
    EXPECT_TRUE(SaysTimeBetween(*ready, "READY=1\nSTATUS=published www/proxy.pac (3 proxies) at ",
                                from, std::time(nullptr)))
        << *ready;
    EXPECT_EQ(Bytes(kPac), Direct(kListName));

    Write(kListName, "# comment\n");
    const std::optional<std::string> refused = manager.Next();
    ASSERT_TRUE(refused.has_value()) << Printed();
    const std::string line = Printed();
    ExpectOneLine(line, "in/list.txt, line 1 (\"# comment\")");
    EXPECT_EQ(*refused,
              "STATUS=refused: " + line.substr(sizeof kPrefix - 1, line.size() - sizeof kPrefix));

    Write(kListName, kSecondList);
    from = std::time(nullptr);
    const std::optional<std::string> published = manager.Next();
    ASSERT_TRUE(published.has_value()) << Printed();
    EXPECT_TRUE(SaysTimeBetween(*published, "STATUS=published www/proxy.pac (1 proxy) at ", from,
                                std::time(nullptr)))
        << *published;
    EXPECT_EQ(Bytes(kPac), Direct(kListName));

    EXPECT_EQ(watch->EndWith(Ending()), 0);
    EXPECT_EQ(manager.Next(), std::optional<std::string>("STOPPING=1"));
  }
}

// The list and then its common file written within the settle time go out
// as one document: one publish, of both.
TEST_F(PublishWatch, ChangesWithinTheSettleTimeGoOutAsOneDocument) {
  if (ProgramIsWindows()) GTEST_SKIP() << "NOTIFY_SOCKET";
  Write(kListName, kFirstList);
  const NotifySocket manager(File("notify"));
  ASSERT_TRUE(manager.bound()) << std::strerror(errno);
  Launch launch;
  launch.shell_prefix = "NOTIFY_SOCKET='" + File("notify") + "' && export NOTIFY_SOCKET && ";
  // A settle time far longer than the two writes take.
  const auto watch = Start({"--watch", "--settle=300", kListName, kPac}, launch);
  ASSERT_TRUE(manager.Next().has_value()) << Printed();
  Write(kListName, kSecondList);
  Write("in/common.txt", kCommon);
  const std::optional<std::string> status = manager.Next();
  ASSERT_TRUE(status.has_value()) << Printed();
  EXPECT_TRUE(Contains(*status, "(1 proxy)")) << *status;
  EXPECT_EQ(Bytes(kPac), Direct(kListName));
  EXPECT_EQ(manager.Next(std::chrono::milliseconds(1000)), std::nullopt)
      << "a second publish within three settle times";
  EXPECT_EQ(watch->EndWith(Ending()), 0);
  EXPECT_EQ(manager.Next(), std::optional<std::string>("STOPPING=1"));
  EXPECT_EQ(Printed(), "");
}

}  // namespace
}  // namespace publish_test
