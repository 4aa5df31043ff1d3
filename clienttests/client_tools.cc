#include "clienttests/client_tools.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace clienttests {

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string MissingClient(const std::string& program, const std::string& package) {
  return program + " was not found on PATH: install the Debian package " + package +
         " (bash tools/test.sh does so when run as root)";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace clienttests
