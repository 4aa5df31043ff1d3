// A network of the test process's own that has the loopback interface
// alone, so that the clients a test starts reach nothing but the servers it
// starts on 127.0.0.1. Linux network namespaces; making one needs root.
#ifndef QUENVAR_TESTSUPPORT_LOOPBACK_NETWORK_H_
#define QUENVAR_TESTSUPPORT_LOOPBACK_NETWORK_H_

#include <string>

namespace testsupport {

// Moves this process, and with it everything it starts from then on, into a
// new network namespace whose only interface, loopback, is up: any address
// outside the machine fails at once for want of a route, so no name server
// or other host is even tried. What runs outside the namespace, servers
// started before the call among them, is out of reach from then on.
// Returns the empty text when this process is in such a namespace (entered
// now or by an earlier call), else why it could not be made.
std::string EnterLoopbackOnlyNetwork();

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_LOOPBACK_NETWORK_H_
