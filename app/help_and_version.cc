#include "app/help_and_version.h"

#include <string>

#include "app/console.h"
#include "app/usage_screen.h"
#include "platform/platform.h"

namespace app {
namespace {

bool IsHelpWord(const std::string& word) {
#ifdef _WIN32
  if (word == "/?") return true;
#endif
  return word == "--help" || word == "-h";
}

}  // namespace

bool AnswerHelpOrVersion(const std::string& word) {
  const bool help = IsHelpWord(word);
  if (!help && word != "--version") return false;
  // A file of that name was always converted, and still is.
  if (platform::FileIsPresent(word)) return false;
  if (help) {
    PrintUsageScreen();
  } else {
    PrintLine("Quenvar " QUENVAR_VERSION);
  }
  return true;
}

}  // namespace app
