#include "publish_os/owners_posix.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

namespace publish_os {
namespace {

std::string UserName(uid_t user) {
  const struct passwd* entry = getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

std::string GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

}  // namespace

// True when the entry is owned by neither root nor the running user.
bool IsForeign(const struct stat& info) { return info.st_uid != 0 && info.st_uid != geteuid(); }

// True when users other than the owner may add entries to the folder: a
// folder that is writable by group or others passes the folder rule only
// with the sticky bit, which keeps others from renaming what is there, not
// from adding what is not.
bool OthersMayAdd(const struct stat& folder) { return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// True when the running user owns the folder and no one else may write it.
bool IsOwnFolderOfOneWriter(const struct stat& folder) {
  return folder.st_uid == geteuid() && !OthersMayAdd(folder);
}

RiskFound RiskIn(Reason reason, const struct stat& info, const std::string& name) {
  Risk risk;
  risk.reason = reason;
  risk.name = name;
  risk.owner = UserName(info.st_uid);
  risk.group = GroupName(info.st_gid);
  risk.mode = static_cast<unsigned>(info.st_mode & 07777);
  return RiskFound{risk};
}

RiskFound Unchecked(const std::string& name, int code) {
  Risk risk;
  risk.name = name;
  risk.error = std::strerror(code);
  return RiskFound{risk};
}

// Fails when the folder `info`, named `name`, breaks the folder rule.
void CheckFolder(const struct stat& info, const std::string& name) {
  if (IsForeign(info)) throw RiskIn(Reason::kForeignOwner, info, name);
  if (OthersMayAdd(info) && (info.st_mode & S_ISVTX) == 0) {
    throw RiskIn(Reason::kOthersMayWrite, info, name);
  }
}

}  // namespace publish_os
