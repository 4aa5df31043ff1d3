// No service manager on Windows listens for these: a scheduled task
// starts single runs there.
#include "publish_os/service_notify.h"

namespace publish_os {

bool NotifyService(const std::string&) { return true; }

}  // namespace publish_os
