// A test fixture that runs the built program in a scratch folder.
//
// QUENVAR_EXE names the program under test. QUENVAR_LAUNCHER, when set, holds
// words put in front of it (for example "wine" for a Windows build).
// QUENVAR_PROGRAM_OS=windows says the program is a Windows program: its
// console writes each line feed as CR LF, which Run checks and turns back.
#ifndef QUENVAR_TESTSUPPORT_CLI_FIXTURE_H_
#define QUENVAR_TESTSUPPORT_CLI_FIXTURE_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/expected_pac.h"
#include "testsupport/run_program.h"
#include "testsupport/test_files.h"

namespace testsupport {

// What a successful run prints.
inline constexpr char kOk[] = "\nOK\n";

// A list of distinct proxies "10.a.b.c:port", one a line with CR LF ends,
// and the PAC entries it gives.
struct ProxyList {
  std::string text;
  std::string entries;
};

// `count` proxies numbered from `first`; with `blank_every`, a blank line
// follows each proxy whose number is a multiple of it.
ProxyList MakeProxyList(int first, int count, int blank_every = 0);

class CliTest : public testing::Test {
 protected:
  // Runs the program with these words after its own name, in the scratch
  // folder, and returns its standard output, with the console's CR LF line
  // ends back as LF for a Windows program. Every run must exit with 0 and
  // print nothing on standard error.
  std::string Run(const std::vector<std::string>& names);

  // The words that start the program (the launcher's, then the program's
  // own) with `names` after them.
  static std::vector<std::string> CommandFor(const std::vector<std::string>& names);

  // The launcher's words from QUENVAR_LAUNCHER; none when it is not set.
  static std::vector<std::string> LauncherWords();

  // Checks a finished run as Run does and returns its standard output.
  static std::string CheckedOutput(const ProgramResult& result);

  // True when the program under test is a Windows program.
  static bool ProgramIsWindows();

  std::string File(const std::string& name) const { return folder_.File(name); }
  void Write(const std::string& name, const std::string& bytes) { WriteBytes(File(name), bytes); }
  std::optional<std::string> Bytes(const std::string& name) const { return ReadBytes(File(name)); }
  bool Exists(const std::string& name) const;
  void MakeFolder(const std::string& name);

  ScratchFolder folder_;
};

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_CLI_FIXTURE_H_
