// The names of the run's own files beside PAC, the same on every system.
#ifndef QUENVAR_PUBLISH_OS_RUN_NAMES_H_
#define QUENVAR_PUBLISH_OS_RUN_NAMES_H_

#include <cstddef>
#include <string>

namespace publish_os {

// How many letters or digits follow the stem in a temporary file's name.
inline constexpr std::size_t kTemporaryLetters = 10;

// The name stem of the run's temporary files beside PAC: "." and PAC's
// name, cut so that the stem and ten letters fit in a name of 255 bytes,
// and the mark ".quenvar-", which no name made by hand beside PAC has.
std::string TemporaryStem(const std::string& pac_name);

// A name for one of the run's temporary files beside PAC: the stem and
// kTemporaryLetters letters or digits drawn at random, which no one can
// guess.
std::string RandomTemporaryName(const std::string& pac_name);

// The name of the lock file beside PAC on Windows: "." and PAC's name,
// cut as in TemporaryStem, and the mark with "lock": too short to be
// taken for a temporary file's.
std::string LockName(const std::string& pac_name);

// True when `name` is the stem `stem` (TemporaryStem's) and
// kTemporaryLetters letters or digits: a name the run's temporary files take.
bool IsTemporaryName(const std::string& name, const std::string& stem);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_RUN_NAMES_H_
