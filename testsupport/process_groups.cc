#include "testsupport/process_groups.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

std::vector<pid_t> LiveMembers(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold spaces, so read after ')'.
    const std::size_t after = line.rfind(')');
    if (after == std::string::npos) continue;
    std::istringstream fields(line.substr(after + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') {
      members.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
    }
  }
  return members;
}

bool GroupEnds(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!LiveMembers(group).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testsupport
