// Whose files this process makes on Windows: the owners that the
// publisher's Windows units take for their own.
#ifndef QUENVAR_PUBLISH_OS_OWNERS_WINDOWS_H_
#define QUENVAR_PUBLISH_OS_OWNERS_WINDOWS_H_

#include <windows.h>

#include <vector>

namespace publish_os {

// This process's user, and the owner it gives new files, which for an
// elevated administrator is the Administrators group. Either is empty when
// the token could not be read.
struct OwnOwners {
  OwnOwners();
  std::vector<char> user;
  std::vector<char> owner;
  // True when `sid` is one of them.
  bool Include(PSID sid) const;
};

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_OWNERS_WINDOWS_H_
