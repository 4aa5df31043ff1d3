// Folders held by descriptor and checked on it, and the entries opened in
// them: the folder rule that keeps other users from turning the run
// against its user.
#ifndef QUENVAR_PUBLISH_OS_WALK_H_
#define QUENVAR_PUBLISH_OS_WALK_H_

#include <string>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "publish_os/failure.h"

namespace publish_os {

// A folder held open for the whole run, so that renaming a folder on the
// way cannot change which folder the run works in.
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(platform::File folder, std::string shown)
      : folder_(std::move(folder)), shown_(std::move(shown)) {}

  int descriptor() const { return folder_.get(); }
  // Its absolute name when it was reached, for messages; Windows reaches
  // its entries by it too.
  const std::string& shown() const { return shown_; }

 private:
  platform::File folder_;
  std::string shown_;
};

// What an entry opened for reading turned out to be.
enum class Kind { kMissing, kFile, kFolder, kOther };

struct OpenedEntry {
  Kind kind = Kind::kMissing;
  platform::File file;  // kFile: open for reading
};

// The characters that end a folder in a file name: "/" on POSIX; "\", "/"
// and ":" on Windows.
std::string_view FolderSeparators();

// Walks to the folder `prefix` (a name that ends in a separator, or empty
// for the current folder) and holds it. POSIX checks the folder it starts
// from, with every folder above it, and then opens each step without
// following it: a folder is checked with all above it before anything in
// it is used, and a link is read and walked one step at a time under the
// same rule. Each folder must be owned by root or the running user, and
// not writable by its group or others unless it is sticky; in a sticky
// folder that others may add to, each entry used must be root's or the
// running user's, and have no other name unless it is a folder (kManyLinks).
// Windows checks nothing (symbolic links need a privilege there, though a
// junction does not, so the man page asks for a folder that only
// administrators may modify), and holds the folder against renaming and
// removal.
HeldFolder WalkToFolder(const std::string& prefix);

// Opens PAC, the entry `name` of `folder`, for reading, following a link
// under the walk's rule. In a folder that others may add to, an entry of
// another user's is refused (kForeignEntry), and so is a file or link with
// more than one name (kManyLinks): another name of it elsewhere would lend
// the new file that file's owner and mode. Never waits on a pipe, and never
// opens what is not a regular file.
OpenedEntry OpenPac(const HeldFolder& folder, const std::string& name);

// Opens the input `name` (as typed: a folder part and a name) for reading:
// its folders under the walk's rule, and the file itself, followed through
// links as the walk follows them, must be a regular file owned by root or
// the running user (kForeignEntry otherwise), and in a folder that others
// may add to have no other name (kManyLinks). Never waits on a pipe, and
// never opens what is not a regular file.
OpenedEntry OpenInput(const std::string& name);

// POSIX alone (Windows starts its programs by name): holds the program
// `name` of `folder`, a folder of PATH reached by WalkToFolder, to run it,
// following a link under the walk's rule. It must be a regular file that
// root or the running user owns (kForeignEntry otherwise), that neither its
// group nor others may write (kOthersMayWrite), and that the running user
// may run; kFile then, held by the descriptor that was checked, which
// executes it. In a folder that others may add to, what the walk refuses
// there is refused too.
OpenedEntry OpenProgram(const HeldFolder& folder, const std::string& name);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_WALK_H_
