// What lstat says of an entry, and a snapshot of a whole tree with links
// kept as links: what a test compares before and after a run. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_FILE_STATUS_H_
#define QUENVAR_TESTSUPPORT_FILE_STATUS_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

// What lstat says of an entry, not followed; all zero when it is missing.
struct FileInfo {
  bool exists = false;
  bool regular = false;
  bool link = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  ino_t inode = 0;
  timespec modified{};
};

FileInfo InfoOf(const std::string& path);

// Every entry below `root` with what lstat and a read give, links kept as
// links: what a run must not change outside PAC's folder.
std::map<std::string, std::string> DeepSnapshot(const std::filesystem::path& root);
}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_FILE_STATUS_H_
