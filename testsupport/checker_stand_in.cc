// A stand-in for pactester on Windows, where none is installed: it answers
// every URL of the file it is handed after -f as QUENVAR_STAND_IN says, one
// line "URL : ANSWER" each as pactester -f prints them, so that the tests
// can drive the publisher's check under Wine. "error" fails as a script
// error does, before any answer; "silent" never answers; anything else is
// printed as the answer. With QUENVAR_STAND_IN_STARTED it makes that file
// when it starts, and with QUENVAR_STAND_IN_RELEASE it answers only once
// that file is there, so that a test can hold a run in its check.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The word after -f, or nullptr.
const char* ListOf(int count, char** words) {
  for (int i = 1; i + 1 < count; ++i) {
    if (std::strcmp(words[i], "-f") == 0) return words[i + 1];
  }
  return nullptr;
}

}  // namespace

int main(int count, char** words) {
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
  const char* name = ListOf(count, words);
  std::FILE* list = name == nullptr ? nullptr : std::fopen(name, "r");
  if (list == nullptr) {
    std::fputs("pactester.c: no list of URLs to read\n", stderr);
    return 1;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    std::printf("%s : %s\n", line, answer);
  }
  const bool read = std::ferror(list) == 0;
  std::fclose(list);
  return read && std::fflush(stdout) == 0 ? 0 : 1;
}
