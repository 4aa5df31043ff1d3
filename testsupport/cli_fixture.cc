#include "testsupport/cli_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace testsupport {
namespace {

// The console text with the CR in front of each LF taken out; false in
// `well_formed` when some LF had none.
std::string FromWindowsConsole(const std::string& out, bool& well_formed) {
  std::string text;
  well_formed = true;
  for (const char c : out) {
    if (c == '\n') {
      if (!text.empty() && text.back() == '\r') {
        text.pop_back();
      } else {
        well_formed = false;
      }
    }
    text.push_back(c);
  }
  return text;
}

}  // namespace

ProxyList MakeProxyList(int first, int count, int blank_every) {
  ProxyList list;
  for (int i = first; i < first + count; ++i) {
    const std::string proxy = "10." + std::to_string((i >> 16) & 255) + "." +
                              std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + ":" +
                              std::to_string(1024 + i % 60000);
    list.text += proxy + "\r\n";
    list.entries += "PROXY " + proxy + "; ";
    if (blank_every != 0 && i % blank_every == 0) list.text += "\r\n";
  }
  return list;
}

bool CliTest::ProgramIsWindows() {
  const char* os = std::getenv("QUENVAR_PROGRAM_OS");
  return os != nullptr && std::string(os) == "windows";
}

std::vector<std::string> CliTest::LauncherWords() {
  std::vector<std::string> words;
  if (const char* launcher = std::getenv("QUENVAR_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  return words;
}

std::vector<std::string> CliTest::CommandFor(const std::vector<std::string>& names) {
  std::vector<std::string> words = LauncherWords();
  const char* program = std::getenv("QUENVAR_EXE");
  if (program == nullptr) {
    ADD_FAILURE() << "QUENVAR_EXE names the program under test";
    return {"false"};
  }
  words.push_back(program);
  words.insert(words.end(), names.begin(), names.end());
  return words;
}

std::string CliTest::CheckedOutput(const ProgramResult& result) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  if (!ProgramIsWindows()) return result.out;
  bool well_formed = false;
  std::string text = FromWindowsConsole(result.out, well_formed);
  EXPECT_TRUE(well_formed) << "a line feed without CR on the Windows console: " << result.out;
  return text;
}

std::string CliTest::Run(const std::vector<std::string>& names) {
  return CheckedOutput(RunProgram(CommandFor(names), folder_.path().string()));
}

bool CliTest::Exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(File(name)));
}

void CliTest::MakeFolder(const std::string& name) {
  std::filesystem::create_directories(File(name));
}

}  // namespace testsupport
