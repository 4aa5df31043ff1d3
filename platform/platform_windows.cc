// Windows side of the platform layer, on the ANSI (single-byte) Win32 API:
// names are handed over as bytes of the ANSI code page in use, whose
// double-byte lead bytes and upper-case mapping the program then follows.
// Files are opened in binary mode, so the program applies its byte rules
// itself; standard output stays in text mode, as on any console program.
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

// Asked once: the answer holds for the whole run.
bool DoubleByteCodePage() {
  static const bool enabled = GetSystemMetrics(SM_DBCSENABLED) != 0;
  return enabled;
}

bool IsDirectory(std::FILE* file) {
  struct _stat64 info;
  return _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR;
}

}  // namespace

bool FileIsPresent(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsLeadByte(unsigned char byte) { return DoubleByteCodePage() && IsDBCSLeadByte(byte) != 0; }

void UpperCaseInPlace(std::string& text) {
  // In a double-byte code page a single byte from 0x80 up is no character of
  // its own, so only a to z are mapped there.
  const bool map_high_bytes = !DoubleByteCodePage();
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (map_high_bytes && static_cast<unsigned char>(c) >= 0x80) {
      CharUpperBuffA(&c, 1);
    }
  }
}

std::FILE* OpenForReading(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return nullptr;
  // Windows refuses to open a directory, but the contract does not rely on it.
  if (IsDirectory(file)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

std::FILE* OpenForWriting(const std::string& name) { return std::fopen(name.c_str(), "wb"); }

std::optional<std::uint64_t> RegularFileSize(std::FILE* file) {
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG ||
      info.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

// Large pages need a privilege that ordinary users lack, so there is nothing
// to ask for here.
void AdviseBulkFill(char*, std::size_t) {}

}  // namespace platform
