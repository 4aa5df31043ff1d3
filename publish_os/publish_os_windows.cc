// Windows side of the publisher's system layer, on the ANSI Win32 API.
// Windows has no calls relative to a folder: entries are reached by their
// names, within a folder held so that it can be neither renamed nor
// removed. No folder is checked: symbolic links need a privilege there, and
// the docs ask for a folder that only administrators may modify, since a
// junction needs none.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "publish_os/publish_os.h"
#include "publish_os/run_names.h"

namespace publish_os {
namespace {

// The system's words for `code`, as a Failure to throw at the call.
Failure WindowsFailure(DWORD code) {
  char text[512];
  const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, size);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return Failure{message.empty() ? "error " + std::to_string(code) : message};
}

[[noreturn]] void ThrowLastError() { throw WindowsFailure(GetLastError()); }

HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

// A descriptor for a handle, closing the handle when none can be had.
int DescriptorOf(HANDLE handle, int flags) {
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (file < 0) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    throw WindowsFailure(error);
  }
  return file;
}

std::string FolderName(const std::string& prefix) { return prefix.empty() ? "." : prefix; }

// The prefix of each held folder, to reach its entries by name.
std::string PrefixOf(const HeldFolder& folder) { return folder.shown(); }

// --- What the end-event handler needs ----------------------------------------
//
// The handler runs on a thread of its own and takes the lock for good, so
// the run's thread changes these only while it holds the lock: the handler
// sees each change whole or not at all, and the run stops at its next
// change once the handler has begun.

SRWLOCK end_lock = SRWLOCK_INIT;
HANDLE temporary_handle = INVALID_HANDLE_VALUE;
char temporary_path[32768];
bool temporary_made = false;
HANDLE checker_job = nullptr;
HANDLE checker_process = nullptr;
const char* end_message = "";
int end_status = 1;

// Whether an end event ends the run at once (EndAtOnceOnSignals) and, once
// it has, whether that end or the hold before the move came first.
constexpr LONG kEndsAsUsual = 0;
constexpr LONG kEndsAtOnce = 1;
constexpr LONG kEnding = 2;
constexpr LONG kHeld = 3;
volatile LONG end_phase = kEndsAsUsual;

// Holds the lock while it lives.
class EndLock {
 public:
  EndLock() { AcquireSRWLockExclusive(&end_lock); }
  ~EndLock() { ReleaseSRWLockExclusive(&end_lock); }
  EndLock(const EndLock&) = delete;
  EndLock& operator=(const EndLock&) = delete;
};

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
  if (temporary_made) {
    // The run's thread is stopped below; its handle goes first, since the
    // file cannot be removed while it is open.
    if (temporary_handle != INVALID_HANDLE_VALUE) CloseHandle(temporary_handle);
    DeleteFileA(temporary_path);
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), end_message,
            static_cast<DWORD>(std::strlen(end_message)), &written, nullptr);
  // Not ExitProcess: the run's thread may hold a lock of the runtime's,
  // which its shutdown would wait for. The handles close with the process,
  // and the marked file and the lock go with them.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(end_status));
  return TRUE;
}

void ForgetChecker() {
  EndLock locked;
  checker_job = nullptr;
  checker_process = nullptr;
}

// `name` in the system's wide characters, from the ANSI code page.
std::wstring Wide(const std::string& name) {
  const int size =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (size <= 0 && !name.empty()) ThrowLastError();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
  return wide;
}

// The full NT name of `name`, which renaming an open file takes.
std::wstring NtName(const std::string& name) {
  const std::wstring wide = Wide(name);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) ThrowLastError();
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) ThrowLastError();
  full.resize(got);
  return L"\\??\\" + full;
}

}  // namespace

// --- Values ------------------------------------------------------------------

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : descriptor_(other.descriptor_), shown_(std::move(other.shown_)) {
  other.descriptor_ = -1;
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) _close(descriptor_);
    descriptor_ = other.descriptor_;
    shown_ = std::move(other.shown_);
    other.descriptor_ = -1;
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (descriptor_ >= 0) _close(descriptor_);
}

Failure FailureOfLastCall() { return WindowsFailure(GetLastError()); }

std::string_view FolderSeparators() { return "\\/:"; }

char PathListSeparator() { return ';'; }

// --- Folders and entries -------------------------------------------------------

HeldFolder WalkToFolder(const std::string& prefix) {
  // Without FILE_SHARE_DELETE, no one can rename or remove the folder while
  // it is held.
  const HANDLE handle = CreateFileA(FolderName(prefix).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    throw WindowsFailure(error);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    throw WindowsFailure(ERROR_DIRECTORY);
  }
  // Its entries are reached by the name as typed.
  return HeldFolder(DescriptorOf(handle, _O_RDONLY), prefix);
}

namespace {

// Opens `name` for reading when it is a file on disk; says what it is.
OpenedEntry OpenNamed(const std::string& name) {
  OpenedEntry opened;
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return opened;
    throw WindowsFailure(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    CloseHandle(handle);
    opened.kind = Kind::kOther;
    return opened;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    opened.kind = Kind::kFolder;
    return opened;
  }
  opened.kind = Kind::kFile;
  opened.file = DescriptorOf(handle, _O_RDONLY | _O_BINARY);
  return opened;
}

}  // namespace

OpenedEntry OpenPac(const HeldFolder& folder, const std::string& name) {
  return OpenNamed(PrefixOf(folder) + name);
}

OpenedEntry OpenInput(const std::string& name) { return OpenNamed(name); }

// --- The lock ------------------------------------------------------------------

namespace {

// The lock file's handle, which no one else may open while it is held.
HANDLE lock_handle = INVALID_HANDLE_VALUE;

// How long a lock file that cannot be opened for want of rights is taken
// to be one on its way out, which cannot be opened either.
constexpr int kDeniedAttempts = 250;
constexpr DWORD kRetryMilliseconds = 20;

}  // namespace

PublishLock::PublishLock(const HeldFolder& folder, const std::string& pac_name) {
  const std::string name = PrefixOf(folder) + LockName(pac_name);
  for (int denied = 0;;) {
    // No sharing: a second run's open fails until the first's handle is
    // closed, and with it the file goes.
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      lock_handle = handle;
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION &&
        (error != ERROR_ACCESS_DENIED || ++denied > kDeniedAttempts)) {
      throw WindowsFailure(error);
    }
    Sleep(kRetryMilliseconds);
  }
}

PublishLock::~PublishLock() {
  if (lock_handle != INVALID_HANDLE_VALUE) CloseHandle(lock_handle);
  lock_handle = INVALID_HANDLE_VALUE;
}

// --- The temporary file ----------------------------------------------------------

namespace {

// An hour in the 100-nanosecond steps of a FILETIME.
constexpr std::uint64_t kLeftForSteps = std::uint64_t{60} * 60 * 10000000;

std::uint64_t StepsOf(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// What GetTokenInformation tells of this process for `kind`, or empty.
std::vector<char> OwnTokenInformation(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<char> information(size);
  const bool got =
      size > 0 && GetTokenInformation(token, kind, information.data(), size, &size) != 0;
  CloseHandle(token);
  // Returned as it is, not copied: the SIDs it holds point into it.
  if (!got) return {};
  return information;
}

// Whose files this process makes: its user, and the owner it gives new
// files, which for an elevated administrator is the Administrators group.
struct OwnOwners {
  std::vector<char> user = OwnTokenInformation(TokenUser);
  std::vector<char> owner = OwnTokenInformation(TokenOwner);
  bool Include(PSID sid) const {
    return (!user.empty() &&
            EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
           (!owner.empty() &&
            EqualSid(sid, reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner));
  }
};

// Removes `path` when the open file there is a regular file of this
// process's owner, of one name alone, unchanged since `before`.
void RemoveWhenLeft(const std::string& path, std::uint64_t before, const OwnOwners& own) {
  // Shares nothing, so that nothing can change while it is judged; a file
  // that someone has open is no file that a killed run left.
  const HANDLE handle = CreateFileA(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool left =
      GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1 && StepsOf(info.ftLastWriteTime) < before &&
      GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) == ERROR_SUCCESS &&
      owner != nullptr && own.Include(owner);
  if (descriptor != nullptr) LocalFree(descriptor);
  if (left) {
    FILE_DISPOSITION_INFO removal = {};
    removal.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &removal, sizeof removal);
  }
  CloseHandle(handle);
}

}  // namespace

void RemoveLeftTemporaryFiles(const HeldFolder& folder, const std::string& pac_name) {
  const std::string stem = TemporaryStem(pac_name);
  const OwnOwners own;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t before = StepsOf(now) - kLeftForSteps;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((PrefixOf(folder) + stem + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> names;
  do {
    if (IsTemporaryName(found.cFileName, stem)) names.emplace_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  for (const std::string& name : names) RemoveWhenLeft(PrefixOf(folder) + name, before, own);
}

namespace {

// What tells the run's temporary file from every other file.
platform::FileIdentity temporary_id;

}  // namespace

TemporaryFile::TemporaryFile(const HeldFolder& folder, const std::string& name,
                             const std::string& pac_name, bool& taken)
    : folder_(folder), name_(name), pac_name_(pac_name) {
  taken = false;
  const std::string path = PrefixOf(folder) + name;
  if (path.size() >= sizeof temporary_path) throw WindowsFailure(ERROR_FILENAME_EXCED_RANGE);
  // Shared for reading alone: while it is open no one else can write,
  // rename or remove it, and a checker can still read it by its name.
  EndLock locked;
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    throw WindowsFailure(error);
  }
  file_ = DescriptorOf(handle, _O_RDWR | _O_BINARY);
  const std::optional<platform::FileIdentity> id = platform::IdentityOf(file_);
  if (!id) {
    const DWORD error = GetLastError();
    _close(file_);
    file_ = -1;
    DeleteFileA(path.c_str());
    throw WindowsFailure(error);
  }
  std::memcpy(temporary_path, path.c_str(), path.size() + 1);
  temporary_id = *id;
  temporary_handle = handle;
  temporary_made = true;
}

TemporaryFile::~TemporaryFile() {
  EndLock locked;
  if (file_ >= 0) _close(file_);
  temporary_handle = INVALID_HANDLE_VALUE;
  if (!placed_ && temporary_made) DeleteFileA(temporary_path);
  temporary_made = false;
}

TemporaryFile::Standing TemporaryFile::Check() const {
  // Open without sharing its removal, it cannot have been replaced.
  return Standing::kAlone;
}

// Kept open until the move: see Replace.
void TemporaryFile::EndWriting() {}

bool TemporaryFile::Replace(std::string&) {
  // An end that has begun already is let finish: the run is over.
  if (InterlockedCompareExchange(&end_phase, kHeld, kEndsAtOnce) == kEnding) Sleep(INFINITE);
  // The move needs a handle that may remove the file, which the checker's
  // reading handle could not have shared; this one shares nothing, and is
  // opened at once after the first is closed. What it opens must be the
  // file this run wrote.
  {
    EndLock locked;
    _close(file_);
    file_ = -1;
    temporary_handle = INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = CreateFileA(temporary_path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
  const int moved = DescriptorOf(handle, _O_RDONLY);
  if (!(platform::IdentityOf(moved) == temporary_id)) {
    _close(moved);
    throw Failure{"it was replaced by something else meanwhile"};
  }
  const std::wstring target = NtName(PrefixOf(folder_) + pac_name_);
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<char> room(sizeof(FILE_RENAME_INFO) + bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(rename->FileName, target.data(), bytes);
  // One rename: a reader finds the old file or the new one under the name,
  // never none.
  if (!SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                  static_cast<DWORD>(room.size()))) {
    const DWORD error = GetLastError();
    _close(moved);
    throw WindowsFailure(error);
  }
  _close(moved);
  EndLock locked;
  placed_ = true;
  temporary_made = false;
  return true;
}

namespace {

// The attributes that tell how a file is to be shown and kept, not what
// may be done with it.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives `made` the access control list of `old`: its own entries, and
// whether it inherits from the folder.
void TakeOverAccessList(HANDLE made, HANDLE old) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &list, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) throw WindowsFailure(got);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool is_protected = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 &&
                            (control & SE_DACL_PROTECTED) != 0;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD result = SetSecurityInfo(made, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) throw WindowsFailure(result);
}

void TakeOverAttributes(HANDLE made, HANDLE old) {
  FILE_BASIC_INFO was = {};
  if (!GetFileInformationByHandleEx(old, FileBasicInfo, &was, sizeof was)) ThrowLastError();
  // Times of 0 are left as they are.
  FILE_BASIC_INFO is = {};
  is.FileAttributes = was.FileAttributes & kKeptAttributes;
  if (is.FileAttributes == 0) is.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(made, FileBasicInfo, &is, sizeof is)) ThrowLastError();
}

}  // namespace

void TakeOverAccess(const HeldFolder&, int made, int old, TakeOverStep& what) {
  what = TakeOverStep::kMode;
  if (old < 0) return;
  TakeOverAccessList(HandleOf(made), HandleOf(old));
  TakeOverAttributes(HandleOf(made), HandleOf(old));
}

void FlushToDisk(int file) {
  const HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) ThrowLastError();
}

bool Rewind(int file) { return _lseeki64(file, 0, SEEK_SET) == 0; }

// --- The checker ---------------------------------------------------------------

std::string_view WhereThePactesterComesFrom() {
  return "pactester.exe comes with pacparser's Windows release and must be in a folder of PATH";
}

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
  if (job == nullptr) ThrowLastError();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const DWORD error = GetLastError();
    CloseHandle(job);
    throw WindowsFailure(error);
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
    const DWORD error = GetLastError();
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    SetLastError(error);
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
  if (words.empty()) throw WindowsFailure(ERROR_INVALID_PARAMETER);
  if (!out.Open() || !err.Open()) ThrowLastError();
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
  const bool started = StartInJob(job, words[0], line, startup, process);
  const DWORD start_error = GetLastError();
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!started) {
    CloseHandle(job);
    throw WindowsFailure(start_error);
  }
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

// --- The run's streams and signals -------------------------------------------------

void OpenMissingStandardStreams() {}

void EndAtOnceOnSignals(const char* message, int status) {
  end_message = message;
  end_status = status;
  InterlockedExchange(&end_phase, kEndsAtOnce);
  SetConsoleCtrlHandler(EndNow, TRUE);
}

}  // namespace publish_os
