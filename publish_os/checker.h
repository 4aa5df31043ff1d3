// The checker's process: found on PATH, started in a group of its own with
// the new file handed to it, collected, and killed with its group.
#ifndef QUENVAR_PUBLISH_OS_CHECKER_H_
#define QUENVAR_PUBLISH_OS_CHECKER_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish_os/new_file.h"

namespace publish_os {

// What separates the folders of PATH: ":" on POSIX, ";" on Windows.
char PathListSeparator();

// Where pactester comes from, for the note that it was not found: its
// Debian package, or on Windows pacparser's release and PATH.
std::string_view WhereThePactesterComesFrom();

// The full name of the program `name` (".exe" added on Windows) in
// `folder`, when there is one that can be run there.
std::optional<std::string> ProgramIn(const std::string& folder, const std::string& name);

// A checker's command line around the file it is handed: `before`, a full
// program name first, then the name by which it reads the file, then
// `after`.
struct CheckerCommand {
  std::vector<std::string> before;
  std::vector<std::string> after;
};

struct CheckerRun {
  bool timed_out = false;  // killed at the deadline
  int exit_status = -1;    // its exit status once it ended by itself
  std::string out;         // what it wrote to standard output
  std::string err;         // what it wrote to standard error
};

// Runs `command` with nothing on standard input, in a process group of its
// own (a job object on Windows), collecting what it writes, and hands it
// the open new file `handed`: on POSIX as a descriptor of that very file,
// which no one can swap for another, and on Windows by its name, which no
// one can take while the run holds it. When it has not ended by the
// deadline, it is killed with its whole group; so is anything of the group
// left when it ends. An end signal that ends the run meanwhile kills the
// group too. Throws Failure when it cannot be started, and one of
// Kind::kAnswer when its output or its end cannot be had; it is killed
// with its group then too.
CheckerRun RunChecker(const CheckerCommand& command, const NewFile& handed,
                      std::chrono::steady_clock::time_point deadline);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_CHECKER_H_
