// The watch on Linux: inotify on the inputs' folders, and a signalfd that
// queues the end signals, waited on together with poll.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "publish_os/end_state_posix.h"
#include "publish_os/posix_calls.h"
#include "publish_os/watch.h"

namespace publish_os {
namespace {

// The changes to an entry of a folder that are whole once they happen. A
// file that is created or written is not whole until it is closed.
constexpr std::uint32_t kFinishedChanges =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;

// The changes after which a file is whole, or gone: no longer half-written.
constexpr std::uint32_t kWholeAgain = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

// What happens to a watched folder itself that ends its watch.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The folder part of `name` ("." for none) and its own name.
std::pair<std::string, std::string> FolderAndName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {".", name};
  return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

// The end signals that are not ignored. One ignored from the start (nohup,
// a background job of a script) stays ignored, as a single run leaves it:
// blocked, it would be queued for the signalfd whatever its disposition.
sigset_t EndSignalsNotIgnored() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : kEndSignals) {
    struct sigaction now = {};
    if (sigaction(number, nullptr, &now) != 0) ThrowErrno();
    if (now.sa_handler != SIG_IGN) sigaddset(&signals, number);
  }
  return signals;
}

int PollRetried(struct pollfd* watched, nfds_t count, int milliseconds) {
  const int ready = poll(watched, count, milliseconds);
  return ready < 0 && errno == EINTR ? 0 : ready;
}

}  // namespace

// The end signals, blocked and read from a signalfd.
struct EndQueue::Queue {
  platform::File signals;
};

// One inotify instance for all the folders.
struct InputWatch::Folders {
  platform::File watch;
  std::vector<int> watched;   // the system's number of each file's folder's watch
  std::vector<bool> writing;  // each file: written to since it was last closed
};

EndQueue::EndQueue() : queue_(std::make_unique<Queue>()) {
  const sigset_t signals = EndSignalsNotIgnored();
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) ThrowErrno();
  queue_->signals = platform::File(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!queue_->signals.is_open()) ThrowErrno();
}

EndQueue::~EndQueue() = default;

InputWatch::InputWatch(std::vector<std::string> files)
    : files_(std::move(files)), folders_(std::make_unique<Folders>()) {
  WatchFolders();
}

InputWatch::~InputWatch() = default;

void InputWatch::WatchFolders() {
  // A new instance, so that no event of the old watches is read as news.
  platform::File watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch.is_open()) ThrowErrno();
  std::vector<int> watched;
  for (const std::string& file : files_) {
    const std::string folder = FolderAndName(file).first;
    const int number = inotify_add_watch(
        watch.get(), folder.c_str(),
        kFinishedChanges | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK);
    if (number < 0) ThrowErrno();
    watched.push_back(number);
  }
  folders_->writing.assign(files_.size(), false);
  folders_->watch = std::move(watch);
  folders_->watched = std::move(watched);
}

bool InputWatch::Writing() const {
  return std::find(folders_->writing.begin(), folders_->writing.end(), true) !=
         folders_->writing.end();
}

InputWatch::Woken InputWatch::Next(const EndQueue& ends, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    int left = -1;
    if (wait.count() >= 0) {
      const auto rest =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = static_cast<int>(std::max<long long>(rest, 0));
    }
    struct pollfd watched[2] = {{ends.queue_->signals.get(), POLLIN, 0},
                                {folders_->watch.get(), POLLIN, 0}};
    const int ready = PollRetried(watched, 2, left);
    if (ready < 0) ThrowErrno();
    if (watched[0].revents != 0) return Woken::kEnd;
    if (watched[1].revents == 0) {
      if (left == 0) return Woken::kQuiet;
      continue;
    }
    // Aligned as the events it holds are.
    alignas(struct inotify_event) char events[16 * 1024];
    const ssize_t got = read(folders_->watch.get(), events, sizeof events);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) ThrowErrno();
    bool changed = false;
    bool rewatch = false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if ((event->mask & (IN_Q_OVERFLOW | kFolderGone)) != 0) {
        rewatch = true;
        continue;
      }
      if ((event->mask & (kFinishedChanges | IN_MODIFY)) == 0 || event->len == 0) continue;
      const std::string name = event->name;
      for (std::size_t i = 0; i < files_.size(); ++i) {
        if (folders_->watched[i] != event->wd || FolderAndName(files_[i]).second != name) continue;
        // A write is news only once its file is closed; until then the file
        // is half-written, whatever else changed meanwhile.
        if ((event->mask & IN_MODIFY) != 0) folders_->writing[i] = true;
        if ((event->mask & kWholeAgain) != 0) folders_->writing[i] = false;
        if ((event->mask & kFinishedChanges) != 0) changed = true;
      }
    }
    if (rewatch) {
      WatchFolders();
      return Woken::kRewatch;
    }
    if (changed) return Woken::kChanged;
  }
}

}  // namespace publish_os
