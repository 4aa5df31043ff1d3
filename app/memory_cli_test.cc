// Runs the built program with a lowered address-space limit, so that memory
// runs out for real, and checks that the run ends with the internal-error
// text and leaves the user's files as they were.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "testsupport/cli_fixture.h"

namespace {

using testsupport::BarePac;
using testsupport::kOk;

const char kInternalError[] = "\nInternal program error!\n";

// Enough for the program and a small list, far too little for the big ones.
constexpr std::uint64_t kLimit = 32u << 20;

class OutOfMemory : public testsupport::CliTest {
 protected:
  // Runs the program under kLimit; it must exit 0 with nothing on stderr.
  std::string RunLimited(const std::vector<std::string>& names) {
    testsupport::ChildLimits limits;
    limits.address_space_bytes = kLimit;
    return CheckedOutput(
        testsupport::RunProgram(CommandFor(names), folder_.path().string(), 60, limits));
  }
};

TEST_F(OutOfMemory, TheLimitStillLetsASmallListThrough) {
  // Without this, an internal error below could come from the limit itself.
  Write("list.txt", "192.0.2.1:80\r\n");
  EXPECT_EQ(RunLimited({"list.txt", "out.pac"}), kOk);
  EXPECT_TRUE(Exists("out.pac"));
}

TEST_F(OutOfMemory, ListLargerThanTheLimit) {
  const std::string list(40u << 20, 'a');
  Write("list.txt", list);
  Write("common.txt", "// common\n");
  EXPECT_EQ(RunLimited({"list.txt"}), kInternalError);
  EXPECT_FALSE(Exists("list.pac"));
  EXPECT_EQ(Bytes("list.txt"), list);
  EXPECT_EQ(Bytes("common.txt"), "// common\n");
}

TEST_F(OutOfMemory, ListThatFitsConvertsThoughItsDocumentWouldNot) {
  // Each two-byte line becomes a nine-byte entry: 12 MiB of list, 54 of PAC,
  // more than the limit. The document goes to the file as it is made, so
  // only the list has to fit.
  std::string list;
  std::string entries;
  for (int i = 0; i < (6 << 20); ++i) {
    list += "a\n";
    entries += "PROXY a; ";
  }
  Write("list.txt", list);
  Write("old.pac", "keep");
  EXPECT_EQ(RunLimited({"list.txt", "old.pac"}), kOk);
  EXPECT_EQ(Bytes("old.pac"), testsupport::BarePac(entries));
  EXPECT_EQ(Bytes("list.txt"), list);
}

TEST_F(OutOfMemory, BlankLinesTakeNoRoomInTheDocument) {
  // Blank lines give no entries, so 12 MiB of them make the bare function;
  // room for nine-byte entries would be 108 MiB, past the limit.
  const std::string list(12u << 20, '\n');
  Write("list.txt", list);
  EXPECT_EQ(RunLimited({"list.txt", "out.pac"}), kOk);
  EXPECT_EQ(Bytes("out.pac"), BarePac(""));
}

TEST_F(OutOfMemory, ListOfUnknownSizeFromAPipe) {
  // A pipe gives no size to reserve for, so the text runs out while it grows;
  // the part read so far must not be printed as if it were a message.
  const std::string fifo = File("list.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  signal(SIGPIPE, SIG_IGN);
  std::thread feeder([&fifo] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string block(1 << 16, 'p');
    for (int i = 0; i < 1024; ++i) {  // 64 MiB, twice the limit
      if (write(fd, block.data(), block.size()) < 0) break;
    }
    close(fd);
  });
  const std::string out = RunLimited({"list.fifo", "out.pac"});
  // Should the program never have opened the pipe, this lets the feeder's
  // open return, and its writes then fail.
  const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (unblock >= 0) close(unblock);
  feeder.join();
  EXPECT_EQ(out, kInternalError);
  EXPECT_FALSE(Exists("out.pac"));
}

TEST_F(OutOfMemory, FileSizeIsOnlyAHintForTheRoomReserved) {
  // The text ends at the Ctrl-Z; the sparse tail behind it makes the file
  // longer than the limit, room that cannot be had and is never needed, or
  // a little shorter, room that can be had but would leave too little for
  // the rest of the run.
  const std::uint64_t kTails[] = {std::uint64_t{1} << 40, kLimit - (3u << 20)};
  for (const std::uint64_t tail : kTails) {
    SCOPED_TRACE(tail);
    std::filesystem::remove(File("out.pac"));
    const std::string text = "192.0.2.1:80\r\n\x1A";
    Write("list.txt", text);
    std::filesystem::resize_file(File("list.txt"), text.size() + tail);
    EXPECT_EQ(RunLimited({"list.txt", "out.pac"}), kOk);
    EXPECT_EQ(Bytes("out.pac"), BarePac("PROXY 192.0.2.1:80; "));
  }
}

// Sweeps the address-space limit from where the program cannot even start
// to where it converts. Wherever it runs at all, it must end with status 0,
// print nothing on standard error and print one of its own texts; the sweep
// passes the points where the runtime, the reader's block and the document
// run out of memory in turn.
TEST_F(OutOfMemory, EveryLimitEndsWithOneOfTheProgramsOwnTexts) {
  Write("list.txt", "192.0.2.1:80\r\n192.0.2.2:80\r\n");
  const std::string document = BarePac("PROXY 192.0.2.1:80; PROXY 192.0.2.2:80; ");
  const std::string kTexts[] = {kOk, kInternalError, "Can't allocate memory!\n"};
  std::map<std::string, int> seen;
  for (std::uint64_t limit = 1u << 20; limit <= 8u << 20; limit += 8u << 10) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(File("out.pac"));
    testsupport::ChildLimits limits;
    limits.address_space_bytes = limit;
    const auto result = testsupport::RunProgram(CommandFor({"list.txt", "out.pac"}),
                                                folder_.path().string(), 30, limits);
    // The loader's own failure, before the program has run at all.
    if (result.exit_status == 127 && result.out.empty()) continue;
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(std::find(std::begin(kTexts), std::end(kTexts), result.out), std::end(kTexts))
        << result.out;
    ++seen[result.out];
    if (result.out == kOk) {
      EXPECT_EQ(Bytes("out.pac"), document);
    }
  }
  for (const std::string& text : kTexts) EXPECT_GT(seen[text], 0) << text;
}

}  // namespace
