// The end events on Windows: Ctrl+C, Ctrl+Break and closing the console,
// handled on a thread of their own.
#include <windows.h>

#include <cstring>

#include "publish_os/end_signals.h"
#include "publish_os/end_state_windows.h"

namespace publish_os {

SRWLOCK end_lock = SRWLOCK_INIT;
HANDLE temporary_handle = INVALID_HANDLE_VALUE;
char temporary_path[32768];
bool temporary_made = false;
HANDLE checker_job = nullptr;
HANDLE checker_process = nullptr;
HANDLE list_handle = INVALID_HANDLE_VALUE;
char list_path[32768];
bool list_made = false;
volatile LONG end_phase = kEndsAsUsual;

namespace {

const char* end_message = "";
int end_status = 1;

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
  if (list_made) {
    CloseHandle(list_handle);
    DeleteFileA(list_path);
  }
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

}  // namespace

void ForgetChecker() {
  EndLock locked;
  checker_job = nullptr;
  checker_process = nullptr;
}

void OpenMissingStandardStreams() {}

void EndAtOnceOnSignals(const char* message, int status) {
  end_message = message;
  end_status = status;
  InterlockedExchange(&end_phase, kEndsAtOnce);
  SetConsoleCtrlHandler(EndNow, TRUE);
}

}  // namespace publish_os
