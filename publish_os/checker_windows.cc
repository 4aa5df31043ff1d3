// The checker on Windows: started suspended in a job that kills it with
// the run, its output collected from pipes.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "publish_os/checker.h"
#include "publish_os/end_state_windows.h"
#include "publish_os/run_names.h"
#include "publish_os/windows_calls.h"

namespace publish_os {

char PathListSeparator() { return ';'; }

std::string_view WhereThePactesterComesFrom() {
  return "pactester.exe comes with pacparser's Windows release and must be in a folder of PATH";
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True for a drive-absolute name (C:\Tools) or a UNC one (\\server\share):
// one that depends on no current folder or drive.
bool IsAbsoluteFolder(const std::string& folder) {
  const bool drive = folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                     folder[1] == ':' && IsSeparator(folder[2]);
  const bool unc = folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]);
  return drive || unc;
}

}  // namespace

ProgramLookup ProgramIn(const std::string& folder, const std::string& name) {
  ProgramLookup lookup;
  const std::string shown = folder.empty() ? "." : folder;
  lookup.name = shown + (IsSeparator(shown.back()) ? "" : "\\") + name + ".exe";
  const DWORD attributes = GetFileAttributesA(lookup.name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return lookup;
  }
  if (!IsAbsoluteFolder(folder)) {
    Risk risk;
    risk.reason = Reason::kRelativeName;
    risk.name = folder;
    lookup.passed_over = risk;
    return lookup;
  }
  lookup.program = Program{lookup.name, platform::File()};
  return lookup;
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

// What the checker's output or end could not be had for, as a failure
// of its own.
Failure AnswerLost(DWORD code) {
  Failure failure = WindowsFailure(code);
  failure.kind = Failure::Kind::kAnswer;
  return failure;
}

// False when the pipe call that has just failed failed because the pipe
// has ended; throws for any other error, which may have cut the output.
bool EndedElseThrow() {
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE) return false;
  throw AnswerLost(error);
}

// Reads what is there on `pipe` into `text`; false once it has ended.
bool Drain(HANDLE pipe, std::string& text, bool& got_some) {
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return EndedElseThrow();
  if (waiting == 0) return true;
  char block[4096];
  DWORD got = 0;
  if (!ReadFile(pipe, block, sizeof block, &got, nullptr)) return EndedElseThrow();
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

// Collects both outputs until both end or the deadline passes; false when
// the deadline passed first.
bool CollectUntil(const Pipe& out, const Pipe& err, std::chrono::steady_clock::time_point deadline,
                  CheckerRun& run) {
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    bool got_some = false;
    if (out_open) out_open = Drain(out.read, run.out, got_some);
    if (err_open) err_open = Drain(err.read, run.err, got_some);
    if (!got_some) Sleep(5);
  }
  return true;
}

// Waits for `process` to end by the deadline; false when it had not.
bool EndedBy(HANDLE process, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const DWORD waited =
      WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
  if (waited == WAIT_FAILED) throw AnswerLost(GetLastError());
  return waited == WAIT_OBJECT_0;
}

// Ends the job and what is in it, and lets go of the checker.
void EndJob(HANDLE job, HANDLE process) {
  TerminateJobObject(job, 1);
  WaitForSingleObject(process, INFINITE);
  ForgetChecker();
}

// How often a name is drawn for the list before the run gives up.
constexpr int kListNameAttempts = 100;

// The list handed to the checker: a file of the run's own beside the new
// file, made exclusively and never through a link, named as the run's
// temporary files are. Shared for reading alone while it is open, so the
// checker reads it by its name while no one else can write, move or
// remove it; removed when it goes.
class HandedList {
 public:
  explicit HandedList(const NewFile& beside) {
    for (int attempt = 0;; ++attempt) {
      const std::string path = EntryName(beside.folder(), RandomTemporaryName(beside.pac_name()));
      if (path.size() >= sizeof list_path) throw WindowsFailure(ERROR_FILENAME_EXCED_RANGE);
      EndLock locked;
      const HANDLE handle =
          CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        std::memcpy(list_path, path.c_str(), path.size() + 1);
        list_handle = handle;
        list_made = true;
        return;
      }
      const DWORD error = GetLastError();
      const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
      if (!taken || attempt + 1 >= kListNameAttempts) throw WindowsFailure(error);
    }
  }
  ~HandedList() {
    EndLock locked;
    CloseHandle(list_handle);
    DeleteFileA(list_path);
    list_handle = INVALID_HANDLE_VALUE;
    list_made = false;
  }
  HandedList(const HandedList&) = delete;
  HandedList& operator=(const HandedList&) = delete;

  // Writes `text` into it whole.
  void Write(const std::string& text) const {
    DWORD written = 0;
    if (!WriteFile(list_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      ThrowLastError();
    }
    if (written != text.size()) throw WindowsFailure(ERROR_WRITE_FAULT);
  }

  std::string path() const { return list_path; }
};

// The command's words with the names by which the checker reads its file
// and its list.
std::vector<std::string> WordsOf(const Program& program, const CheckerCommand& command,
                                 const NewFile& handed, const HandedList& list) {
  std::vector<std::string> words = {program.name};
  const std::vector<std::string> rest =
      command.words(EntryName(handed.folder(), handed.name()), list.path());
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

}  // namespace

CheckerRun RunChecker(const Program& program, const CheckerCommand& command, const NewFile& handed,
                      std::chrono::steady_clock::time_point deadline,
                      const std::function<void()>& meanwhile) {
  CheckerRun run;
  Pipe out;
  Pipe err;
  const HandedList list(handed);
  list.Write(command.list);
  const std::vector<std::string> words = WordsOf(program, command, handed, list);
  if (!out.Open() || !err.Open()) ThrowLastError();
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
  if (nothing == INVALID_HANDLE_VALUE) ThrowLastError();
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + QuotedWord(word);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process = {};
  HANDLE job = nullptr;
  try {
    job = NewKillingJob();
  } catch (const Failure&) {
    CloseHandle(nothing);
    throw;
  }
  const bool started = StartInJob(job, words[0], line, startup, process);
  const DWORD start_error = GetLastError();
  CloseHandle(nothing);
  if (!started) {
    CloseHandle(job);
    throw WindowsFailure(start_error);
  }
  out.CloseWrite();
  err.CloseWrite();
  try {
    if (meanwhile) meanwhile();
    run.timed_out = !CollectUntil(out, err, deadline, run) || !EndedBy(process.hProcess, deadline);
  } catch (...) {
    EndJob(job, process.hProcess);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    throw;
  }
  EndJob(job, process.hProcess);
  DWORD status = 0;
  if (!run.timed_out && GetExitCodeProcess(process.hProcess, &status)) {
    run.exit_status = static_cast<int>(status);
  }
  CloseHandle(process.hProcess);
  CloseHandle(job);
  return run;
}

}  // namespace publish_os
