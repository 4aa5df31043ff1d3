// The least a whole run has to do, as a floor for bench/whole_run.sh: reads
// the list with one read, fills a buffer 1.3 times its size (the PAC file of
// a typical list is that much larger) and writes it with one write.
//
//   quenvar_floor_copy LIST OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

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
  // One read takes a regular file of this size whole.
  if (read(list, text.get(), size) != static_cast<ssize_t>(size) || close(list) != 0) {
    Fail("read", argv[1]);
  }

  const std::size_t out_size = size + size * 3 / 10;
  std::unique_ptr<char[]> out(new char[out_size]);
  for (std::size_t filled = 0; filled < out_size && size > 0;) {
    const std::size_t step = out_size - filled < size ? out_size - filled : size;
    std::memcpy(out.get() + filled, text.get(), step);
    filled += step;
  }
  const int file = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) Fail("open", argv[2]);
  if (write(file, out.get(), out_size) != static_cast<ssize_t>(out_size) || close(file) != 0) {
    Fail("write", argv[2]);
  }
  return 0;
}
