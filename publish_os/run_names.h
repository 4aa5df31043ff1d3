// The names of the run's own files beside PAC, the same on every system.
#ifndef QUENVAR_PUBLISH_OS_RUN_NAMES_H_
#define QUENVAR_PUBLISH_OS_RUN_NAMES_H_

#include <string>

namespace publish_os {

// The name of the lock file beside PAC: "." and PAC's name, cut as in
// TemporaryStem, and "-lock".
std::string LockName(const std::string& pac_name);

// True when `name` is the stem `stem` (TemporaryStem's) and
// kTemporaryLetters letters or digits: a name the run's temporary files take.
bool IsTemporaryName(const std::string& name, const std::string& stem);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_RUN_NAMES_H_
