// Standard output as the run uses it: text as it stands, and line ends that
// flush.
#ifndef QUENVAR_APP_CONSOLE_H_
#define QUENVAR_APP_CONSOLE_H_

#include <string_view>

namespace app {

// Writes the bytes of `text` to standard output, adding nothing.
void PrintText(std::string_view text);

// Writes a line feed and flushes standard output.
void PrintLineEnd();

// Writes `text`, then a line end.
void PrintLine(std::string_view text);

}  // namespace app

#endif  // QUENVAR_APP_CONSOLE_H_
