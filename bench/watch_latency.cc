// Times how long quenvar-publish --watch takes from the close of a changed
// list to the new PAC file in its place: the figures bench/watch_latency.sh
// prints.
//
//   quenvar_watch_latency RUNS FOLDER -- COMMAND [ARGUMENT...]
//
// FOLDER holds two lists, first.txt and second.txt, and what the converter
// makes of each, first.pac and second.pac. COMMAND runs in FOLDER, with its
// output in watch.log and NOTIFY_SOCKET naming a socket of this program; it
// watches in/list.txt and publishes www/proxy.pac. The list starts as
// first.txt; each run writes the other list over it in place and takes the
// time from just before the close(2) to the rename that puts the new file
// in place, which inotify on www/ reports. It then waits for the watch's
// STATUS= line, so that the next run finds it waiting again, and compares
// the published bytes with the converter's. One untimed run comes first.
// Prints the median and the 99th percentile (nearest rank), then the
// lowest and the highest, in milliseconds. Exits 1 when a publish is
// refused, has other bytes, or does not come within 30 s.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long a publish may take before the series fails.
constexpr int kPatienceMilliseconds = 30 * 1000;

constexpr char kList[] = "in/list.txt";
constexpr char kPacFolder[] = "www";
constexpr char kPacName[] = "proxy.pac";
constexpr char kPac[] = "www/proxy.pac";
constexpr char kSocket[] = "notify";
constexpr char kLog[] = "watch.log";

// The watch, once started: a failed series ends it.
pid_t watch_pid = 0;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "watch_latency: %s\n", message.c_str());
  if (watch_pid > 0) kill(watch_pid, SIGKILL);
  std::exit(1);
}

[[noreturn]] void FailedCall(const std::string& what) {
  Fail("cannot " + what + ": " + std::strerror(errno));
}

std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) Fail("cannot read " + name);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail("cannot read " + name);
  return bytes;
}

// Writes `bytes` over `file` (made when missing) from its start and takes
// the time just before it closes it.
Clock::time_point WriteAndClose(const std::string& file, const std::string& bytes) {
  const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) FailedCall("open " + file);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(out, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) FailedCall("write " + file);
    done += static_cast<std::size_t>(wrote);
  }
  const Clock::time_point closing = Clock::now();
  if (close(out) != 0) FailedCall("close " + file);
  return closing;
}

// The milliseconds left until `deadline`, for poll.
int Left(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// A datagram socket at a path, as a service manager binds NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) Fail("the socket's path is too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    if (unlink(path.c_str()) != 0 && errno != ENOENT) FailedCall("remove " + path);
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) FailedCall("make a socket");
    if (bind(socket_, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
      FailedCall("bind " + path);
    }
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next datagram; fails the series when none comes within the
  // patience.
  std::string Next() const {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kPatienceMilliseconds);
    for (;;) {
      struct pollfd ready = {socket_, POLLIN, 0};
      const int got = poll(&ready, 1, Left(deadline));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) FailedCall("wait for the watch's datagram");
      if (got == 0) Fail("the watch said nothing within 30 s");
      char datagram[4096];
      const ssize_t size = recv(socket_, datagram, sizeof datagram, 0);
      if (size < 0 && errno == EINTR) continue;
      if (size < 0) FailedCall("read the watch's datagram");
      return std::string(datagram, static_cast<std::size_t>(size));
    }
  }

 private:
  int socket_ = -1;
};

// The renames into a folder, as inotify reports them.
class Renames {
 public:
  explicit Renames(const std::string& folder) : watch_(inotify_init1(IN_CLOEXEC)) {
    if (watch_ < 0) FailedCall("make an inotify instance");
    if (inotify_add_watch(watch_, folder.c_str(), IN_MOVED_TO | IN_ONLYDIR) < 0) {
      FailedCall("watch " + folder);
    }
  }
  Renames(const Renames&) = delete;
  Renames& operator=(const Renames&) = delete;

  // Waits for a rename onto `name`; fails the series when none comes
  // within the patience.
  void WaitFor(const std::string& name) const {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kPatienceMilliseconds);
    for (;;) {
      struct pollfd ready = {watch_, POLLIN, 0};
      const int got = poll(&ready, 1, Left(deadline));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) FailedCall("wait for the rename");
      if (got == 0) Fail("no new " + name + " within 30 s");
      alignas(struct inotify_event) char events[4096];
      const ssize_t size = read(watch_, events, sizeof events);
      if (size < 0 && errno == EINTR) continue;
      if (size < 0) FailedCall("read the renames");
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) Fail("the renames' queue overflowed");
        if (event->len > 0 && name == event->name) return;
      }
    }
  }

 private:
  int watch_;
};

// The current folder's full name, as NOTIFY_SOCKET must name a socket.
std::string CurrentFolder() {
  std::vector<char> name(4096);
  if (getcwd(name.data(), name.size()) == nullptr) FailedCall("name the current folder");
  return name.data();
}

// Starts `command` with its output in kLog and NOTIFY_SOCKET naming
// kSocket in the current folder; its pid.
pid_t StartWatch(char** command) {
  const std::string socket = CurrentFolder() + "/" + kSocket;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) FailedCall("start the watch");
  if (pid > 0) return pid;
  // Killed with this program, however it ends.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  const int log = open(kLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0 || dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0 ||
      setenv("NOTIFY_SOCKET", socket.c_str(), 1) != 0) {
    _exit(127);
  }
  execvp(command[0], command);
  _exit(127);
}

// Publishes `list` once through the watch; the milliseconds from the close
// to the rename.
double TimePublish(const std::string& list, const std::string& pac, const NotifySocket& notify,
                   const Renames& renames) {
  const Clock::time_point closing = WriteAndClose(kList, list);
  renames.WaitFor(kPacName);
  const Clock::time_point in_place = Clock::now();
  const std::string status = notify.Next();
  if (status.rfind("STATUS=published ", 0) != 0) Fail("the watch said " + status);
  if (ReadWhole(kPac) != pac) Fail("the published bytes are not the converter's");
  return std::chrono::duration<double, std::milli>(in_place - closing).count();
}

// The value at `share` of the sorted `values`, by nearest rank.
double Rank(const std::vector<double>& values, double share) {
  const std::size_t rank = static_cast<std::size_t>(std::ceil(share * values.size()));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: quenvar_watch_latency RUNS FOLDER -- COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  if (runs < 1) Fail("RUNS must be a positive number");
  const std::string folder = argv[2];
  if (chdir(folder.c_str()) != 0) FailedCall("enter " + folder);
  const std::string lists[2] = {ReadWhole("first.txt"), ReadWhole("second.txt")};
  const std::string pacs[2] = {ReadWhole("first.pac"), ReadWhole("second.pac")};
  WriteAndClose(kList, lists[0]);
  if (unlink(kPac) != 0 && errno != ENOENT) FailedCall(std::string("remove ") + kPac);

  const NotifySocket notify(kSocket);
  const pid_t watch = StartWatch(argv + 4);
  watch_pid = watch;
  const std::string ready = notify.Next();
  if (ready.rfind("READY=1\nSTATUS=published ", 0) != 0) Fail("the watch said " + ready);
  if (ReadWhole(kPac) != pacs[0]) Fail("the first published bytes are not the converter's");
  // Watched from here on, so that the first publish's rename is not taken
  // for the next one's.
  const Renames renames(kPacFolder);

  std::vector<double> taken;
  for (int run = 0; run <= runs; ++run) {
    // Run 0, untimed, writes the second list over the first.
    const int next = (run + 1) % 2;
    const double milliseconds = TimePublish(lists[next], pacs[next], notify, renames);
    if (run > 0) taken.push_back(milliseconds);
  }

  if (kill(watch, SIGTERM) != 0) FailedCall("end the watch");
  int status = 0;
  while (waitpid(watch, &status, 0) < 0) {
    if (errno != EINTR) FailedCall("wait for the watch");
  }
  watch_pid = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the watch did not end with 0");
  std::sort(taken.begin(), taken.end());
  std::printf("%.3f %.3f %.3f %.3f\n", Rank(taken, 0.5), Rank(taken, 0.99), taken.front(),
              taken.back());
  return 0;
}
