#include "textfile/text_file.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testsupport/case_name.h"
#include "testsupport/reading_model.h"
#include "testsupport/test_files.h"
#include "textfile/safe_overwrite.h"

namespace textfile {
namespace {

using testsupport::ModelOfReading;
using testsupport::ReadBytes;
using testsupport::ScratchFolder;
using testsupport::WriteBytes;

std::string Read(const std::string& bytes) {
  ScratchFolder folder;
  WriteBytes(folder.File("in"), bytes);
  std::string text;
  EXPECT_EQ(ReadTextFile(folder.File("in"), text), 0);
  return text;
}

struct ReadCase {
  std::string name;
  std::string file;
  std::string text;
};

class ReadRules : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadRules, FileBytesBecomeText) { EXPECT_EQ(Read(GetParam().file), GetParam().text); }

std::string Line(std::size_t length, char fill) { return std::string(length, fill); }

std::string WithNulAt(std::string line, std::size_t position) {
  line[position] = '\0';
  return line;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadRules,
    testing::Values(
        ReadCase{"empty", "", ""},
        ReadCase{"ctrl_z_first",
                 "\x1A"
                 "abc\n",
                 ""},
        ReadCase{"crlf_ends", "a\r\nb\r\n", "a\nb\n"}, ReadCase{"lone_cr_dropped", "a\rb", "ab"},
        ReadCase{"cr_at_end_dropped", "a\r", "a"},
        ReadCase{"ctrl_z_ends_the_text",
                 "a\n\x1A"
                 "b\n",
                 "a\n"},
        ReadCase{"no_final_line_feed", "a\nb", "a\nb"},
        ReadCase{"line_of_250", Line(250, 'x') + "\n", Line(250, 'x') + "\n"},
        ReadCase{"nul_drops_rest_of_line", std::string("a\0b\nc\n", 6), "ac\n"},
        ReadCase{"nul_in_second_chunk", WithNulAt(Line(150, 'x'), 120) + "\ny\n",
                 Line(120, 'x') + "y\n"},
        // The CR is dropped before chunks are counted: 98 x's and the NUL
        // make the first chunk, so "yz" starts a chunk of its own and stays.
        ReadCase{"cr_counts_no_chunk_room",
                 Line(50, 'x') + "\r" + Line(48, 'x') + std::string(1, '\0') + "yz\n",
                 Line(98, 'x') + "yz\n"},
        // A NUL in the 99th place ends its chunk; the next chunk is kept.
        ReadCase{"nul_in_99th_place", WithNulAt(Line(99, 'x'), 98) + "yz\n",
                 Line(98, 'x') + "yz\n"},
        // After a NUL in the 99th place the count starts again: a second
        // NUL drops exactly the rest of its own chunk.
        ReadCase{"second_nul_right_after_the_99th",
                 WithNulAt(Line(99, 'x'), 98) + std::string(1, '\0') + Line(120, 'y') + "\n",
                 Line(98, 'x') + Line(22, 'y') + "\n"},
        ReadCase{"second_nul_further_on",
                 WithNulAt(Line(99, 'x'), 98) + "ab" + std::string(1, '\0') + Line(120, 'y') + "\n",
                 Line(98, 'x') + "ab" + Line(24, 'y') + "\n"},
        ReadCase{"tab_and_high_bytes", "\t\x80\xFF\n", "\t\x80\xFF\n"}),
    testsupport::CaseName());

TEST(ReadTextFile, MatchesTheModelOnRandomFiles) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    const std::size_t length = random() % 1000;
    for (std::size_t i = 0; i < length; ++i) {
      // Lines long enough to cross chunk ends, with some CR, NUL and Ctrl-Z.
      const unsigned roll = random() % 1000;
      bytes += roll < 900   ? "ab"[roll % 2]
               : roll < 930 ? '\n'
               : roll < 960 ? '\r'
               : roll < 998 ? '\0'
                            : '\x1A';
    }
    ASSERT_EQ(Read(bytes), ModelOfReading(bytes)) << "round " << round;
  }
}

TEST(ReadTextFile, LongFileWithoutSpecialBytesArrivesWhole) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += "192.0.2." + std::to_string(i % 256) + ":8080\n";
  EXPECT_EQ(Read(bytes), bytes);
}

TEST(ReadTextFile, AppendsAfterEarlierContent) {
  ScratchFolder folder;
  WriteBytes(folder.File("in"), "b\r\n");
  std::string text = "a";
  EXPECT_EQ(ReadTextFile(folder.File("in"), text), 0);
  EXPECT_EQ(text, "ab\n");
}

TEST(ReadTextFile, OpenFailuresAppendTheMessage) {
  ScratchFolder folder;
  const std::string missing = folder.File("missing.txt");
  for (const std::string& name : {missing, folder.path().string(), std::string()}) {
    SCOPED_TRACE(name);
    std::string text = "earlier";
    EXPECT_EQ(ReadTextFile(name, text), -1);
    EXPECT_EQ(text, "earlierCan't open file " + name + " for reading.\n");
  }
}

#ifdef __linux__
TEST(ReadTextFile, ReadErrorIsAFailureNotAnEnd) {
  std::string text = "earlier";
  EXPECT_EQ(ReadTextFile("/proc/self/mem", text), -1);
  EXPECT_EQ(text, "earlierCan't read file /proc/self/mem.\n");
}

// A pipe that holds `good` bytes of list lines and then, its writing end
// still open but silent, answers a read with an error (EAGAIN, since the
// reading end does not wait). Returns the reading end; -1 when it cannot be
// made.
int FailingAfter(std::size_t good, int& writing_end) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  writing_end = ends[1];
  std::string lines(good, 'p');
  for (std::size_t i = 19; i < good; i += 20) lines[i] = '\n';
  if (fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(good)) < static_cast<int>(good) ||
      write(ends[1], lines.data(), good) != static_cast<ssize_t>(good) ||
      fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  return ends[0];
}

TEST(ReadTextFile, ReadErrorAfterWholeBlocksKeepsNoneOfTheirBytes) {
  for (const std::size_t good : {std::size_t{1} << 16, std::size_t{3} << 16, std::size_t{70000}}) {
    SCOPED_TRACE(good);
    int writing_end = -1;
    const int file = FailingAfter(good, writing_end);
    ASSERT_GE(file, 0);
    std::string text = "earlier";
    EXPECT_EQ(ReadOpenTextFile(file, "list.txt", text), -1);
    EXPECT_EQ(text, "earlierCan't read file list.txt.\n");
    close(file);
    close(writing_end);
  }
}
#endif

struct WriteCase {
  std::string name;
  std::string text;
  std::string file;
};

class WriteRules : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteRules, TextBecomesFileBytes) {
  ScratchFolder folder;
  ASSERT_EQ(WriteTextFile(folder.File("out"), GetParam().text), 0);
  EXPECT_EQ(ReadBytes(folder.File("out")), GetParam().file);
}

std::string ManyLines(const char* line_end, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "PROXY 192.0.2." + std::to_string(i % 256) + line_end;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WriteRules,
    testing::Values(WriteCase{"line_feed_becomes_crlf", "a\nb", "a\r\nb"},
                    WriteCase{"cr_kept_before_crlf", "a\r\nb", "a\r\r\nb"},
                    WriteCase{"only_a_line_feed", "\n", "\r\n"},
                    WriteCase{"nul_ends_the_text", std::string("a\nb\0c\n", 6), "a\r\nb"},
                    WriteCase{"long_line", Line(200000, 'x'), Line(200000, 'x')},
                    WriteCase{"many_lines", ManyLines("\n", 50000), ManyLines("\r\n", 50000)}),
    testsupport::CaseName());

TEST(WriteTextFile, EmptyTextFailsAndLeavesAnEmptyFile) {
  ScratchFolder folder;
  WriteBytes(folder.File("out"), "old");
  EXPECT_EQ(WriteTextFile(folder.File("out"), ""), -1);
  EXPECT_EQ(ReadBytes(folder.File("out")), "");
}

// The file bytes for a text: up to its first NUL, each LF as CR LF.
std::string FileBytesOf(const std::string& text) {
  std::string bytes;
  for (const char c : std::string_view(text.c_str())) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

TEST(WriteTextFile, PiecesGiveTheBytesOfTheWholeTextAcrossBlocks) {
  // Random pieces, short and long, LFs and the odd NUL among them, over
  // several blocks, so that CR LF pairs and pieces fall across block ends.
  std::mt19937 random(7);
  std::vector<std::string> pieces;
  std::size_t total = 0;
  while (total < 3 * TextSink::kBlockBytes) {
    const bool long_piece = random() % 50 == 0;
    std::string piece(long_piece ? random() % 300000 : random() % 40, 'x');
    for (char& c : piece) {
      const unsigned roll = random() % 64;
      c = roll == 0 ? '\n' : static_cast<char>('a' + roll % 26);
    }
    total += piece.size();
    pieces.push_back(piece);
  }
  pieces.push_back(std::string(TextSink::kBlockBytes, '\n'));
  const std::string whole = std::accumulate(pieces.begin(), pieces.end(), std::string());
  ScratchFolder folder;
  const auto generate = [&](TextSink& sink) {
    for (const std::string& piece : pieces) sink(piece);
  };
  ASSERT_EQ(WriteTextFile(folder.File("out"), generate), 0);
  EXPECT_TRUE(ReadBytes(folder.File("out")) == FileBytesOf(whole));

  // A NUL in a piece ends the text there, wherever it stands.
  for (const std::size_t at : {std::size_t{0}, pieces.size() / 2, pieces.size() - 2}) {
    SCOPED_TRACE(at);
    std::vector<std::string> with_nul = pieces;
    with_nul[at] += std::string("\0tail\n", 6);
    const auto generate_with_nul = [&](TextSink& sink) {
      for (const std::string& piece : with_nul) sink(piece);
    };
    ASSERT_EQ(WriteTextFile(folder.File("cut.out"), generate_with_nul), 0);
    const std::string text = std::accumulate(with_nul.begin(), with_nul.end(), std::string());
    EXPECT_TRUE(ReadBytes(folder.File("cut.out")) == FileBytesOf(text));
  }
}

TEST(WriteTextFile, LineFeedAtTheEndOfABlockStillBecomesCrLf) {
  ScratchFolder folder;
  for (const std::size_t before :
       {TextSink::kBlockBytes - 2, TextSink::kBlockBytes - 1, TextSink::kBlockBytes}) {
    SCOPED_TRACE(before);
    const std::string text = Line(before, 'x') + "\nyz";
    ASSERT_EQ(WriteTextFile(folder.File("out"), text), 0);
    EXPECT_TRUE(ReadBytes(folder.File("out")) == FileBytesOf(text));
  }
}

TEST(WriteTextFile, NoPiecesOrOnlyEmptyOnesFailAndLeaveAnEmptyFile) {
  ScratchFolder folder;
  WriteBytes(folder.File("out"), "old");
  EXPECT_EQ(WriteTextFile(folder.File("out"), [](TextSink&) {}), -1);
  EXPECT_EQ(ReadBytes(folder.File("out")), "");
  EXPECT_EQ(WriteTextFile(folder.File("out"),
                          [](TextSink& sink) {
                            sink("");
                            sink(std::string_view("\0x", 2));
                          }),
            -1);
  EXPECT_EQ(ReadBytes(folder.File("out")), "");
}

#ifdef __linux__
TEST(WriteTextFile, FullDiskIsAFailureEvenWhenOnlyTheFlushMeetsIt) {
  EXPECT_EQ(WriteTextFile("/dev/full", "a\n"), -1);
  EXPECT_EQ(WriteTextFile("/dev/full", Line(300000, 'x')), -1);
}
#endif

TEST(TextFiles, RoundTrip) {
  ScratchFolder folder;
  const std::string name = folder.File("round");
  for (const auto& [text, back] : {std::pair<std::string, std::string>{"a\r\nb", "a\nb"},
                                   {"a\x1A"
                                    "b",
                                    "a"},
                                   {"x\n\ny\n\xE9", "x\n\ny\n\xE9"}}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(WriteTextFile(name, text), 0);
    std::string read;
    ASSERT_EQ(ReadTextFile(name, read), 0);
    EXPECT_EQ(read, back);
  }
}

}  // namespace
}  // namespace textfile
