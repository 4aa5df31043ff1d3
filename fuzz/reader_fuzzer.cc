// Writes arbitrary bytes to a file, reads it back with ReadTextFile and
// compares the text with a plain model of the byte rules. The same bytes are
// also fed to the decoder in blocks of made-up sizes, since files this small
// never reach the reader's own block boundary.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "testsupport/reading_model.h"
#include "textfile/decode.h"
#include "textfile/text_file.h"

namespace {

using fuzz::Check;

std::string scratch_name;

void RemoveScratchFile() { std::remove(scratch_name.c_str()); }

// One file in the temporary folder, reused for every input.
const std::string& ScratchFile() {
  if (scratch_name.empty()) {
    char pattern[] = "/tmp/quenvar-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    Check(fd >= 0, "a scratch file can be made");
    close(fd);
    scratch_name = pattern;
    std::atexit(RemoveScratchFile);
  }
  return scratch_name;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  Check(file != nullptr, "the scratch file opens for writing");
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  Check(std::fclose(file) == 0 && written, "the scratch file is written");
}

bool HasCrOrNul(std::string_view text) {
  return text.find('\r') != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

// Decodes `file` in blocks whose sizes come from `seed`: mostly tiny blocks,
// or blocks around the chunk size.
std::string DecodeInBlocks(const std::string& file, std::uint8_t seed) {
  const std::size_t largest = seed % 2 == 0 ? 7 : 300;
  std::uint32_t state = seed;
  textfile::DecodeState decode;
  std::string text;
  std::string scratch = file;  // the decoder works in place
  std::size_t position = 0;
  while (position < file.size()) {
    state = state * 1103515245u + 12345u;
    std::size_t size = 1 + (state >> 16) % largest;
    if (size > file.size() - position) size = file.size() - position;
    const bool more = textfile::DecodeFileBytes(decode, scratch.data() + position, size, text);
    position += size;
    if (!more) break;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint8_t block_seed = input.ConsumeIntegral<std::uint8_t>();
  const std::string file = input.ConsumeRemainingBytesAsString();
  const std::string expected = testsupport::ModelOfReading(file);

  WriteFile(ScratchFile(), file);
  const std::string earlier = "earlier content\n";
  std::string text = earlier;
  Check(textfile::ReadTextFile(ScratchFile(), text) == 0, "a readable file reads with result 0");
  Check(text.compare(0, earlier.size(), earlier) == 0, "the earlier content stays in front");
  const std::string_view read = std::string_view(text).substr(earlier.size());
  Check(read == expected, "the text is what the byte rules give");
  Check(!HasCrOrNul(read), "the text holds no CR and no NUL");

  Check(DecodeInBlocks(file, block_seed) == expected, "block boundaries do not change the text");
  return 0;
}
