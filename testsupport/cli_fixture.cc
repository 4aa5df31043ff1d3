#include "testsupport/cli_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace testsupport {

std::vector<std::string> CliTest::ProgramWords() {
  std::vector<std::string> words;
  if (const char* launcher = std::getenv("QUENVAR_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  const char* program = std::getenv("QUENVAR_EXE");
  if (program != nullptr) words.push_back(program);
  return words;
}

ProgramResult CliTest::RunUnchecked(const std::vector<std::string>& names) {
  std::vector<std::string> words = ProgramWords();
  words.insert(words.end(), names.begin(), names.end());
  return RunProgram(words, folder_.path().string());
}

std::string CliTest::Run(const std::vector<std::string>& names) {
  EXPECT_NE(std::getenv("QUENVAR_EXE"), nullptr) << "QUENVAR_EXE names the program under test";
  if (std::getenv("QUENVAR_EXE") == nullptr) return {};
  const ProgramResult result = RunUnchecked(names);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  return result.out;
}

bool CliTest::Exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(File(name)));
}

void CliTest::MakeFolder(const std::string& name) {
  std::filesystem::create_directories(File(name));
}

}  // namespace testsupport
