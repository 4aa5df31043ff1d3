// POSIX side of the platform layer: no double-byte code pages, and fopen
// refusing directories explicitly (POSIX lets a directory be opened for
// reading).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform {
namespace {

// The signal mask before HoldEndSignals; one run holds them at most once.
sigset_t mask_before_hold;

}  // namespace

bool FileIsPresent(const std::string& name) {
  // The entry itself must exist: a dangling link is present, since writing
  // through it would create a file somewhere else. A link to a directory
  // counts as the directory.
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return false;
  return stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

bool IsLeadByte(unsigned char) { return false; }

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

std::optional<FileIdentity> IdentityOf(std::FILE* file) { return IdentityOf(fileno(file)); }

int OpenForWriting(const std::string& name, Creation creation) {
  // O_EXCL with O_CREAT also fails on a link, dangling or not, and never
  // follows it.
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (creation == Creation::kNewOnly ? O_EXCL : 0);
  int descriptor;
  do {
    descriptor = open(name.c_str(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

std::optional<FileIdentity> IdentityOf(int descriptor) {
  struct stat info;
  if (fstat(descriptor, &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

bool IsDiskFile(int descriptor) {
  struct stat info;
  return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<FileIdentity> IdentityOfNamedFile(const std::string& name) {
  // stat, not open: opening a named pipe waits for its other end.
  struct stat info;
  if (stat(name.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

std::vector<FileIdentity> StandardStreamFiles() {
  std::vector<FileIdentity> files;
  for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
    if (!IsDiskFile(descriptor)) continue;
    if (const auto identity = IdentityOf(descriptor)) files.push_back(*identity);
  }
  return files;
}

bool LockForWriting(int descriptor) {
  // flock locks the open file description, so two runs on one name exclude
  // each other, while reading the file needs no lock at all.
  int result;
  do {
    result = flock(descriptor, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool CutToEmpty(int descriptor) { return ftruncate(descriptor, 0) == 0; }

bool WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool CloseFile(int descriptor) { return close(descriptor) == 0; }

void IgnoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void HoldEndSignals() {
  sigset_t end_signals;
  sigemptyset(&end_signals);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&end_signals, number);
  sigprocmask(SIG_BLOCK, &end_signals, &mask_before_hold);
}

// A signal that came meanwhile is delivered here, once the file is whole.
void ReleaseEndSignals() { sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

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
