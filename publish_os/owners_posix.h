// Who owns a folder or an entry and who else may write it, and the risks
// that the publisher's POSIX units refuse: the folder rule in one place.
#ifndef QUENVAR_PUBLISH_OS_OWNERS_POSIX_H_
#define QUENVAR_PUBLISH_OS_OWNERS_POSIX_H_

#include <sys/stat.h>

#include <string>

#include "publish_os/failure.h"

namespace publish_os {

// True when the entry is owned by neither root nor the running user.
bool IsForeign(const struct stat& info);

// True when users other than the owner may add entries to the folder.
bool OthersMayAdd(const struct stat& folder);

// True when the running user owns the folder and no one else may write it.
bool IsOwnFolderOfOneWriter(const struct stat& folder);

// The risk `reason` found at the entry `info`, named `name`.
RiskFound RiskIn(Reason reason, const struct stat& info, const std::string& name);

// The risk that `name` could not be checked, for the system's `code`.
RiskFound Unchecked(const std::string& name, int code);

// Fails when the folder `info`, named `name`, breaks the folder rule.
void CheckFolder(const struct stat& info, const std::string& name);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_OWNERS_POSIX_H_
