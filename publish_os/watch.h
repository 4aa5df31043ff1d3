// What a long-running publisher waits on: finished changes to its inputs,
// and the end signals, which it takes in turn instead of being ended by
// them.
#ifndef QUENVAR_PUBLISH_OS_WATCH_H_
#define QUENVAR_PUBLISH_OS_WATCH_H_

#include <chrono>
#include <string>
#include <vector>

#include "platform/file.h"
#include "publish_os/failure.h"

namespace publish_os {

// From its construction on, the end signals (interrupt, terminate, hang-up,
// quit) no longer end the process: each is queued until EndWatch::Wait or
// InputWatch::Next takes it, so that no run is cut short. Throws Failure
// when the signals cannot be taken over.
class EndQueue {
 public:
  EndQueue();
  int descriptor() const { return queue_.get(); }

 private:
  platform::File queue_;
};

// Watches the folders of `files` (names as typed: a folder part and a
// name) for finished changes to those files: a file closed after writing,
// moved there or away, removed, or given other access. A file still open
// for writing is not taken as changed. Throws Failure when a folder cannot
// be watched.
class InputWatch {
 public:
  explicit InputWatch(std::vector<std::string> files);

  // What ended a wait.
  enum class Woken {
    kChanged,  // a watched file changed
    kRewatch,  // changes may have been lost, or a folder was replaced: the
               // folders are watched anew, and the inputs must be read again
    kEnd,      // an end signal came
    kQuiet,    // nothing came within the time given
  };

  // Waits for the next change, end signal or, when `wait` is not negative,
  // for that long. Changes that come meanwhile, a run's included, wait in
  // the system's queue for the next call. Throws Failure when the wait
  // fails.
  Woken Next(const EndQueue& ends, std::chrono::milliseconds wait);

 private:
  void WatchFolders();

  std::vector<std::string> files_;
  platform::File watch_;
  std::vector<int> watched_;  // the system's number of each folder's watch
};

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_WATCH_H_
