// Runs the built program in scratch folders and checks what it prints and
// the exact bytes it leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/cli_fixture.h"

namespace {

using testsupport::BarePac;
using testsupport::kOk;
using testsupport::MakeProxyList;
using testsupport::ProxyList;
using testsupport::ReadBytes;

const char kUsage[] =
    "program : Quenvar converter\n"
    "Quenvar converts text files to Proxy Auto-Config files.\n"
    "Usage: \n"
    "Quenvar TXT-file [PAC-file] [common file]\n"
    "If common file is not set, default name \"common.txt\" is used.\n"
    "If string \"FindProxyForURL\" exist in common file, then function header isn't add to "
    "target file.\n"
    "For example:\n"
    "Quenvar config1.txt\n"
    "Quenvar conf1.txt conf2.pac\n"
    "Quenvar config.txt conf.pac common.txt\n";

using Cli = testsupport::CliTest;

TEST_F(Cli, UsageForNoNamesAndForFourOrMore) {
  Write("a", "x\n");
  EXPECT_EQ(Run({}), kUsage);
  EXPECT_EQ(Run({"a", "b.pac", "c", "d"}), kUsage);
  EXPECT_EQ(Run({"a", "b.pac", "c", "d", "e"}), kUsage);
  EXPECT_FALSE(Exists("b.pac"));
  EXPECT_FALSE(Exists("a.pac"));
}

// The help words, and "/?" on Windows, print the usage screen when they are
// the only word; elsewhere, and as one of several names, they are names.
TEST_F(Cli, HelpWordsAloneShowTheUsageScreen) {
  for (const std::string word : {"--help", "-h"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(Run({word}), kUsage);
    EXPECT_EQ(Run({word, "out.pac"}), "Can't open file " + word + " for reading.\n");
  }
  EXPECT_EQ(Run({"/?"}), ProgramIsWindows() ? kUsage : "Can't open file /? for reading.\n");
  EXPECT_EQ(Run({"--HELP"}), "Can't open file --HELP for reading.\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(Cli, VersionWordAlonePrintsTheVersionLine) {
  EXPECT_EQ(Run({"--version"}), "Quenvar " QUENVAR_VERSION "\n");
  EXPECT_EQ(Run({"--version", "out.pac"}), "Can't open file --version for reading.\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(Cli, FileNamedLikeAHelpOrVersionWordIsConverted) {
  for (const std::string word : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(word);
    Write(word, "p\n");
    EXPECT_EQ(Run({word}), kOk);
    EXPECT_EQ(Bytes(word + ".pac"), BarePac("PROXY p; "));
  }
}

// The shipped examples give the PAC file shipped beside them, byte for byte.
TEST_F(Cli, ShippedExamples) {
  for (const char* name : {"proxies.txt", "common.txt", "common-with-header.txt"}) {
    Write(name, ReadBytes(std::string(QUENVAR_EXAMPLES_DIR "/") + name).value_or("<missing>"));
  }
  EXPECT_EQ(Run({"proxies.txt"}), kOk);
  EXPECT_EQ(Bytes("proxies.pac"), ReadBytes(QUENVAR_EXAMPLES_DIR "/proxies.pac"));
  EXPECT_EQ(Run({"proxies.txt", "own.pac", "common-with-header.txt"}), kOk);
  EXPECT_EQ(Bytes("own.pac"),
            "function FindProxyForURL(url, host)\r\n{\r\n"
            " // Plain host names and the internal domain go direct; everything else\r\n"
            " // through the proxies of the list, in order.\r\n"
            " if (isPlainHostName(host) || dnsDomainIs(host, \".example.internal\"))\r\n"
            "  return \"DIRECT\";\r\n\r\n"
            " return \"PROXY 192.0.2.10:3128; PROXY 192.0.2.11:3128; PROXY 198.51.100.7:8080; \";"
            "\r\n}");
}

TEST_F(Cli, WorkedExample) {
  Write("common.js", "\r\n if (isPlainHostName(host)) return \"DIRECT\";\r\n");
  Write("list.txt", "192.0.2.10:80\r\n\r\n192.0.2.11:81\r\n");
  EXPECT_EQ(Run({"list.txt", "out.pac", "common.js"}), kOk);
  EXPECT_EQ(Bytes("out.pac"),
            "function FindProxyForURL(url, host)\r\n{\r\n if (isPlainHostName(host)) return "
            "\"DIRECT\";\r\n\r\n return \"PROXY 192.0.2.10:80; PROXY 192.0.2.11:81; \";\r\n}");
}

TEST_F(Cli, CommonFileWithItsOwnHeader) {
  Write("own.js",
        "function FindProxyForURL(url, host)\n{\n if (dnsDomainIs(host, \".test\")) "
        "return \"DIRECT\";");
  Write("list.txt", "192.0.2.1:3128");
  EXPECT_EQ(Run({"list.txt", "out.pac", "own.js"}), kOk);
  EXPECT_EQ(Bytes("out.pac"),
            "function FindProxyForURL(url, host)\r\n{\r\n if (dnsDomainIs(host, \".test\")) "
            "return \"DIRECT\";\r\n return \"PROXY 192.0.2.1:3128; \";\r\n}");
}

TEST_F(Cli, EmptyListStillWritesAPacFile) {
  Write("list.txt", "");
  EXPECT_EQ(Run({"list.txt", "out.pac"}), kOk);
  EXPECT_EQ(Bytes("out.pac"), BarePac(""));
}

TEST_F(Cli, PacFileThatIsAnInputIsRefusedByWhateverName) {
  const std::string list = "192.0.2.1:80\n";
  const std::string common = "// common\n";
  MakeFolder("sub");
  Write("sub/list.txt", list);
  Write("sub/common.txt", common);
  Write("common.js", common);
  std::filesystem::create_hard_link(File("sub/list.txt"), File("hard.txt"));
  std::filesystem::create_symlink("sub/list.txt", File("link.txt"));
  struct Case {
    std::vector<std::string> names;
    std::string pac;
  };
  const Case cases[] = {
      {{"sub/list.txt", "sub/list.txt"}, "sub/list.txt"},
      {{"sub/list.txt", "./sub/list.txt"}, "./sub/list.txt"},
      {{"sub/list.txt", "hard.txt"}, "hard.txt"},
      {{"sub/list.txt", "link.txt"}, "link.txt"},
      {{"sub/list.txt", "common.js", "common.js"}, "common.js"},
      // The common file found beside the list is an input as well.
      {{"sub/list.txt", "sub/common.txt"}, "sub/common.txt"},
      {{"hard.txt", "sub/list.txt", "common.js"}, "sub/list.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[1]);
    EXPECT_EQ(Run(c.names), "Can't write to file " + c.pac);
    EXPECT_EQ(Bytes("sub/list.txt"), list);
    EXPECT_EQ(Bytes("sub/common.txt"), common);
    EXPECT_EQ(Bytes("common.js"), common);
  }
}

TEST_F(Cli, ListThatIsAlsoTheCommonFileStillConverts) {
  Write("list.txt", "192.0.2.1:80\n");
  EXPECT_EQ(Run({"list.txt", "out.pac", "list.txt"}), kOk);
  EXPECT_EQ(Bytes("out.pac"),
            "function FindProxyForURL(url, host)\r\n{192.0.2.1:80\r\n\r\n return \"PROXY "
            "192.0.2.1:80; \";\r\n}");
  EXPECT_EQ(Bytes("list.txt"), "192.0.2.1:80\n");
}

TEST_F(Cli, NullDeviceTakesThePacFileEvenWithInputsToKeep) {
  // A device is never one of the inputs, whatever the system can tell of it:
  // not even the device that the list itself was read from.
  Write("list.txt", "192.0.2.1:80\n");
  Write("common.txt", "// c\n");
  const std::string null_device = ProgramIsWindows() ? "NUL" : "/dev/null";
  const std::vector<std::string> cases[] = {{"list.txt", null_device},
                                            {"list.txt", null_device, "common.txt"},
                                            {null_device, null_device}};
  for (const std::vector<std::string>& names : cases) {
    SCOPED_TRACE(testing::PrintToString(names));
    EXPECT_EQ(Run(names), kOk);
    EXPECT_EQ(Bytes("list.txt"), "192.0.2.1:80\n");
    EXPECT_EQ(Bytes("common.txt"), "// c\n");
  }
}

TEST_F(Cli, DocumentsEndingAtABlockBoundaryAreWrittenWhole) {
  // The writer hands the file 1 MiB blocks: a document that fills its last
  // block exactly, or leaves one byte for a block of its own, must be whole.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  const std::size_t frame = BarePac("PROXY ; ").size();
  for (const std::size_t size : {kBlock, kBlock + 1, 2 * kBlock}) {
    SCOPED_TRACE(size);
    const std::string proxy(size - frame, 'p');
    Write("list.txt", proxy);
    EXPECT_EQ(Run({"list.txt", "out.pac"}), kOk);
    const auto written = Bytes("out.pac");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), size);
    EXPECT_EQ(*written, BarePac("PROXY " + proxy + "; "));
  }
}

TEST_F(Cli, RunsOnOneTypedNameAtOnceLeaveOneWholeDocument) {
  // Lists long enough that one run still writes when the other one opens;
  // the shell starts both within a moment of each other.
  const ProxyList first = MakeProxyList(0, 300000);
  const ProxyList second = MakeProxyList(300000, 300000, 7);
  Write("a.txt", first.text);
  Write("b.txt", second.text);
  const std::string documents[2] = {BarePac(first.entries), BarePac(second.entries)};
  std::vector<std::string> words = {
      "sh", "-c", "\"$@\" a.txt s.pac > a.out & \"$@\" b.txt s.pac > b.out; wait", "sh"};
  for (const std::string& word : CommandFor({})) words.push_back(word);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(CheckedOutput(testsupport::RunProgram(words, folder_.path().string())), "");
    for (const char* out : {"a.out", "b.out"}) {
      EXPECT_EQ(Bytes(out), ProgramIsWindows() ? "\r\nOK\r\n" : kOk) << out;
    }
    const auto written = Bytes("s.pac");
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written == documents[0] || *written == documents[1])
        << "a mix of " << written->size() << " bytes";
  }
}

TEST_F(Cli, ConsoleFilesAreNeverWrittenAsThePacFile) {
  // Standard output or error sent to a file: that file takes the messages,
  // so a document written there would be mixed with them.
  if (ProgramIsWindows()) {
    // Wine reports the volume of a console handle made from a redirection
    // as 0, unlike that of the same file opened by name.
    GTEST_SKIP() << "under Wine the console's file cannot be told apart";
  }
  Write("list.txt", "192.0.2.1:80\n");
  struct Case {
    std::string redirection;
    std::string pac;
  };
  const Case cases[] = {{"> out.pac", "out.pac"},
                        {"> out.pac 2>&1", "out.pac"},
                        {"2> out.pac", "out.pac"},
                        {"> out.pac", "/dev/stdout"},
                        {"2> out.pac", "/dev/stderr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection + " " + c.pac);
    std::vector<std::string> words = {"sh", "-c", "exec \"$@\" " + c.redirection, "sh"};
    for (const std::string& word : CommandFor({"list.txt", c.pac})) words.push_back(word);
    const std::string out = CheckedOutput(testsupport::RunProgram(words, folder_.path().string()));
    const std::string message = "Can't write to file " + c.pac;
    const bool output_in_file = c.redirection.front() == '>';
    EXPECT_EQ(out, output_in_file ? "" : message);
    EXPECT_EQ(Bytes("out.pac"), output_in_file ? message : "");
    EXPECT_EQ(Bytes("list.txt"), "192.0.2.1:80\n");
  }
}

// The README's text.
std::string Readme() { return ReadBytes(QUENVAR_SOURCE_DIR "/README.md").value_or(""); }

// A run of a README success check: on a PAC name that is written, and on
// one that cannot be, whose failure message ends in OK, with what the check
// prints then.
struct SuccessCheckCase {
  std::string pac;
  std::string out;
  std::string err;
};

std::vector<SuccessCheckCase> SuccessCheckCases(const std::string& line_end) {
  return {{"proxy.pac", "proxy.pac is written" + line_end, ""},
          {"OK", "", "Quenvar failed: OK is not to be trusted" + line_end}};
}

// `text` without its carriage returns.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The README's "What the files look like" shows the shipped example list,
// common file and the PAC file they give as they are, but for the CR LF
// line ends, which it tells in words; the PAC file has no final line end.
TEST(Readme, ShowsTheExampleFilesExactly) {
  const auto example = [](const std::string& name) {
    return WithoutCarriageReturns(
        ReadBytes(std::string(QUENVAR_EXAMPLES_DIR) + "/" + name).value_or("<missing>"));
  };
  EXPECT_EQ(testsupport::CodeBlockLines(Readme(), "192.0.2.10:3128", "198.51.100.7:8080"),
            example("proxies.txt"));
  EXPECT_EQ(
      testsupport::CodeBlockLines(
          Readme(), "\n if (isPlainHostName(host) || dnsDomainIs(host, \".example.internal\"))",
          "  return \"DIRECT\";"),
      example("common.txt"));
  EXPECT_EQ(testsupport::CodeBlockLines(Readme(), "function FindProxyForURL(url, host)\n{", "}"),
            example("proxies.pac") + "\n");
}

// The lines of the README's shell check, from "pac=" to "fi".
std::string ReadmeShellCheck() {
  return testsupport::CodeBlockLines(Readme(), "pac=proxy.pac", "fi");
}

TEST_F(Cli, ReadmeSuccessCheckTellsOkFromAMessageEndingInOk) {
  if (ProgramIsWindows()) GTEST_SKIP() << "the check is written for a POSIX shell";
  const std::string check = ReadmeShellCheck();
  ASSERT_EQ(check.rfind("pac=proxy.pac\n", 0), 0u) << check;
  // `Quenvar` on PATH, as callers have it, runs the program under test.
  std::string program = "#!/bin/sh\nexec";
  for (const std::string& word : CommandFor({})) program += " '" + word + "'";
  MakeFolder("bin");
  Write("bin/Quenvar", program + " \"$@\"\n");
  std::filesystem::permissions(File("bin/Quenvar"), std::filesystem::perms::owner_all);
  Write("proxies.txt", "192.0.2.1:80\n");
  MakeFolder("OK");  // a PAC name that cannot be written, ending in OK
  for (const SuccessCheckCase& c : SuccessCheckCases("\n")) {
    SCOPED_TRACE(c.pac);
    const std::string script =
        "PATH=\"$PWD/bin:$PATH\"\npac=" + c.pac + check.substr(check.find('\n'));
    const auto result = testsupport::RunProgram({"sh", "-c", script}, folder_.path().string());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(Bytes("proxy.pac"), BarePac("PROXY 192.0.2.1:80; "));
}

// The lines of the README's check for a Windows batch file, from "set pac="
// to the closing parenthesis, each ending in CR LF as in a batch file.
std::string ReadmeCmdCheck() {
  return testsupport::CodeBlockLines(Readme(), "set pac=proxy.pac", ")", "\r\n");
}

// The check runs under cmd (Wine's, here) with the program as `Quenvar` in
// the current folder, where cmd looks first, and TEMP set to that folder.
TEST_F(Cli, ReadmeCmdCheckTellsOkFromAMessageEndingInOk) {
  if (!ProgramIsWindows()) GTEST_SKIP() << "the check is written for the Windows cmd";
  const std::string check = ReadmeCmdCheck();
  ASSERT_EQ(check.rfind("set pac=proxy.pac\r\n", 0), 0u) << check;
  std::filesystem::copy_file(CommandFor({}).back(), File("Quenvar.exe"));
  Write("proxies.txt", "192.0.2.1:80\n");
  MakeFolder("OK");  // a PAC name that cannot be written, ending in OK
  for (const SuccessCheckCase& c : SuccessCheckCases("\r\n")) {
    SCOPED_TRACE(c.pac);
    Write("check.cmd",
          "@echo off\r\nset TEMP=%CD%\r\nset pac=" + c.pac + check.substr(check.find("\r\n")));
    std::vector<std::string> words = LauncherWords();
    words.insert(words.end(), {"cmd", "/c", "check.cmd"});
    const auto result = testsupport::RunProgram(words, folder_.path().string());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(Bytes("proxy.pac"), BarePac("PROXY 192.0.2.1:80; "));
}

// Each failure prints exactly its message, and touches nothing in the folder:
// no PAC file, no folder made, every input as it was.
TEST_F(Cli, EveryFailurePrintsItsMessageAndLeavesTheFolderAsItWas) {
  Write("list.txt", "192.0.2.1:80\r\n192.0.2.2:81\r\n");
  Write("common.txt", "\r\n if (isPlainHostName(host)) return \"DIRECT\";\r\n");
  Write("old.pac", "previous PAC");
  MakeFolder("folder");
  MakeFolder("full");
  Write("full/list.txt", "p\n");
  Write("full/list.pac", "taken");
  for (int n = 1; n <= 98; ++n) Write("full/list.pa" + std::to_string(n), "taken");
  struct Case {
    std::vector<std::string> names;
    std::string out;
  };
  std::vector<Case> cases = {
      // Reading: the common file comes first, so a missing list is not heard of.
      {{"missing.txt", "out.pac", "nocommon.js"}, "Can't open file nocommon.js for reading.\n"},
      {{"list.txt", "out.pac", "missing.js"}, "Can't open file missing.js for reading.\n"},
      {{"missing.txt", "out.pac"}, "Can't open file missing.txt for reading.\n"},
      {{"missing.txt"}, "Can't open file missing.txt for reading.\n"},
      {{"folder", "out.pac"}, "Can't open file folder for reading.\n"},
      {{"list.txt", "out.pac", "folder"}, "Can't open file folder for reading.\n"},
      {{"", "out.pac"}, "Can't open file  for reading.\n"},
      // Naming: all automatic names taken.
      {{"full/list.txt"}, "Can't create PAC file - you must set file name from command line"},
      // Writing.
      {{"list.txt", "folder"}, "Can't write to file folder"},
      {{"list.txt", "no-such-folder/out.pac"}, "Can't write to file no-such-folder/out.pac"},
      {{"list.txt", ""}, "Can't write to file "},
  };
#ifdef __linux__
  if (!ProgramIsWindows()) {
    cases.push_back(
        {{"/proc/self/mem", "out.pac", "common.txt"}, "Can't read file /proc/self/mem.\n"});
    cases.push_back({{"list.txt", "/dev/full"}, "Can't write to file /dev/full"});
  }
#endif
  const auto before = testsupport::SnapshotFolder(folder_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.names));
    EXPECT_EQ(Run(c.names), c.out);
    EXPECT_EQ(testsupport::SnapshotFolder(folder_.path()), before);
  }
}

TEST_F(Cli, EmptyFourthWordMeansNoCommonFile) {
  Write("list.txt", "p\n");
  EXPECT_EQ(Run({"list.txt", "out.pac", ""}), kOk);
  EXPECT_EQ(Bytes("out.pac"), BarePac("PROXY p; "));
}

// Automatic names.

TEST_F(Cli, DerivedPacNameTakesTheFirstFreeCandidate) {
  Write("list.txt", "p\n");
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pac"), BarePac("PROXY p; "));
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pa1"), BarePac("PROXY p; "));
  Write("list.pa3", "old");
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_TRUE(Exists("list.pa2"));
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pa3"), "old");
  EXPECT_TRUE(Exists("list.pa4"));
}

TEST_F(Cli, GapsAreFilledTenHasFiveCharactersAndNinetyEightIsTheLast) {
  Write("list.txt", "p\n");
  Write("list.pac", "");
  Write("list.pa2", "");
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_TRUE(Exists("list.pa1"));
  for (int n = 3; n <= 9; ++n) Write("list.pa" + std::to_string(n), "");
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pa10"), BarePac("PROXY p; "));
  // The last candidate is still taken.
  for (int n = 11; n <= 97; ++n) Write("list.pa" + std::to_string(n), "");
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pa98"), BarePac("PROXY p; "));
}

TEST_F(Cli, RefusesWhenAllNinetyNineAreTaken) {
  Write("list.txt", "p\n");
  Write("list.pac", "keep");
  for (int n = 1; n <= 98; ++n) Write("list.pa" + std::to_string(n), "keep");
  EXPECT_EQ(Run({"list.txt"}), "Can't create PAC file - you must set file name from command line");
  EXPECT_FALSE(Exists("list.pa99"));
  EXPECT_EQ(Bytes("list.pa98"), "keep");
  // Name completion comes first: a missing list is not what the user hears.
  std::filesystem::remove(File("list.txt"));
  EXPECT_EQ(Run({"list.txt"}), "Can't create PAC file - you must set file name from command line");
}

TEST_F(Cli, ListWithPacExtensionIsNeverOverwritten) {
  Write("list.pac", "p\n");
  EXPECT_EQ(Run({"list.pac"}), kOk);
  EXPECT_EQ(Bytes("list.pac"), "p\n");
  EXPECT_EQ(Bytes("list.pa1"), BarePac("PROXY p; "));
}

TEST_F(Cli, FolderNamedLikeTheCandidateIsChosenAndTheWriteFails) {
  Write("list.txt", "p\n");
  MakeFolder("list.pac");
  EXPECT_EQ(Run({"list.txt"}), "Can't write to file list.pac");
  EXPECT_FALSE(Exists("list.pa1"));
}

TEST_F(Cli, CommonFileBesideAListInAnotherFolder) {
  MakeFolder("lists");
  Write("lists/list.txt", "p\n");
  Write("lists/common.txt", "\n if (isPlainHostName(host)) return \"DIRECT\";");
  Write("common.txt", "// not this one\n");
  EXPECT_EQ(Run({"lists/list.txt"}), kOk);
  EXPECT_EQ(Bytes("lists/list.pac"),
            "function FindProxyForURL(url, host)\r\n{\r\n if (isPlainHostName(host)) return "
            "\"DIRECT\";\r\n return \"PROXY p; \";\r\n}");
  // A typed PAC name is used as typed; the common lookup still runs.
  EXPECT_EQ(Run({"lists/list.txt", "typed.pac"}), kOk);
  EXPECT_EQ(Bytes("typed.pac"), Bytes("lists/list.pac"));
  // An empty fourth word counts as no common file named.
  EXPECT_EQ(Run({"lists/list.txt", "typed.pac", ""}), kOk);
  EXPECT_EQ(Bytes("typed.pac"), Bytes("lists/list.pac"));
}

TEST_F(Cli, FolderCalledCommonTxtIsNotTaken) {
  Write("list.txt", "p\n");
  MakeFolder("common.txt");
  EXPECT_EQ(Run({"list.txt"}), kOk);
  EXPECT_EQ(Bytes("list.pac"), BarePac("PROXY p; "));
}

TEST_F(Cli, ListCalledCommonTxtServesAsTheCommonFileToo) {
  Write("common.txt", "p\n");
  EXPECT_EQ(Run({"common.txt"}), kOk);
  EXPECT_EQ(Bytes("common.pac"),
            "function FindProxyForURL(url, host)\r\n{p\r\n\r\n return \"PROXY p; \";\r\n}");
}

TEST_F(Cli, EmptyListWord) {
  EXPECT_EQ(Run({""}), "Can't open file  for reading.\n");
  EXPECT_FALSE(Exists(".pac"));
  // A common.txt in the current folder is read first, then the list fails.
  Write("common.txt", "x");
  EXPECT_EQ(Run({""}), "Can't open file  for reading.\n");
  EXPECT_FALSE(Exists(".pac"));
}

}  // namespace
