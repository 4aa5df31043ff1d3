// A stand-in for pactester on Windows, where none is installed: it answers
// every question as QUENVAR_STAND_IN says, so that the tests can drive the
// publisher's check under Wine. "error" fails as a script error does,
// "silent" never answers; anything else is printed as the answer.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  const char* answer = std::getenv("QUENVAR_STAND_IN");
  if (answer == nullptr) answer = "";
  if (std::strcmp(answer, "error") == 0) {
    std::fputs("SyntaxError: missing ) after condition\n", stderr);
    return 1;
  }
  if (std::strcmp(answer, "silent") == 0) Sleep(INFINITE);
  std::printf("%s\n", answer);
  return 0;
}
