// The two questions a user may ask instead of naming a list: help and the
// program's version.
#ifndef QUENVAR_APP_HELP_AND_VERSION_H_
#define QUENVAR_APP_HELP_AND_VERSION_H_

#include <string>

namespace app {

// When `word`, the only name on the command line, is "--help" or "-h" (or
// "/?" on Windows) or "--version", and no file of that name is present,
// prints the usage screen or the line "Quenvar " and the project's version,
// and returns true. Otherwise prints nothing and returns false: the word is
// then a list file, as it always was.
bool AnswerHelpOrVersion(const std::string& word);

}  // namespace app

#endif  // QUENVAR_APP_HELP_AND_VERSION_H_
