// POSIX side of the platform layer: no double-byte code pages, and a
// directory refused explicitly when opened for reading (POSIX lets it be).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace platform {
namespace {

// The signal mask before HoldEndSignals; one run holds them at most once.
sigset_t mask_before_hold;

// The signals that ask the process to end.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : kEndSignals) sigaddset(&signals, number);
  return signals;
}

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

bool IsSystemHelpWord(const std::string&) { return false; }

namespace {

// open, retried when a signal came in between.
int OpenRetried(const std::string& name, int flags, mode_t mode = 0) {
  int file;
  do {
    file = open(name.c_str(), flags, mode);
  } while (file < 0 && errno == EINTR);
  return file;
}

FileIdentity IdentityIn(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

int OpenForReading(const std::string& name) {
  const int file = OpenRetried(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return -1;
  struct stat info;
  if (fstat(file, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(file);
    return -1;
  }
  return file;
}

int OpenForWriting(const std::string& name, Creation creation) {
  // O_EXCL with O_CREAT also fails on a link, dangling or not, and never
  // follows it.
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (creation == Creation::kNewOnly ? O_EXCL : 0);
  return OpenRetried(name, flags, 0666);
}

bool CloseFile(int file) { return close(file) == 0; }

std::optional<FileIdentity> IdentityOf(int file) {
  struct stat info;
  if (fstat(file, &info) != 0) return std::nullopt;
  return IdentityIn(info);
}

std::optional<std::uint64_t> DiskFileSize(int file) {
  struct stat info;
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileIdentity> IdentityOfNamedFile(const std::string& name) {
  // stat, not open: opening a named pipe waits for its other end.
  struct stat info;
  if (stat(name.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    return std::nullopt;
  }
  return IdentityIn(info);
}

bool LockForWriting(int file) {
  // flock locks the open file description, so two runs on one name exclude
  // each other, while reading the file needs no lock at all.
  int result;
  do {
    result = flock(file, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool CutToEmpty(int file) { return ftruncate(file, 0) == 0; }

bool ReadSome(int file, char* data, std::size_t size, std::size_t& got) {
  ssize_t result;
  do {
    result = read(file, data, size);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  got = static_cast<std::size_t>(result);
  return true;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(file, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool Rewind(int file) { return lseek(file, 0, SEEK_SET) == 0; }

int LastErrorCode() { return errno; }

std::string ErrorWords(int code) { return std::strerror(code); }

void IgnoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void HoldEndSignals() {
  const sigset_t end_signals = EndSignals();
  sigprocmask(SIG_BLOCK, &end_signals, &mask_before_hold);
}

// A signal that came meanwhile is delivered here, once the file is whole.
void ReleaseEndSignals() { sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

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
