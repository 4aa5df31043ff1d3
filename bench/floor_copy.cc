// The least a whole run has to do, as a floor for bench/whole_run.sh, for a
// program that, like Quenvar, reads the whole list before it writes: reads
// the list into memory, then writes 1.3 times its size (the PAC file of a
// typical list is that much larger) from one block of 1 MiB, a block at a
// time.
//
//   quenvar_floor_copy LIST OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

[[noreturn]] void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "floor_copy: cannot %s %s\n", what, name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quenvar_floor_copy LIST OUTPUT\n");
    return 2;
  }
  const int list = open(argv[1], O_RDONLY);
  struct stat info {};
  if (list < 0 || fstat(list, &info) != 0) Fail("open", argv[1]);
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  std::unique_ptr<char[]> text(new char[size]);
  // Large pages for the text, as Quenvar asks for them.
  platform::AdviseBulkFill(text.get(), size);
  for (std::size_t got = 0; got < size;) {
    const ssize_t step = read(list, text.get() + got, std::min(size - got, kBlockBytes));
    if (step <= 0) Fail("read", argv[1]);
    got += static_cast<std::size_t>(step);
  }
  if (close(list) != 0) Fail("read", argv[1]);

  const int file = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) Fail("open", argv[2]);
  std::unique_ptr<char[]> block(new char[kBlockBytes]);
  const std::size_t out_size = size + size * 3 / 10;
  std::size_t from = 0;  // where in the text the next block's bytes start
  for (std::size_t written = 0; written < out_size && size > 0;) {
    const std::size_t block_size = std::min(kBlockBytes, out_size - written);
    for (std::size_t fill = 0; fill < block_size;) {
      const std::size_t step = std::min(block_size - fill, size - from);
      std::memcpy(block.get() + fill, text.get() + from, step);
      fill += step;
      from = (from + step) % size;
    }
    if (write(file, block.get(), block_size) != static_cast<ssize_t>(block_size)) {
      Fail("write", argv[2]);
    }
    written += block_size;
  }
  if (close(file) != 0) Fail("write", argv[2]);
  return 0;
}
