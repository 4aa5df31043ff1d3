#include "publish_os/owners_windows.h"

namespace publish_os {
namespace {

// What GetTokenInformation tells of this process for `kind`, or empty.
std::vector<char> OwnTokenInformation(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<char> information(size);
  const bool got =
      size > 0 && GetTokenInformation(token, kind, information.data(), size, &size) != 0;
  CloseHandle(token);
  // Returned as it is, not copied: the SIDs it holds point into it.
  if (!got) return {};
  return information;
}

}  // namespace

OwnOwners::OwnOwners()
    : user(OwnTokenInformation(TokenUser)), owner(OwnTokenInformation(TokenOwner)) {}

bool OwnOwners::Include(PSID sid) const {
  return (!user.empty() &&
          EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
         (!owner.empty() &&
          EqualSid(sid, reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner));
}

}  // namespace publish_os
