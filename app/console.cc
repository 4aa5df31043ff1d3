#include "app/console.h"

#include <cstdio>

namespace app {

// Output errors are not reported: the console is the only place to report to.
void PrintText(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void PrintLineEnd() {
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintLine(std::string_view text) {
  PrintText(text);
  PrintLineEnd();
}

}  // namespace app
