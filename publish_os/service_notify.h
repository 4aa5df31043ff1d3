// Tells a service manager that started the run how it stands, as systemd's
// notify protocol has it: a datagram to the socket NOTIFY_SOCKET names.
#ifndef QUENVAR_PUBLISH_OS_SERVICE_NOTIFY_H_
#define QUENVAR_PUBLISH_OS_SERVICE_NOTIFY_H_

#include <string>

namespace publish_os {

// Sends `state` ("READY=1", "STATUS=...", lines of such assignments) when
// NOTIFY_SOCKET is set; nothing otherwise, and nothing on Windows. False
// when it was set and the datagram could not be sent: the service manager
// would then not know, which the caller cannot mend.
bool NotifyService(const std::string& state);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_SERVICE_NOTIFY_H_
