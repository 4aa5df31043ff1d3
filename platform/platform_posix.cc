// POSIX side of the platform layer: no double-byte code pages, ASCII
// upper-casing, and fopen refusing directories explicitly (POSIX lets a
// directory be opened for reading).
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform {

bool FileIsPresent(const std::string& name) {
  // The entry itself must exist: a dangling link is present, since writing
  // through it would create a file somewhere else. A link to a directory
  // counts as the directory.
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return false;
  return stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

bool IsLeadByte(unsigned char) { return false; }

void UpperCaseInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::FILE* OpenForReading(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return nullptr;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

std::FILE* OpenForWriting(const std::string& name) { return std::fopen(name.c_str(), "wb"); }

std::optional<std::uint64_t> RegularFileSize(std::FILE* file) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

void AdviseBulkFill(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Faulting in a large text 4 KiB at a time costs more than building it.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace platform
