#include "testsupport/file_status.h"

#include <sstream>

#include "testsupport/test_files.h"

namespace testsupport {

namespace fs = std::filesystem;

FileInfo InfoOf(const std::string& path) {
  FileInfo info;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return info;
  info.exists = true;
  info.regular = S_ISREG(status.st_mode);
  info.link = S_ISLNK(status.st_mode);
  info.mode = status.st_mode & 07777;
  info.owner = status.st_uid;
  info.group = status.st_gid;
  info.inode = status.st_ino;
  info.modified = status.st_mtim;
  return info;
}

std::map<std::string, std::string> DeepSnapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const FileInfo info = InfoOf(entry.path().string());
    std::ostringstream line;
    line << "mode " << std::oct << info.mode << std::dec << " owner " << info.owner << ":"
         << info.group;
    if (info.link) {
      line << " link to " << fs::read_symlink(entry.path()).string();
    } else if (info.regular) {
      line << " bytes " << testsupport::ReadBytes(entry.path().string()).value_or("<unreadable>");
    }
    entries[fs::relative(entry.path(), root).string()] = line.str();
  }
  return entries;
}

}  // namespace testsupport
