// Finding the PAC clients the tests drive, and reading what they print.
#ifndef QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_
#define QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_

#include <string>
#include <vector>

namespace clienttests {

// The full name of the executable `program` in the first PATH folder that
// holds one, or the empty text when there is none.
std::string FindOnPath(const std::string& program);

// The test failure text for a client that is not installed.
std::string MissingClient(const std::string& program, const std::string& package);

// The lines of `text`, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

}  // namespace clienttests

#endif  // QUENVAR_CLIENTTESTS_CLIENT_TOOLS_H_
