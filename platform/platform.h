// The few things that differ between operating systems. Exactly one
// implementation file is compiled in: platform_posix.cc or platform_windows.cc.
//
// One kind of handle serves both directions: a file descriptor, which takes
// no memory to open. Opening gives a descriptor or -1; a query gives its
// answer or nothing; an action gives false when it failed.
#ifndef QUENVAR_PLATFORM_PLATFORM_H_
#define QUENVAR_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// Moves the open file's position back to its start.
bool Rewind(int file);

// --- Errors ----------------------------------------------------------------

// The system's code for why the call that has just failed failed: errno on
// POSIX, GetLastError() on Windows. Taken before any other call.
int LastErrorCode();

// The system's own words for the error `code`, without a line end.
std::string ErrorWords(int code);

// --- Memory ----------------------------------------------------------------

// Tells the system that the `size` bytes at `data`, allocated but not yet
// used, are about to be filled in one go, so it may back them with large
// pages. Only a hint: nothing else changes, and it may do nothing at all.
void AdviseBulkFill(char* data, std::size_t size);

// --- Signals ---------------------------------------------------------------

// Makes writes to a closed pipe and past a file-size limit fail as writes,
// instead of ending the process. Called once at start.
void IgnoreWriteSignals();

// Holds back the signals that ask the process to end (interrupt, terminate,
// hang-up, quit; Ctrl+C and Ctrl+Break on Windows) until ReleaseEndSignals,
// so that a file being written is never left cut short by them. One that
// came meanwhile ends the process on its release.
void HoldEndSignals();
void ReleaseEndSignals();

}  // namespace platform

#endif  // QUENVAR_PLATFORM_PLATFORM_H_
