// One run at a time for a PAC file.
#ifndef QUENVAR_PUBLISH_OS_PUBLISH_LOCK_H_
#define QUENVAR_PUBLISH_OS_PUBLISH_LOCK_H_

#include <chrono>
#include <string>

#include "publish_os/walk.h"

namespace publish_os {

// Keeps a second run for the same PAC waiting from its construction, which
// waits for the first run's to go, until it goes. The wait ends after
// `bound` with a Failure of Kind::kBusy, so that a run that stopped while
// it held the lock (a stopped process, a hung read) does not hold every
// later run with it. On POSIX it is flock on PAC's folder, through a
// descriptor of the folder of this run's own, and makes nothing beside PAC,
// so runs for every PAC in one folder take turns; on Windows a file beside
// PAC that no one else may open, removed when its holder ends.
class PublishLock {
 public:
  PublishLock(const HeldFolder& folder, const std::string& pac_name, std::chrono::seconds bound);
  ~PublishLock();
  PublishLock(const PublishLock&) = delete;
  PublishLock& operator=(const PublishLock&) = delete;
};

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_PUBLISH_LOCK_H_
