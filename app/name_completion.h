// Completes the file names that were left off the command line: the PAC file
// beside the list file, and a common.txt found beside it.
#ifndef QUENVAR_APP_NAME_COMPLETION_H_
#define QUENVAR_APP_NAME_COMPLETION_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/run_converter.h"
#include "names/file_names.h"
#include "platform/platform.h"

namespace app {

// For a count of 2 sets slot 2 to ChooseTargetName(slot 1); then, when slot 3
// is empty, sets it to FindDefaultCommonFile(slot 1). Returns true when it
// chose the PAC file's name. May print the refusal and throw ENotValid.
bool CompleteNames(int count, ArgumentSlots& slots);

// The first of NAME.pac, NAME.pa1 ... NAME.pa98 that is not present. When all
// are, prints "Can't create PAC file - you must set file name from command
// line" and throws ENotValid.
std::string ChooseTargetName(const std::string& list);

// The directory part of `list` followed by "common.txt" when that file is
// present, else the empty text.
std::string FindDefaultCommonFile(const std::string& list);

// `name` with the extension of its last component (after its last backslash,
// colon or slash) replaced by `extension`, which carries its own full stop,
// or with `extension` appended when there is none.
std::string ReplaceExtension(std::string_view name, std::string_view extension,
                             names::LeadBytePredicate is_lead = platform::IsLeadByte);

}  // namespace app

#endif  // QUENVAR_APP_NAME_COMPLETION_H_
