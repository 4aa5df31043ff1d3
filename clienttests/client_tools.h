// Finding the PAC clients the tests drive.
#ifndef QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_
#define QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_

#include <string>

namespace clienttests {

// The full name of the executable `program` in the first PATH folder that
// holds one, or the empty text when there is none.
std::string FindOnPath(const std::string& program);

// The test failure text for a client that is not installed.
std::string MissingClient(const std::string& program, const std::string& package);

}  // namespace clienttests

#endif  // QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_
