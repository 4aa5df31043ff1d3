// The run's new file beside PAC, from its exclusive creation to the rename
// that puts it in PAC's place, and what a killed run left of one.
#ifndef QUENVAR_PUBLISH_OS_NEW_FILE_H_
#define QUENVAR_PUBLISH_OS_NEW_FILE_H_

#include <string>

#include "publish_os/failure.h"
#include "publish_os/walk.h"

namespace publish_os {

// Removes what a run that was killed left beside PAC: entries named the
// stem and ten letters or digits that are regular files of the running
// user's (on Windows: of the owner this process gives its files), of one
// name alone, last changed over an hour ago. Only under the lock.
void RemoveLeftTemporaryFiles(const HeldFolder& folder, const std::string& pac_name);

// The run's new file beside PAC: made exclusively and never through a link,
// readable and writable by its owner alone, until it takes PAC's place.
// Unless it has, it is removed when it goes, and by an end signal; so is
// PAC's name when someone made it another name of this file meanwhile.
class NewFile {
 public:
  // Makes it as `name` in `folder`, beside PAC's `pac_name`; throws
  // Failure, with `taken` true when something had that name.
  NewFile(const HeldFolder& folder, const std::string& name, const std::string& pac_name,
          bool& taken);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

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

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_NEW_FILE_H_
