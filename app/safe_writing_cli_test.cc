// Runs the built program where others can write too, and checks that it never
// writes over or through what it was not asked to write: entries planted at a
// name it chose, runs that choose the same name at once, and signals that
// would end it half-way.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BarePac;
using testsupport::kOk;
using testsupport::MakeProxyList;
using testsupport::ProxyList;

constexpr char kCommon[] = "\n if (isPlainHostName(host)) return \"DIRECT\";\n";

// Waits, for at most ten seconds, until a reader opens the FIFO `name`; then
// calls `meanwhile`, writes `text` into the FIFO and closes it. False when no
// reader came or the text could not be written.
bool FeedFifoWhenRead(const std::string& name, const std::function<void()>& meanwhile,
                      const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fifo = -1;
  while ((fifo = open(name.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  meanwhile();
  const bool written = fcntl(fifo, F_SETFL, 0) == 0 &&
                       write(fifo, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fifo) == 0 && written;
}

class SafeWriting : public testsupport::CliTest {
 protected:
  // Runs with `names` while a FIFO at `common` holds the run up after its
  // names are chosen; `plant` runs in that window, then kCommon is fed.
  std::string RunWithWindow(const std::vector<std::string>& names, const std::string& common,
                            const std::function<void()>& plant) {
    EXPECT_EQ(mkfifo(File(common).c_str(), 0600), 0);
    bool fed = false;
    std::thread feeder([&] { fed = FeedFifoWhenRead(File(common), plant, kCommon); });
    const std::string out = Run(names);
    feeder.join();
    EXPECT_TRUE(fed) << "the run never read " << common;
    return out;
  }

  // The words that run the bash `script` with the program's path as $0.
  static std::vector<std::string> ScriptWords(const char* script) {
    std::vector<std::string> words = {"bash", "-c", script};
    const std::vector<std::string> program = CommandFor({});
    words.insert(words.end(), program.begin(), program.end());
    return words;
  }
};

TEST_F(SafeWriting, WithNothingPlantedTheChosenNameIsWritten) {
  MakeFolder("d");
  Write("d/list.txt", "192.0.2.1:80\r\n");
  EXPECT_EQ(RunWithWindow({"d/list.txt"}, "d/common.txt", [] {}), kOk);
  EXPECT_EQ(Bytes("d/list.pac"), testsupport::PacWithHeader(kCommon, "PROXY 192.0.2.1:80; "));
}

TEST_F(SafeWriting, EntriesPlantedAtTheChosenNameAreLeftAlone) {
  MakeFolder("vault");
  Write("vault/secret", "root only\n");
  struct Case {
    std::string name;
    std::function<void(const std::string& at)> plant;
  };
  const Case cases[] = {
      {"link to a file",
       [&](const std::string& at) { fs::create_symlink(File("vault/secret"), at); }},
      {"dangling link", [&](const std::string& at) { fs::create_symlink(File("vault/new"), at); }},
      {"plain file", [&](const std::string& at) { testsupport::WriteBytes(at, "planted"); }},
      {"folder", [&](const std::string& at) { fs::create_directory(at); }},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "run" + std::to_string(++folder);
    MakeFolder(dir);
    Write(dir + "/list.txt", "192.0.2.1:80\r\n");
    const std::string pac = File(dir + "/list.pac");
    EXPECT_EQ(RunWithWindow({dir + "/list.txt"}, dir + "/common.txt", [&] { c.plant(pac); }),
              "Can't write to file " + dir + "/list.pac");
    EXPECT_EQ(Bytes("vault/secret"), "root only\n");
    EXPECT_FALSE(Exists("vault/new"));
    if (c.name == "plain file") {
      EXPECT_EQ(Bytes(dir + "/list.pac"), "planted");
    }
    EXPECT_FALSE(Exists(dir + "/list.pa1"));
  }
}

TEST_F(SafeWriting, RunsThatChooseTheSameNameAtOnceNeverMix) {
  // Lists long enough that both runs are still reading when the other one
  // chooses its name.
  const ProxyList first = MakeProxyList(0, 200000);
  const ProxyList second = MakeProxyList(300000, 200000);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string dir = "round" + std::to_string(round);
    MakeFolder(dir);
    Write(dir + "/c.txt", first.text);
    Write(dir + "/c.lst", second.text);
    testsupport::ProgramResult results[2];
    std::thread other([&] {
      results[1] = testsupport::RunProgram(CommandFor({dir + "/c.lst"}), folder_.path().string());
    });
    results[0] = testsupport::RunProgram(CommandFor({dir + "/c.txt"}), folder_.path().string());
    other.join();
    std::vector<std::string> written;  // the documents of the runs that said OK
    const std::string documents[2] = {BarePac(first.entries), BarePac(second.entries)};
    for (int run = 0; run < 2; ++run) {
      const std::string out = CheckedOutput(results[run]);
      if (out == kOk) {
        written.push_back(documents[run]);
      } else {
        EXPECT_EQ(out, "Can't write to file " + dir + "/c.pac");
      }
    }
    std::vector<std::string> on_disk;
    for (const char* name : {"/c.pac", "/c.pa1"}) {
      if (auto bytes = Bytes(dir + name)) on_disk.push_back(*bytes);
    }
    std::sort(written.begin(), written.end());
    std::sort(on_disk.begin(), on_disk.end());
    EXPECT_EQ(on_disk, written);
    EXPECT_FALSE(Exists(dir + "/c.pa2"));
  }
}

TEST_F(SafeWriting, ClosedConsolePipeStillEndsWithStatusZero) {
  const ProxyList list = MakeProxyList(0, 100000);
  Write("list.txt", list.text);
  testsupport::ChildLimits limits;
  limits.output_unread = true;
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"list.txt", "out.pac"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(names.size());
    const auto result =
        testsupport::RunProgram(CommandFor(names), folder_.path().string(), 30, limits);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(Bytes("out.pac"), BarePac(list.entries));
}

TEST_F(SafeWriting, FileSizeLimitIsAWriteFailure) {
  const ProxyList list = MakeProxyList(0, 1000);
  Write("list.txt", list.text);
  testsupport::ChildLimits limits;
  limits.file_size_bytes = 4096;
  const auto result = testsupport::RunProgram(CommandFor({"list.txt", "out.pac"}),
                                              folder_.path().string(), 30, limits);
  EXPECT_EQ(CheckedOutput(result), "Can't write to file out.pac");
}

TEST_F(SafeWriting, EndSignalWaitsUntilThePacFileIsWhole) {
  // A list whose PAC file takes long enough to write that a signal sent as
  // soon as its first bytes are on disk arrives while it is being written.
  const ProxyList list = MakeProxyList(0, 3000000);
  Write("list.txt", list.text);
  const std::string whole = BarePac(list.entries);
  const char script[] =
      "\"$0\" list.txt out.pac >/dev/null & run=$!\n"
      "while [ ! -s out.pac ]; do :; done\n"
      "size=$(stat -c %s out.pac)\n"
      "kill -TERM $run\n"
      "wait $run\n"
      "echo \"$? $size\"\n";
  int during_write = 0;
  for (int attempt = 0; attempt < 10 && during_write < 3; ++attempt) {
    fs::remove(File("out.pac"));
    const auto result = testsupport::RunProgram(ScriptWords(script), folder_.path().string(), 60);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::size_t size_at_signal = 0;
    int status = -1;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "%d %zu", &status, &size_at_signal), 2) << result.out;
    if (status == 143 && size_at_signal < whole.size()) ++during_write;
    EXPECT_EQ(Bytes("out.pac"), whole)
        << "status " << status << ", " << size_at_signal << " bytes when signalled";
  }
  EXPECT_GT(during_write, 0) << "no signal arrived while the PAC file was being written";
}

TEST_F(SafeWriting, EndSignalStillEndsARunWaitingOnAPipe) {
  // Only a file on disk is kept whole: a pipe whose reader reads nothing
  // would otherwise leave the run killable by SIGKILL alone.
  const ProxyList list = MakeProxyList(0, 100000);
  Write("list.txt", list.text);
  const char script[] =
      "mkfifo out.fifo && { sleep 20 < out.fifo & reader=$!; }\n"
      "\"$0\" list.txt out.fifo >/dev/null & run=$!\n"
      "sleep 0.5\n"
      "kill -TERM $run\n"
      "wait $run; status=$?\n"
      "kill $reader\n"
      "echo $status\n";
  // In a process group of its own, so that nothing outlives a failed run.
  const auto result =
      testsupport::RunProgramGroup(ScriptWords(script), folder_.path().string(), 10);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "143\n");
}

TEST_F(SafeWriting, NamedPipeThatIsAnInputIsRefusedWithoutWaiting) {
  // Opening the pipe for writing once it has been read would wait for a
  // reader for ever: the run must tell it is an input before it opens it.
  Write("list.txt", "192.0.2.1:80\n");
  const char script[] =
      "mkfifo ff || exit 1\n"
      "{ printf '192.0.2.1:80\\n' > ff & }\n"
      "\"$0\" ff ff\n"
      "{ printf '// common\\n' > ff & }\n"
      "\"$0\" list.txt ff ff\n";
  const auto result =
      testsupport::RunProgramGroup(ScriptWords(script), folder_.path().string(), 10);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "Can't write to file ffCan't write to file ff");
  EXPECT_EQ(Bytes("list.txt"), "192.0.2.1:80\n");
}

TEST_F(SafeWriting, OtherUserPlantingLinksInASharedFolderChangesNothing) {
  // The scratch folder must be passable for the other user; the victim's
  // folder is its owner's alone, and the shared folder is like /tmp.
  fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_exec);
  MakeFolder("vault");
  fs::permissions(File("vault"), fs::perms::owner_all);
  Write("vault/victim", "owner only\n");
  MakeFolder("shared");
  fs::permissions(File("shared"), fs::perms::all | fs::perms::sticky_bit);
  const ProxyList list = MakeProxyList(0, 50000);
  Write("shared/list.txt", list.text);
  const std::string document = BarePac(list.entries);

  // Plants a link at the name the run chooses, again and again, for three
  // seconds.
  const std::string attack =
      "end=$((SECONDS + 3)); while [ $SECONDS -lt $end ]; do "
      "ln -sf \"$0\" shared/list.pac 2>/dev/null; rm -f shared/list.pac 2>/dev/null; done";
  std::atomic<bool> attacking{true};
  std::thread attacker([&] {
    testsupport::RunProgram(
        testsupport::AsUnprivilegedUser({"bash", "-c", attack, File("vault/victim")}),
        folder_.path().string(), 20);
    attacking = false;
  });
  int runs = 0;
  while (attacking) {
    const std::string out = Run({"shared/list.txt"});
    ++runs;
    if (out != kOk) {
      EXPECT_EQ(out.rfind("Can't write to file shared/list.pa", 0), 0u) << out;
    }
    // Whatever the run wrote is a file of its own making, and whole; it goes,
    // so that the next run chooses the same name again.
    for (const auto& entry : fs::directory_iterator(File("shared"))) {
      if (entry.path().filename() == "list.txt" || entry.is_symlink()) continue;
      EXPECT_EQ(testsupport::ReadBytes(entry.path().string()), document) << entry.path();
      fs::remove(entry.path());
    }
  }
  attacker.join();
  EXPECT_GT(runs, 0);
  EXPECT_EQ(Bytes("vault/victim"), "owner only\n");
}

}  // namespace
