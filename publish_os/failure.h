// How the publisher's system layer fails. A call that fails throws Failure
// with the system's own words, taken at the call that failed; the caller
// adds what it was doing. A check that finds a folder or an entry that
// others could turn against the run throws RiskFound, which says who and why.
#ifndef QUENVAR_PUBLISH_OS_FAILURE_H_
#define QUENVAR_PUBLISH_OS_FAILURE_H_

#include <string>

namespace publish_os {

// A failed call: the system's words, and what the layer was doing where
// the caller's own words depend on it.
struct Failure {
  enum class Kind {
    kCall,       // the call that the function throwing it is named for
    kNameTaken,  // making a new file: something has that name already
    kOwner,      // taking over access: giving the owner and group
    kGroup,      // taking over access: giving the group
    kMode,       // taking over access: setting the mode
    kAnswer,     // running the checker: collecting its output or its end
    kBusy,       // waiting for the lock: another run held it all the while
    kReplaced,   // the rename: what it moved was not the new file, and is now PAC
  };
  std::string reason;
  Kind kind = Kind::kCall;
};

// Why a folder or an entry on the way is not to be trusted.
enum class Reason {
  kForeignOwner,    // a folder owned by neither root nor the running user
  kOthersMayWrite,  // a folder that its group or others may write, not sticky;
                    // or a program file that they may write
  kForeignEntry,    // an entry that such a user owns, where that matters
  kManyLinks,       // an entry with other names, in a folder that others may add to
  kUnchecked,       // it could not be checked; `error` says why
  kRelativeName,    // a folder of PATH named from the current folder, as written
};

// A folder or an entry that users other than root and the running user
// could change, and so use to turn the run against its user.
struct Risk {
  Reason reason = Reason::kUnchecked;
  std::string name;   // absolute for a folder; as reached for an entry; as written
                      // for kRelativeName
  std::string owner;  // its owner's user name, or number
  std::string group;  // its group's name, or number
  unsigned mode = 0;  // its permission bits
  std::string error;  // kUnchecked: the system's words
};

struct RiskFound {
  Risk risk;
};

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_FAILURE_H_
