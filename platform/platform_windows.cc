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
// After windows.h, which it needs.
#include <aclapi.h>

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

// Windows has neither signal: a closed pipe and a full disk fail the write.
void IgnoreWriteSignals() {}

namespace {

// Set by the handler below, which runs on a thread of its own.
volatile LONG end_event_came = 0;

// Whether an end event ends the run at once (EndAtOnceOnSignals) and, once
// it has, whether that end or the hold came first: the handler runs on a
// thread of its own, so the two must agree on one of them.
constexpr LONG kEndsAsUsual = 0;
constexpr LONG kEndsAtOnce = 1;
constexpr LONG kEnding = 2;
constexpr LONG kHeld = 3;
volatile LONG end_phase = kEndsAsUsual;

// Takes Ctrl+C and Ctrl+Break while the file is written, so that they do not
// end the process yet; other events go on to the handlers before it.
BOOL WINAPI NoteEndEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&end_event_came, 1);
  return TRUE;
}

}  // namespace

void HoldEndSignals() {
  // An end that has begun already is let finish: the run is over.
  if (InterlockedCompareExchange(&end_phase, kHeld, kEndsAtOnce) == kEnding) Sleep(INFINITE);
  SetConsoleCtrlHandler(NoteEndEvent, TRUE);
}

void ReleaseEndSignals() {
  SetConsoleCtrlHandler(NoteEndEvent, FALSE);
  // The status a process ended by Ctrl+C has.
  if (InterlockedCompareExchange(&end_event_came, 0, 0) != 0) ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Large pages need a privilege that ordinary users lack, so there is nothing
// to ask for here.
void AdviseBulkFill(char*, std::size_t) {}

// --- Replacing a file in one step ------------------------------------------

namespace {

// What the end-event handler needs. The handler runs on a thread of its own
// and takes the lock for good, so the run's thread changes these only while
// it holds the lock: the handler sees each change whole or not at all, and
// the run stops at its next change once the handler has begun.
SRWLOCK end_lock = SRWLOCK_INIT;
char temporary_path[32768];
char temporary_prefix[32768];
bool temporary_made = false;
HANDLE checker_job = nullptr;
HANDLE checker_process = nullptr;
const char* end_message = "";
int end_status = 1;

std::string FolderName(const std::string& prefix) { return prefix.empty() ? "." : prefix; }

// A descriptor for a handle, closing the handle when none can be had.
int DescriptorOf(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (file < 0) CloseHandle(handle);
  return file;
}

// Holds the lock while it lives.
class EndLock {
 public:
  EndLock() { AcquireSRWLockExclusive(&end_lock); }
  ~EndLock() { ReleaseSRWLockExclusive(&end_lock); }
  EndLock(const EndLock&) = delete;
  EndLock& operator=(const EndLock&) = delete;
};

void ForgetTemporaryFile() {
  EndLock locked;
  temporary_made = false;
}

bool TemporaryFileMade() {
  EndLock locked;
  return temporary_made;
}

void ForgetChecker() {
  EndLock locked;
  checker_job = nullptr;
  checker_process = nullptr;
}

BOOL WINAPI EndNow(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (InterlockedCompareExchange(&end_phase, kEnding, kEndsAtOnce) != kEndsAtOnce) {
    // Held: the system ends a closed console's process once its handlers
    // return, so this one waits for the run to end by itself.
    if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
    return TRUE;
  }
  AcquireSRWLockExclusive(&end_lock);
  if (checker_job != nullptr) TerminateJobObject(checker_job, 1);
  // The checker may still have the file open, which keeps it from going.
  if (checker_process != nullptr) WaitForSingleObject(checker_process, 5000);
  if (temporary_made) DeleteFileA(temporary_path);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), end_message,
            static_cast<DWORD>(std::strlen(end_message)), &written, nullptr);
  // Not ExitProcess: the run's thread may hold a lock of the runtime's,
  // which its shutdown would wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(end_status));
  return TRUE;
}

}  // namespace

std::string_view FolderSeparators() { return "\\/:"; }

std::string LastErrorText() {
  char text[512];
  const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, GetLastError(), 0, text, sizeof text, nullptr);
  std::string message(text, size);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(GetLastError()) : message;
}

int OpenSafeFolder(const std::string& prefix, std::optional<FolderRisk>& risk) {
  risk.reset();
  // Without FILE_SHARE_DELETE, no one can rename or remove the folder while
  // it is held.
  const HANDLE handle = CreateFileA(FolderName(prefix).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    CloseHandle(handle);
    return -1;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    SetLastError(ERROR_DIRECTORY);
    return -1;
  }
  return DescriptorOf(handle, _O_RDONLY);
}

std::optional<FolderRisk> FindEntryRisk(int, const std::string&, const std::string&) {
  return std::nullopt;
}

EntryKind KindOfEntry(int, const std::string& prefix, const std::string& name) {
  const HANDLE handle = CreateFileA((prefix + name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::kMissing
                                                                          : EntryKind::kUnknown;
  }
  EntryKind kind = EntryKind::kOther;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder
                                                                   : EntryKind::kFile;
  }
  CloseHandle(handle);
  return kind;
}

int OpenEntryForReading(int, const std::string& prefix, const std::string& name) {
  return DescriptorOf(CreateFileA((prefix + name).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                      _O_RDONLY | _O_BINARY);
}

int CreateTemporaryFile(int, const std::string& prefix, const std::string& name, bool& taken) {
  const std::string path = prefix + name;
  taken = false;
  if (path.size() >= sizeof temporary_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  // FILE_SHARE_DELETE lets the end-event handler remove it while it is
  // open; it goes once the last handle is closed.
  EndLock locked;
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return -1;
  }
  std::memcpy(temporary_path, path.c_str(), path.size() + 1);
  std::memcpy(temporary_prefix, prefix.c_str(), prefix.size() + 1);
  temporary_made = true;
  return DescriptorOf(handle, _O_RDWR | _O_BINARY);
}

bool TemporaryFileIsStill(int file) {
  if (!TemporaryFileMade()) return false;
  const auto named = IdentityOfNamedFile(temporary_path);
  const auto open = IdentityOf(file);
  return named && open && *named == *open;
}

bool RemoveTemporaryFile() {
  EndLock locked;
  if (!temporary_made) return true;
  temporary_made = false;
  return DeleteFileA(temporary_path) != 0;
}

Replaced ReplaceWithTemporaryFile(const std::string& name) {
  if (!TemporaryFileMade()) return Replaced::kNot;
  // One rename: a reader finds the old file or the new one under the name,
  // never none, which ReplaceFile does not promise (under Wine it leaves a
  // moment without either).
  const std::string target = std::string(temporary_prefix) + name;
  if (!MoveFileExA(temporary_path, target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Replaced::kNot;
  }
  ForgetTemporaryFile();
  return Replaced::kYes;
}

namespace {

// The attributes that tell how a file is to be shown and kept, not what
// may be done with it.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives `made` the access control list of `old`: its own entries, and
// whether it inherits from the folder.
bool TakeOverAccessList(HANDLE made, HANDLE old) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool is_protected = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 &&
                            (control & SE_DACL_PROTECTED) != 0;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD result = SetSecurityInfo(made, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
  LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

bool TakeOverAttributes(HANDLE made, HANDLE old) {
  FILE_BASIC_INFO was = {};
  if (!GetFileInformationByHandleEx(old, FileBasicInfo, &was, sizeof was)) return false;
  // Times of 0 are left as they are.
  FILE_BASIC_INFO is = {};
  is.FileAttributes = was.FileAttributes & kKeptAttributes;
  if (is.FileAttributes == 0) is.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(made, FileBasicInfo, &is, sizeof is) != 0;
}

}  // namespace

TakeOver TakeOverAccess(int made, int old) {
  if (old < 0) return TakeOver::kDone;
  const HANDLE made_handle = HandleOf(made);
  const HANDLE old_handle = HandleOf(old);
  if (!TakeOverAccessList(made_handle, old_handle) ||
      !TakeOverAttributes(made_handle, old_handle)) {
    return TakeOver::kModeRefused;
  }
  return TakeOver::kDone;
}

bool FlushToDisk(int file) {
  const HANDLE handle = HandleOf(file);
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool Rewind(int file) { return _lseeki64(file, 0, SEEK_SET) == 0; }

// --- Running a checker -------------------------------------------------------

char PathListSeparator() { return ';'; }

std::string ProgramIn(const std::string& folder, const std::string& name) {
  const bool ends_in_separator = folder.back() == '\\' || folder.back() == '/';
  const std::string candidate = folder + (ends_in_separator ? "" : "\\") + name + ".exe";
  const DWORD attributes = GetFileAttributesA(candidate.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "";
  }
  return candidate;
}

namespace {

// `word` quoted as the C runtime splits a command line into words.
std::string QuotedWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// A pipe whose reading end stays here and whose writing end the child
// inherits.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  bool Open() {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    return CreatePipe(&read, &write, &inherited, 0) != 0 &&
           SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
  }
  void CloseWrite() {
    if (write != nullptr) CloseHandle(write);
    write = nullptr;
  }
  ~Pipe() {
    CloseWrite();
    if (read != nullptr) CloseHandle(read);
  }
};

// Reads what is there on `pipe` into `text`; false once it has ended.
bool Drain(HANDLE pipe, std::string& text, bool& got_some) {
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;
  if (waiting == 0) return true;
  char block[4096];
  DWORD got = 0;
  if (!ReadFile(pipe, block, sizeof block, &got, nullptr)) return false;
  text.append(block, got);
  got_some = got_some || got > 0;
  return true;
}

// A job that kills what is in it when its last handle closes, so that no
// checker outlives the run however it ends.
HANDLE NewKillingJob() {
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Starts the checker suspended, puts it in `job` before it runs a single
// instruction, so that nothing it starts can leave it, tells the end-event
// handler, and lets it run; all under the lock, so that the handler finds
// either no checker or one it can end. Without a console of its own the
// checker gets no Ctrl+C: the run alone does, and ends the job itself.
bool StartInJob(HANDLE job, const std::string& program, std::string& line, STARTUPINFOA& startup,
                PROCESS_INFORMATION& process) {
  EndLock locked;
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (!AssignProcessToJobObject(job, process.hProcess) ||
      ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return false;
  }
  CloseHandle(process.hThread);
  checker_job = job;
  checker_process = process.hProcess;
  return true;
}

}  // namespace

std::string NameForChecker(const std::string& name) { return name; }

CheckerRun RunChecker(const std::vector<std::string>& words, int,
                      std::chrono::steady_clock::time_point deadline) {
  CheckerRun run;
  Pipe out;
  Pipe err;
  if (words.empty() || !out.Open() || !err.Open()) return run;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + QuotedWord(word);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process = {};
  const HANDLE job = NewKillingJob();
  const bool started = job != nullptr && StartInJob(job, words[0], line, startup, process);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!started) {
    if (job != nullptr) CloseHandle(job);
    return run;
  }
  run.started = true;
  out.CloseWrite();
  err.CloseWrite();
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      break;
    }
    bool got_some = false;
    if (out_open) out_open = Drain(out.read, run.out, got_some);
    if (err_open) err_open = Drain(err.read, run.err, got_some);
    if (!got_some) Sleep(5);
  }
  if (!run.timed_out) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    run.timed_out = WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::max<long long>(
                                                              left.count(), 0))) != WAIT_OBJECT_0;
  }
  TerminateJobObject(job, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  if (!run.timed_out && GetExitCodeProcess(process.hProcess, &status)) {
    run.exit_status = static_cast<int>(status);
  }
  ForgetChecker();
  CloseHandle(process.hProcess);
  CloseHandle(job);
  return run;
}

void OpenMissingStandardStreams() {}

void EndAtOnceOnSignals(const char* message, int status) {
  end_message = message;
  end_status = status;
  InterlockedExchange(&end_phase, kEndsAtOnce);
  SetConsoleCtrlHandler(EndNow, TRUE);
}

}  // namespace platform
