// What quenvar-publish needs of the operating system, and the converter
// does not: folders held by descriptor and checked on it, the run's
// temporary file and its lock, the checker's process and the end signals.
// Exactly one implementation file is compiled in: publish_os_posix.cc or
// publish_os_windows.cc.
//
// A call that fails throws Failure with the system's own words, taken at
// the call that failed; the caller adds what it was doing. A check that
// finds a folder or an entry that others could turn against the run throws
// RiskFound, which says who and why.
#ifndef QUENVAR_PUBLISH_OS_PUBLISH_OS_H_
#define QUENVAR_PUBLISH_OS_PUBLISH_OS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace publish_os {

// --- Values ----------------------------------------------------------------

// The system's words for a failed call.
struct Failure {
  std::string reason;
};

// Why a folder or an entry on the way is not to be trusted.
enum class Reason {
  kForeignOwner,    // a folder owned by neither root nor the running user
  kOthersMayWrite,  // a folder that its group or others may write, not sticky
  kForeignEntry,    // an entry that such a user owns, where that matters
  kManyLinks,       // an entry with other names, in a folder that others may add to
  kUnchecked,       // it could not be checked; `error` says why
};

// A folder or an entry that users other than root and the running user
// could change, and so use to turn the run against its user.
struct Risk {
  Reason reason = Reason::kUnchecked;
  std::string name;   // absolute for a folder; as reached for an entry
  std::string owner;  // its owner's user name, or number
  std::string group;  // its group's name, or number
  unsigned mode = 0;  // its permission bits
  std::string error;  // kUnchecked: the system's words
};

struct RiskFound {
  Risk risk;
};

// The system's words for the call that has just failed, in a layer that
// reports failure alone (the text file writer); taken before any other call.
Failure FailureOfLastCall();

// A folder held open for the whole run, so that renaming a folder on the
// way cannot change which folder the run works in.
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(int descriptor, std::string shown)
      : descriptor_(descriptor), shown_(std::move(shown)) {}
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  int descriptor() const { return descriptor_; }
  // Its absolute name when it was reached, for messages.
  const std::string& shown() const { return shown_; }

 private:
  int descriptor_ = -1;
  std::string shown_;
};

// What an entry opened for reading turned out to be.
enum class Kind { kMissing, kFile, kFolder, kOther };

struct OpenedEntry {
  Kind kind = Kind::kMissing;
  int file = -1;  // kFile: open for reading, and the caller's to close
};

// --- Names -----------------------------------------------------------------

// The characters that end a folder in a file name: "/" on POSIX; "\", "/"
// and ":" on Windows.
std::string_view FolderSeparators();

// What separates the folders of PATH: ":" on POSIX, ";" on Windows.
char PathListSeparator();

// --- Folders and entries -----------------------------------------------------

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

// --- The lock ----------------------------------------------------------------

// Keeps a second run for the same PAC waiting from its construction, which
// waits for the first run's to go, until it goes. On POSIX it is a file of
// the running user beside PAC, readable by that user alone, locked and
// removed when it goes; on Windows a file beside PAC that no one else may
// open, removed when its holder ends.
class PublishLock {
 public:
  PublishLock(const HeldFolder& folder, const std::string& pac_name);
  ~PublishLock();
  PublishLock(const PublishLock&) = delete;
  PublishLock& operator=(const PublishLock&) = delete;
};

// --- The temporary file ------------------------------------------------------

// How many letters or digits follow the stem in a temporary file's name.
inline constexpr std::size_t kTemporaryLetters = 10;

// The name stem of the run's temporary files beside PAC: "." and PAC's
// name, cut so that the stem and ten letters fit in a name of 255 bytes,
// and ".".
std::string TemporaryStem(const std::string& pac_name);

// Removes what a run that was killed left beside PAC: entries named the
// stem and ten letters or digits that are regular files of the running
// user's (on Windows: of the owner this process gives its files), of one
// name alone, last changed over an hour ago. Only under the lock.
void RemoveLeftTemporaryFiles(const HeldFolder& folder, const std::string& pac_name);

// The run's new file beside PAC: made exclusively and never through a link,
// readable and writable by its owner alone, until it takes PAC's place.
// Unless it has, it is removed when it goes, and by an end signal; so is
// PAC's name when someone made it another name of this file meanwhile.
class TemporaryFile {
 public:
  // Makes it as `name` in `folder`, beside PAC's `pac_name`; throws
  // Failure, with `taken` true when something had that name.
  TemporaryFile(const HeldFolder& folder, const std::string& name, const std::string& pac_name,
                bool& taken);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int descriptor() const { return file_; }

  // Whether its name still leads to the open file, and to it alone.
  enum class Standing { kAlone, kReplaced, kLinked };
  Standing Check() const;

  // Ends the writing: POSIX closes it, and throws Failure when the close
  // reports an error; Windows keeps it open until it is moved, so that no
  // one can move or remove it meanwhile.
  void EndWriting();

  // Puts it in the place of PAC in one step, holding the end signals for
  // good from the start. Throws Failure when nothing changed. Afterwards a
  // name of its own that is left (when PAC's name had become another name
  // of it) is removed. Returns false, with the system's words in
  // `flush_error`, when the folder could not be flushed to disk.
  bool Replace(std::string& flush_error);

 private:
  const HeldFolder& folder_;
  std::string name_;
  std::string pac_name_;
  int file_ = -1;
  bool placed_ = false;
};

// Gives the new file `made` in `folder` what it takes over from the open
// file `old`: on POSIX its permission bits (without the set-id and sticky
// bits), its group and, for root, its owner, or mode 0644 when `old` is
// -1; on Windows its access control list and its hidden, system, archive
// and not-indexed attributes. A user other than root who replaces another
// user's file in a folder of their own that only they may write keeps the
// new file their own, with the old group only when they are in it. Calls
// nothing that the owner and group it has make needless. Throws Failure,
// with `what` naming the step that failed.
enum class TakeOverStep { kOwner, kGroup, kMode };
void TakeOverAccess(const HeldFolder& folder, int made, int old, TakeOverStep& what);

// Waits until what was written to the open file is on the disk.
void FlushToDisk(int file);

// Moves the open file's position back to its start; false when it cannot.
bool Rewind(int file);

// --- The checker -------------------------------------------------------------

// Where pactester comes from, for the note that it was not found: its
// Debian package, or on Windows pacparser's release and PATH.
std::string_view WhereThePactesterComesFrom();

// The full name of the program `name` (".exe" added on Windows) in
// `folder`, when there is one that can be run; else the empty text.
std::string ProgramIn(const std::string& folder, const std::string& name);

struct CheckerRun {
  bool timed_out = false;  // killed at the deadline
  int exit_status = -1;    // its exit status once it ended by itself
  std::string out;         // what it wrote to standard output
  std::string err;         // what it wrote to standard error
};

// The name by which a checker started by RunChecker reads the open file it
// is handed: on POSIX its own descriptor of that very file, which no one can
// swap for another; on Windows `name`, the file's name.
std::string NameForChecker(const std::string& name);

// Runs `words` (a full program name first) with nothing on standard input,
// in a process group of its own (a job object on Windows), collecting what
// it writes, and hands it the open `file` under NameForChecker. When it has
// not ended by the deadline, it is killed with its whole group; so is
// anything of the group left when it ends. An end signal that ends the run
// meanwhile kills the group too. Throws Failure when it cannot be started.
CheckerRun RunChecker(const std::vector<std::string>& words, int file,
                      std::chrono::steady_clock::time_point deadline);

// --- The run's streams and signals -------------------------------------------

// Opens the null device as each of standard input, output and error that
// is not open, so that no file the run opens later takes its place and
// receives what is printed there. Nothing on Windows.
void OpenMissingStandardStreams();

// From now on, an end signal (interrupt, terminate, hang-up, quit; Ctrl+C,
// Ctrl+Break and closing the console on Windows) ends the run at once: the
// checker's group is killed, the temporary file and the lock removed,
// `message` written to standard error, and the process exits with
// `status`. Signals ignored at the start stay ignored.
void EndAtOnceOnSignals(const char* message, int status);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_PUBLISH_OS_H_
