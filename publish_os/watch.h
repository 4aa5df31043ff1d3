// What a long-running publisher waits on: finished changes to its inputs,
// and the end signals, which it takes in turn instead of being ended by
// them.
#ifndef QUENVAR_PUBLISH_OS_WATCH_H_
#define QUENVAR_PUBLISH_OS_WATCH_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "publish_os/failure.h"

namespace publish_os {

// From its construction on, the end signals (interrupt, terminate, hang-up,
// quit; Ctrl+C, Ctrl+Break and closing the console on Windows) no longer
// end the process: each is queued until InputWatch::Next takes it, so that
// no run is cut short. A signal ignored at the construction stays ignored.
// Throws Failure when they cannot be taken over.
class EndQueue {
 public:
  EndQueue();
  ~EndQueue();
  EndQueue(const EndQueue&) = delete;
  EndQueue& operator=(const EndQueue&) = delete;

 private:
  friend class InputWatch;
  struct Queue;  // each system's own
  std::unique_ptr<Queue> queue_;
};

// Watches the folders of `files` (names as typed: a folder part and a
// name) for finished changes to those files: a file closed after writing,
// moved there or away, removed, or given other access. On Linux a file
// still open for writing is not taken as changed; Windows tells of each
// write, so there the settle time is what waits for a writer to finish.
// Throws Failure when a folder cannot be watched.
class InputWatch {
 public:
  explicit InputWatch(std::vector<std::string> files);
  ~InputWatch();
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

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

  // True when an input has been written to since it was last closed, as
  // far as the waits so far have seen: it is half-written, and publishing
  // it now would serve half a list. Always false on Windows, which tells of
  // no close.
  bool Writing() const;

 private:
  void WatchFolders();

  std::vector<std::string> files_;
  struct Folders;  // each system's own: what watches the files' folders
  std::unique_ptr<Folders> folders_;
};

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_WATCH_H_
