// The watch is not built for Windows: there a scheduled task publishes,
// as the docs say. Each call says so as a Failure, so that --watch fails
// plainly at its start.
#include "publish_os/watch.h"

namespace publish_os {
namespace {

constexpr char kNotOnWindows[] =
    "watching folders is not built for Windows: publish from a scheduled task";

}  // namespace

EndQueue::EndQueue() { throw Failure{kNotOnWindows}; }

InputWatch::InputWatch(std::vector<std::string> files) : files_(std::move(files)) {
  throw Failure{kNotOnWindows};
}

void InputWatch::WatchFolders() { throw Failure{kNotOnWindows}; }

InputWatch::Woken InputWatch::Next(const EndQueue&, std::chrono::milliseconds) {
  throw Failure{kNotOnWindows};
}

}  // namespace publish_os
