// The converter's program carries none of the publisher's code: its
// dynamic symbol table, as objdump -T reads it, names none of the calls by
// which the publisher starts and ends its checker and names owners. The
// libraries are linked statically apart from the C library, so every call
// the program makes into it stands in that table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "publish/publish_fixture.h"
#include "testsupport/cli_fixture.h"
#include "testsupport/run_program.h"

namespace {

// The names that the program at `path` takes from shared libraries.
std::set<std::string> ImportsOf(const std::string& path) {
  const testsupport::ProgramResult result =
      testsupport::RunProgram({"objdump", "-T", path}, ".", 60);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::set<std::string> names;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("*UND*") == std::string::npos) continue;
    const std::size_t last = line.find_last_of(' ');
    names.insert(line.substr(last + 1));
  }
  return names;
}

// True when `name` is one of the publisher's own process and user calls.
bool IsPublishersCall(const std::string& name) {
  static const char* const kPrefixes[] = {"fork", "vfork",    "exec",     "fexec",      "wait",
                                          "pipe", "getpwuid", "getgrgid", "posix_spawn"};
  for (const char* prefix : kPrefixes) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return name == "kill";
}

std::set<std::string> PublishersCallsIn(const std::string& path) {
  std::set<std::string> found;
  for (const std::string& name : ImportsOf(path)) {
    if (IsPublishersCall(name)) found.insert(name);
  }
  return found;
}

// True when the file at `path` is an ELF program, not a script that starts
// one (as the tests of the packaged programs under another loader do).
bool IsElfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  file.read(magic, sizeof magic);
  return file && std::string(magic, sizeof magic) ==
                     "\x7f"
                     "ELF";
}

std::string Program(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? "" : value;
}

class ConverterImports : public testsupport::CliTest {};

TEST_F(ConverterImports, NoneOfThePublishersProcessAndUserCalls) {
  if (ProgramIsWindows()) GTEST_SKIP() << "objdump -T reads ELF programs";
  // The sanitizers' runtime, linked into each program, defines these calls
  // itself to watch them.
  if (publish_test::kSanitized) GTEST_SKIP() << "the sanitizers' runtime defines these calls";
  const std::string converter = Program("QUENVAR_EXE");
  const std::string publisher = publish_test::PublishProgram();
  ASSERT_NE(converter, "");
  ASSERT_NE(publisher, "");
  if (!IsElfFile(converter) || !IsElfFile(publisher)) {
    GTEST_SKIP() << "the programs under test are started through scripts";
  }
  // The reading itself: the converter opens files, and the publisher makes
  // every one of these calls.
  EXPECT_EQ(ImportsOf(converter).count("open"), 1u);
  const std::set<std::string> publishers = PublishersCallsIn(publisher);
  for (const char* call : {"fork", "fexecve", "waitid", "kill", "pipe2", "getpwuid", "getgrgid"}) {
    EXPECT_EQ(publishers.count(call), 1u) << call;
  }
  const std::set<std::string> found = PublishersCallsIn(converter);
  std::string names;
  for (const std::string& name : found) names += " " + name;
  EXPECT_TRUE(found.empty()) << "the converter imports" << names;
}

}  // namespace
