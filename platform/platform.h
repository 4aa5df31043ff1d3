// The few things that differ between operating systems. Exactly one
// implementation file is compiled in: platform_posix.cc or platform_windows.cc.
//
// One kind of handle serves both directions: a file descriptor, which takes
// no memory to open. Opening gives a descriptor or -1; a query gives its
// answer or nothing; an action gives false when it failed.
#ifndef QUENVAR_PLATFORM_PLATFORM_H_
#define QUENVAR_PLATFORM_PLATFORM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// --- Names -----------------------------------------------------------------

// True when the file system holds an entry of exactly this name that is not a
// directory (nor a link to one). Any failure of the query counts as absence.
bool FileIsPresent(const std::string& name);

// True when the byte starts a double-byte character in the ANSI code page in
// use. Always false where the system has no double-byte support.
bool IsLeadByte(unsigned char byte);

// The word that asks a program for help by the system's own convention, "/?"
// on Windows; there is none elsewhere.
bool IsSystemHelpWord(const std::string& word);

// --- Opening ---------------------------------------------------------------

// Opens an existing file for reading in binary mode and returns its
// descriptor, or -1 when it cannot be opened or names a directory.
int OpenForReading(const std::string& name);

// How a file is opened for writing.
enum class Creation {
  kNewOnly,  // create it; fail when any entry of that name exists, links too
  kExisting  // follow links; open the file that is there without cutting it,
             // or create it
};

// Opens `name` for writing in binary mode and returns its descriptor, or -1
// when it cannot be opened. Nothing on disk changes but a created file, whose
// mode is 0666 less the umask.
int OpenForWriting(const std::string& name, Creation creation);

// Closes the descriptor; false when the close reported an error, which may
// be the first news of a write that did not reach the disk.
bool CloseFile(int file);

// --- What a file is --------------------------------------------------------

// Which file a name reached: the same for every name of one file (hard
// links, links, other spellings), different for different files.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;       // the file number within the volume
  std::uint64_t index_high = 0;  // its upper half, where it is 128 bits wide
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index && index_high == other.index_high;
  }
};

// The identity of the open file, or nothing when it cannot be had.
std::optional<FileIdentity> IdentityOf(int file);

// The size in bytes of the open file when it is a file on disk; nothing for
// a device, a pipe or a console, and when the size cannot be had.
std::optional<std::uint64_t> DiskFileSize(int file);

// The identity of the file that `name` reaches, following links, when it is
// a file on disk or a named pipe; nothing for anything else, a device
// included, and when it cannot be had. Opens nothing that could wait.
std::optional<FileIdentity> IdentityOfNamedFile(const std::string& name);

// --- Reading and writing ---------------------------------------------------

// Reads up to `size` bytes into `data` and sets `got` to how many came; 0
// means the end of the file.
bool ReadSome(int file, char* data, std::size_t size, std::size_t& got);

// Writes all `size` bytes at `data`.
bool WriteAll(int file, const char* data, std::size_t size);

// Waits for an exclusive advisory lock on the open file on disk, which the
// close releases. Readers are never blocked by it.
bool LockForWriting(int file);

// Cuts the open file on disk to length 0.
bool CutToEmpty(int file);

// --- Memory ----------------------------------------------------------------

// Tells the system that the `size` bytes at `data`, allocated but not yet
// used, are about to be filled in one go, so it may back them with large
// pages. Only a hint: nothing else changes, and it may do nothing at all.
void AdviseBulkFill(char* data, std::size_t size);

// --- Signals ---------------------------------------------------------------

// Opens the null device as each of standard input, output and error that
// is not open, so that no file the run opens later takes its place and
// receives what is printed there.
void OpenMissingStandardStreams();

// Makes writes to a closed pipe and past a file-size limit fail as writes,
// instead of ending the process. Called once at start.
void IgnoreWriteSignals();

// Holds back the signals that ask the process to end (interrupt, terminate,
// hang-up, quit; Ctrl+C and Ctrl+Break on Windows) until ReleaseEndSignals,
// so that a file being written is never left cut short by them. One that
// came meanwhile ends the process on its release.
void HoldEndSignals();
void ReleaseEndSignals();

// --- Replacing a file in one step ------------------------------------------
//
// A held folder is a descriptor of the folder together with its name as
// typed, which ends in a separator or is empty for the current folder. On
// POSIX every entry is reached through the descriptor; Windows has no calls
// relative to a folder, and reaches them by the name.

// The characters that end a folder in a file name: "/" on POSIX; "\", "/"
// and ":" on Windows.
std::string_view FolderSeparators();

// The system's text for the error of the last call that failed here.
std::string LastErrorText();

// A folder that users other than root and the running user could change.
struct FolderRisk {
  std::string name;            // its absolute name
  std::string owner;           // its owner's user name, or number
  std::string group;           // its group's name, or number
  unsigned mode = 0;           // its permission bits
  bool foreign_owner = false;  // owned by another user; else writable by others
  std::string error;           // not empty: it could not be checked, and why
};

// Opens the folder `prefix` (empty for the current one) and returns a
// descriptor that holds it until closed, or -1 (LastErrorText) with `risk`
// empty. POSIX goes there one folder at a time, and first checks each folder
// it reaches and every folder above it: each must be owned by root or the
// running user, and not be writable by its group or others unless it has
// the sticky bit. The first that is not ends the walk: -1, with `risk`
// naming it. So a link on the way counts only when a trusted user could
// have put it there. Windows checks nothing, since making links needs a
// privilege there, and holds the folder so that it can be neither renamed
// nor removed.
int OpenSafeFolder(const std::string& prefix, std::optional<FolderRisk>& risk);

// The entry `name` itself of the held folder when others may add entries
// to that folder (a sticky one) and another user owns it, such as a link
// to where that user likes; nothing else. Nothing on Windows.
std::optional<FolderRisk> FindEntryRisk(int folder, const std::string& prefix,
                                        const std::string& name);

// What an entry of a held folder is, links followed.
enum class EntryKind { kMissing, kFile, kFolder, kOther, kUnknown };
EntryKind KindOfEntry(int folder, const std::string& prefix, const std::string& name);

// Opens the entry `name` of the held folder for reading, following a link,
// without waiting on a pipe; -1 when it cannot be opened.
int OpenEntryForReading(int folder, const std::string& prefix, const std::string& name);

// Creates the new file `name` in the held folder, exclusively and never
// through a link, readable and writable by its owner alone, and returns its
// descriptor, open for reading and writing; -1 when it cannot be made, with
// `taken` telling whether something had that name. Until it is removed or
// renamed below, it is the run's temporary file, which an end signal removes.
int CreateTemporaryFile(int folder, const std::string& prefix, const std::string& name,
                        bool& taken);

// True when the run's temporary file is still the open `file` under its
// name: no one has put anything else there.
bool TemporaryFileIsStill(int file);

// Removes the run's temporary file; false when it could not be removed.
bool RemoveTemporaryFile();

// What became of the replacement.
enum class Replaced {
  kNot,               // nothing changed: the temporary file is still there
  kYesButNotFlushed,  // `name` is the new file, but its folder's entry may
                      // not have reached the disk
  kYes,               // `name` is the new file, durably
};

// Puts the run's temporary file, closed by now, in the place of the entry
// `name` of its folder in one step.
// POSIX renames it within the held folder and flushes the folder; Windows
// moves it over the name with MoveFileEx, writing through.
Replaced ReplaceWithTemporaryFile(const std::string& name);

// What could not be taken over from the file that is replaced.
enum class TakeOver { kDone, kOwnerRefused, kGroupRefused, kModeRefused };

// Gives the new file `made` the permission bits (without the set-id and
// sticky bits), the group and, for root, the owner of the open file `old`;
// mode 0644 when `old` is -1. On Windows: the access control list of `old`
// and its hidden, system, archive and not-indexed attributes; nothing for a
// new file, which inherits its folder's list.
TakeOver TakeOverAccess(int made, int old);

// Waits until what was written to the open file is on the disk.
bool FlushToDisk(int file);

// Moves the open file's position back to its start.
bool Rewind(int file);

// --- Running a checker -------------------------------------------------------

// What separates the folders of PATH: ":" on POSIX, ";" on Windows.
char PathListSeparator();

// The full name of the program `name` (".exe" added on Windows) in
// `folder`, when there is one that can be run; else the empty text.
std::string ProgramIn(const std::string& folder, const std::string& name);

struct CheckerRun {
  bool started = false;    // false: it could not be started (LastErrorText)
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
// meanwhile kills the group too.
CheckerRun RunChecker(const std::vector<std::string>& words, int file,
                      std::chrono::steady_clock::time_point deadline);

// From now on, an end signal (interrupt, terminate, hang-up, quit; Ctrl+C,
// Ctrl+Break and closing the console on Windows) ends the run at once: the
// checker's group is killed, the temporary file removed, `message` written
// to standard error, and the process exits with `status`. HoldEndSignals
// then holds them for good, since nothing releases them.
void EndAtOnceOnSignals(const char* message, int status);

}  // namespace platform

#endif  // QUENVAR_PLATFORM_PLATFORM_H_
