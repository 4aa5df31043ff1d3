// The browser starts helper processes; the group runner must leave none of
// them behind, whether the program ends by itself or is killed at its bound.
#include "testsupport/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/test_files.h"

namespace {

// Whether process `pid` runs: it has an entry that is not a zombie waiting
// to be reaped.
bool Runs(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t after_name = text.rfind(')');
  return after_name != std::string::npos && text.compare(after_name, 3, ") Z") != 0;
}

// Whether process `pid` still runs after a short grace, as a killed process
// takes a moment to end.
bool StillRuns(const std::string& pid) {
  for (int tries = 0; tries < 50 && Runs(pid); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Runs(pid);
}

TEST(RunProgramGroup, KillsWhatTheProgramLeftRunning) {
  testsupport::ScratchFolder folder;
  struct Case {
    const char* how;
    const char* script;  // starts a background sleep and prints its process id
    bool times_out;
  };
  const Case cases[] = {
      {"program ends", "sleep 60 >/dev/null 2>&1 & echo $!", false},
      {"program killed at its bound", "sleep 60 >/dev/null 2>&1 & echo $!; sleep 60", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const testsupport::ProgramResult result =
        testsupport::RunProgramGroup({"sh", "-c", c.script}, folder.path().string(), 2);
    EXPECT_EQ(result.timed_out, c.times_out);
    ASSERT_FALSE(result.out.empty());
    const std::string pid = result.out.substr(0, result.out.find('\n'));
    EXPECT_FALSE(StillRuns(pid)) << "process " << pid << " outlived the run";
  }
}

}  // namespace
