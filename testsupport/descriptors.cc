#include "testsupport/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

std::set<int> OpenDescriptors() {
  std::set<int> open;
  DIR* listed = opendir("/dev/fd");
  if (listed == nullptr) {
    ADD_FAILURE() << "cannot list /dev/fd";
    return open;
  }
  const int own = dirfd(listed);
  while (const dirent* entry = readdir(listed)) {
    if (entry->d_name[0] == '.') continue;
    const int number = std::atoi(entry->d_name);
    if (number != own) open.insert(number);
  }
  closedir(listed);
  return open;
}

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) >= 0; }

}  // namespace testsupport
