#include "testsupport/strace_command.h"

#include <cstdlib>

namespace testsupport {
namespace {

// ASAN_OPTIONS as the tests have it, with the leak check turned off.
std::string WithoutLeakCheck() {
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string before =
      options == nullptr || *options == '\0' ? "" : options + std::string(":");
  return "ASAN_OPTIONS=" + before + "detect_leaks=0";
}

}  // namespace

std::vector<std::string> UnderStrace(const std::string& trace_file,
                                     const std::vector<std::string>& expressions,
                                     const std::vector<std::string>& command) {
  std::vector<std::string> words = {"env", WithoutLeakCheck(), "strace", "-f", "-o", trace_file};
  for (const std::string& expression : expressions) words.insert(words.end(), {"-e", expression});
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

}  // namespace testsupport
