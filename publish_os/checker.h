// The checker's process: found on PATH, started in a group of its own with
// the new file handed to it, collected, and killed with its group.
#ifndef QUENVAR_PUBLISH_OS_CHECKER_H_
#define QUENVAR_PUBLISH_OS_CHECKER_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "publish_os/failure.h"
#include "publish_os/new_file.h"

namespace publish_os {

// What separates the folders of PATH: ":" on POSIX, ";" on Windows.
char PathListSeparator();

// Where pactester comes from, for the note that it was not found: its
// Debian package, or on Windows pacparser's release and PATH.
std::string_view WhereThePactesterComesFrom();

// A program found in a folder of PATH, ready to be run: on POSIX held by
// the descriptor on which it was checked, which is what runs.
struct Program {
  std::string name;     // its full name, for messages; Windows starts it by it
  platform::File file;  // POSIX: the checked file
};

// What a folder of PATH gave for a program's name: the program, or why one
// that is there was passed over, or neither when there is none.
struct ProgramLookup {
  std::string name;  // the folder and the program's name, joined
  std::optional<Program> program;
  std::optional<Risk> passed_over;
};

// Looks for the program `name` (".exe" added on Windows) in `folder`, a
// folder of PATH. One in a folder named from the current folder (not
// starting with "/" on POSIX; neither drive-absolute nor UNC on Windows) is
// passed over (kRelativeName). On POSIX the folder is walked to under the
// folder rule, all the way up (WalkToFolder), and the program held and
// checked as OpenProgram says; a risk that either finds passes it over.
// Windows takes a file of that name in an absolute folder, by its name: it
// checks no folder, as the walk does not (the man page asks for folders of
// PATH that only administrators may modify).
ProgramLookup ProgramIn(const std::string& folder, const std::string& name);

// What a checker is run with: the words after the program's name, given
// the names by which it reads the new file and the list; and the list, a
// short text (up to PIPE_BUF, 4096 bytes, on POSIX) handed to it as a file
// of its own.
struct CheckerCommand {
  std::function<std::vector<std::string>(const std::string& file, const std::string& list)> words;
  std::string list;
};

struct CheckerRun {
  bool timed_out = false;  // killed at the deadline
  int exit_status = -1;    // its exit status once it ended by itself
  std::string out;         // what it wrote to standard output
  std::string err;         // what it wrote to standard error
};

// Runs `program` with `command`'s words (on Linux the checked descriptor
// itself, so that the file checked is the file run; elsewhere by its name)
// with nothing on standard input, in a process group of its own (a job
// object on Windows), collecting what it writes, and hands it
// the open new file `handed`: on POSIX as a descriptor of that very file,
// which no one can swap for another, and on Windows by its name, which no
// one can take while the run holds it. The list goes the same way: on
// POSIX as a pipe it reads to its end, on Windows as a file of the run's
// own beside `handed`, named as the run's temporary files are and removed
// when the checker has ended (or by an end event; else by a later run once
// it is an hour old). When it has not ended by the
// deadline, it is killed with its whole group; so is anything of the group
// left when it ends. An end signal that ends the run meanwhile kills the
// group too. Throws Failure when it cannot be started, and one of
// Kind::kAnswer when its output or its end cannot be had; it is killed
// with its group then too. `meanwhile`, when given, runs once the checker
// has started, before its output is collected: the run's own work that
// need not wait for it. Whatever it throws, the checker is killed first.
CheckerRun RunChecker(const Program& program, const CheckerCommand& command, const NewFile& handed,
                      std::chrono::steady_clock::time_point deadline,
                      const std::function<void()>& meanwhile = {});

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_CHECKER_H_
