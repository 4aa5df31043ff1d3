// Windows side of the platform layer, on the ANSI (single-byte) Win32 API:
// names are handed over as bytes of the ANSI code page in use, whose
// double-byte lead bytes the program then follows.
// Files are opened in binary mode, so the program applies its byte rules
// itself; standard output stays in text mode, as on any console program.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {
namespace {

// Asked once: the answer holds for the whole run.
bool DoubleByteCodePage() {
  static const bool enabled = GetSystemMetrics(SM_DBCSENABLED) != 0;
  return enabled;
}

bool IsDirectory(int file) {
  struct _stat64 info;
  return _fstat64(file, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR;
}

HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

// The file index of file systems that have no file ID (FAT, some shares).
std::optional<FileIdentity> FileIndexOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return identity;
}

// The file ID needs no access right on the handle, so it can be had even for
// a console handle opened for writing alone; it is 128 bits wide on ReFS.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  FILE_ID_INFO info;
  if (!GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    return FileIndexOfHandle(handle);
  }
  FileIdentity identity;
  identity.volume = info.VolumeSerialNumber;
  std::memcpy(&identity.index, info.FileId.Identifier, sizeof identity.index);
  std::memcpy(&identity.index_high, info.FileId.Identifier + sizeof identity.index,
              sizeof identity.index_high);
  return identity;
}

}  // namespace

bool FileIsPresent(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsLeadByte(unsigned char byte) { return DoubleByteCodePage() && IsDBCSLeadByte(byte) != 0; }

bool IsSystemHelpWord(const std::string& word) { return word == "/?"; }

int OpenForReading(const std::string& name) {
  const int file = _open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (file < 0) return -1;
  // Windows refuses to open a directory, but the contract does not rely on it.
  if (IsDirectory(file)) {
    _close(file);
    return -1;
  }
  return file;
}

int OpenForWriting(const std::string& name, Creation creation) {
  if (creation == Creation::kExisting) {
    return _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
  }
  // CREATE_NEW fails on any entry of that name; FILE_FLAG_OPEN_REPARSE_POINT
  // takes a link as the entry it is, so that a dangling one is not followed
  // to create its target.
  const HANDLE handle =
      CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (file < 0) CloseHandle(handle);
  return file;
}

bool CloseFile(int file) { return _close(file) == 0; }

std::optional<FileIdentity> IdentityOf(int file) { return IdentityOfHandle(HandleOf(file)); }

std::optional<std::uint64_t> DiskFileSize(int file) {
  const HANDLE handle = HandleOf(file);
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<FileIdentity> IdentityOfNamedFile(const std::string& name) {
  // Opened for no access at all, only to ask which file it is; a folder
  // needs FILE_FLAG_BACKUP_SEMANTICS to be opened, and is then left out.
  const HANDLE handle =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const DWORD attributes = GetFileAttributesA(name.c_str());
  std::optional<FileIdentity> identity;
  if (GetFileType(handle) == FILE_TYPE_DISK && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    identity = IdentityOfHandle(handle);
  }
  CloseHandle(handle);
  return identity;
}

bool LockForWriting(int file) {
  // A byte far beyond any real file's end: Windows locks are mandatory for
  // the bytes they cover, and readers such as a web server must never wait.
  const HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED where = {};
  where.Offset = 0;
  where.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) != 0;
}

bool CutToEmpty(int file) { return _chsize_s(file, 0) == 0; }

namespace {

// _read and _write count in int.
unsigned int Step(std::size_t size) {
  return size < INT_MAX ? static_cast<unsigned int>(size) : INT_MAX;
}

}  // namespace

bool ReadSome(int file, char* data, std::size_t size, std::size_t& got) {
  const int result = _read(file, data, Step(size));
  if (result < 0) return false;
  got = static_cast<std::size_t>(result);
  return true;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const int written = _write(file, data, Step(size));
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool Rewind(int file) { return _lseeki64(file, 0, SEEK_SET) == 0; }

int LastErrorCode() { return static_cast<int>(GetLastError()); }

std::string ErrorWords(int code) {
  char text[512];
  const DWORD size =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string words(text, size);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? "error " + std::to_string(code) : words;
}

// Windows has neither signal: a closed pipe and a full disk fail the write.
void IgnoreWriteSignals() {}

namespace {

// Set by the handler below, which runs on a thread of its own.
volatile LONG end_event_came = 0;

// Takes Ctrl+C and Ctrl+Break while the file is written, so that they do not
// end the process yet; other events go on to the handlers before it.
BOOL WINAPI NoteEndEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&end_event_came, 1);
  return TRUE;
}

}  // namespace

void HoldEndSignals() { SetConsoleCtrlHandler(NoteEndEvent, TRUE); }

void ReleaseEndSignals() {
  SetConsoleCtrlHandler(NoteEndEvent, FALSE);
  // The status a process ended by Ctrl+C has.
  if (InterlockedCompareExchange(&end_event_came, 0, 0) != 0) ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Large pages need a privilege that ordinary users lack, so there is nothing
// to ask for here.
void AdviseBulkFill(char*, std::size_t) {}

}  // namespace platform
