#include "testsupport/run_program.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "testsupport/spawn.h"

namespace testsupport {

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

namespace {

// Runs the program; with `own_group` it leads a new process group, which is
// killed whole when the program ends.
ProgramResult RunInFolder(const std::vector<std::string>& words, const std::string& folder,
                          int seconds, bool own_group, const ChildLimits& limits) {
  ProgramResult result;
  SpawnOptions options;
  options.folder = folder;
  options.own_group = own_group;
  options.limits = limits;
  Child child = Spawn(words, options);
  if (child.pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  result.timed_out = !CollectOutput(child, result.out, result.err, deadline);
  const ChildEnd end = EndChild(child.pid, own_group, result.timed_out ? SIGKILL : 0, deadline);
  result.exit_status = end.exit_status;
  result.end_signal = end.end_signal;
  return result;
}

}  // namespace

std::vector<std::string> AsUnprivilegedUser(const std::vector<std::string>& words,
                                            const std::vector<unsigned>& groups) {
  if (geteuid() != 0) return words;
  std::string listed;
  for (const unsigned group : groups) listed += (listed.empty() ? "" : ",") + std::to_string(group);
  const std::string group_option = listed.empty() ? "--clear-groups" : "--groups=" + listed;
  std::vector<std::string> unprivileged = {"setpriv", "--reuid=65534", "--regid=65534",
                                           group_option};
  unprivileged.insert(unprivileged.end(), words.begin(), words.end());
  return unprivileged;
}

ProgramResult RunProgram(const std::vector<std::string>& words, const std::string& folder,
                         int seconds, const ChildLimits& limits) {
  return RunInFolder(words, folder, seconds, false, limits);
}

ProgramResult RunProgramGroup(const std::vector<std::string>& words, const std::string& folder,
                              int seconds) {
  return RunInFolder(words, folder, seconds, true, ChildLimits());
}

}  // namespace testsupport
