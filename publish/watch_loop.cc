#include "publish/watch_loop.h"

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "publish/escaped_bytes.h"
#include "publish/publish_run.h"
#include "publish_os/failure.h"
#include "publish_os/service_notify.h"
#include "publish_os/watch.h"

namespace publish {
namespace {

using Woken = publish_os::InputWatch::Woken;

// However often the inputs change, a publish comes at least this often:
// a writer that never stops would otherwise hold back every publish.
constexpr std::chrono::milliseconds kLongestSettle{1000};

// How long a file left open for writing holds back a publish: a writer
// that keeps its file open for good must not stop the watch.
constexpr std::chrono::milliseconds kLongestWrite{10000};

// The time of day now, as "12:00:01".
std::string TimeOfDay() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char text[16] = "";
  if (local == nullptr || std::strftime(text, sizeof text, "%H:%M:%S", local) == 0) return "?";
  return text;
}

// The status line a service manager shows for `outcome`, on one line: a
// line feed would end the assignment, and the rest would be read as others.
std::string StatusOf(const Request& request, const Outcome& outcome) {
  if (!outcome.published) return ShownOnTerminal("refused: " + outcome.failure);
  return ShownOnTerminal("published " + request.pac + " (" + std::to_string(outcome.proxies) +
                         (outcome.proxies == 1 ? " proxy" : " proxies") + ") at " + TimeOfDay());
}

// Waits until the inputs have been quiet for the settle time, or until
// kLongestSettle has passed; false when an end signal came meanwhile.
bool Settled(publish_os::InputWatch& watch, const publish_os::EndQueue& ends,
             std::chrono::milliseconds settle) {
  const auto until = std::chrono::steady_clock::now() + kLongestSettle;
  for (;;) {
    const Woken woken = watch.Next(ends, settle);
    if (woken == Woken::kEnd) return false;
    if (woken == Woken::kQuiet || std::chrono::steady_clock::now() >= until) return true;
  }
}

// Waits until no input is still open after being written to, for at most
// kLongestWrite; false when an end signal came meanwhile.
bool WritesEnded(publish_os::InputWatch& watch, const publish_os::EndQueue& ends) {
  const auto until = std::chrono::steady_clock::now() + kLongestWrite;
  while (watch.Writing()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    const Woken woken = watch.Next(ends, left);
    if (woken == Woken::kEnd) return false;
    if (woken == Woken::kQuiet) return true;
  }
  return true;
}

// Publishes once and tells the service manager how it ended.
Outcome PublishAndTell(const Request& request, const char* also) {
  const Outcome outcome = PublishAndReport(request);
  publish_os::NotifyService(std::string(also) + "STATUS=" + StatusOf(request, outcome));
  return outcome;
}

// Publishes after each change until an end signal.
void WatchUntilEnd(const Request& request, publish_os::InputWatch& watch,
                   const publish_os::EndQueue& ends) {
  Outcome last = PublishAndTell(request, "READY=1\n");
  for (;;) {
    // A run that another run's lock held back tries again after the settle
    // time, changes or not.
    const Woken woken =
        watch.Next(ends, last.busy ? request.settle : std::chrono::milliseconds(-1));
    if (woken == Woken::kEnd) return;
    if (woken == Woken::kChanged && !Settled(watch, ends, request.settle)) return;
    if (!WritesEnded(watch, ends)) return;
    last = PublishAndTell(request, "");
  }
}

}  // namespace

int WatchAndPublish(const Request& request) {
  try {
    // Taken first, so that no end signal can cut the first run short.
    const publish_os::EndQueue ends;
    publish_os::InputWatch watch({request.list, CommonFileOf(request)});
    WatchUntilEnd(request, watch, ends);
    publish_os::NotifyService("STOPPING=1");
    return kPublished;
  } catch (const publish_os::Failure& failure) {
    PrintLine("cannot watch the folders of " + request.list + ": " + failure.reason);
    return kFailed;
  }
}

}  // namespace publish
