// A stand-in for pactester on Windows, where none is installed: it answers
// every question as QUENVAR_STAND_IN says, so that the tests can drive the
// publisher's check under Wine. "error" fails as a script error does,
// "silent" never answers; anything else is printed as the answer. With
// QUENVAR_STAND_IN_STARTED it makes that file when it starts, and with
// QUENVAR_STAND_IN_RELEASE it answers only once that file is there, so that
// a test can hold a run in its check.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  const char* answer = std::getenv("QUENVAR_STAND_IN");
  if (answer == nullptr) answer = "";
  if (const char* started = std::getenv("QUENVAR_STAND_IN_STARTED")) {
    const HANDLE mark = CreateFileA(started, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(mark);
  }
  if (const char* release = std::getenv("QUENVAR_STAND_IN_RELEASE")) {
    while (GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES) Sleep(10);
  }
  if (std::strcmp(answer, "error") == 0) {
    std::fputs("SyntaxError: missing ) after condition\n", stderr);
    return 1;
  }
  if (std::strcmp(answer, "silent") == 0) Sleep(INFINITE);
  std::printf("%s\n", answer);
  return 0;
}
