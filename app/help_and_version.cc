#include "app/help_and_version.h"

#include <string>

#include "app/console.h"
#include "app/usage_screen.h"
#include "platform/platform.h"

namespace app {
namespace {

bool IsHelpWord(const std::string& word) {
  return word == "--help" || word == "-h" || platform::IsSystemHelpWord(word);
}

}  // namespace

bool AnswerHelpOrVersion(const std::string& word) {
  const bool help = IsHelpWord(word);
  if (!help && word != "--version") return false;
  // A list file may bear that name: it is converted, not answered.
  if (platform::FileIsPresent(word)) return false;
  if (help) {
    PrintUsageScreen();
  } else {
    PrintLine("Quenvar " QUENVAR_VERSION);
  }
  return true;
}

}  // namespace app
