// The run's new file beside PAC, from its exclusive creation to the rename
// that puts it in PAC's place, and what a killed run left of one.
#ifndef QUENVAR_PUBLISH_OS_NEW_FILE_H_
#define QUENVAR_PUBLISH_OS_NEW_FILE_H_

#include <optional>
#include <string>

#include "platform/file.h"
#include "publish_os/failure.h"
#include "publish_os/walk.h"

namespace publish_os {

// Removes what a run that was killed left beside PAC: entries named the
// stem and ten letters or digits that are regular files of the running
// user's (on Windows: of the owner this process gives its files), of one
// name alone, last changed over an hour ago. Only under the lock.
void RemoveLeftTemporaryFiles(const HeldFolder& folder, const std::string& pac_name);

// The run's new file beside PAC, from its exclusive creation to the rename
// that puts it in PAC's place: made never through a link, readable and
// writable by its owner alone until it takes over PAC's access. Unless it
// has taken PAC's place, it is removed when it goes, and by an end signal;
// so is PAC's name when someone made it another name of this file meanwhile.
// Every call that fails throws Failure.
class NewFile {
 public:
  // Makes it as `name` in `folder`, beside PAC's `pac_name`, and names it
  // `shown` in messages. Fails with Kind::kNameTaken when something has
  // that name already, and leaves it as it is then.
  NewFile(const HeldFolder& folder, const std::string& name, const std::string& pac_name,
          std::string shown);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // The open file, for writing it and reading it back.
  int descriptor() const { return file_.get(); }
  // Its name as the user gave PAC's folder, for messages.
  const std::string& shown() const { return shown_; }
  // The folder it is in, its name there, and PAC's name there.
  const HeldFolder& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  const std::string& pac_name() const { return pac_name_; }

  // Gives it what it takes over from `old`, the open PAC file or none: on
  // POSIX its permission bits (without the set-id and sticky bits), its
  // group and, for root, its owner, or mode 0644 when there is none; on
  // Windows its access control list and its hidden, system, archive and
  // not-indexed attributes. A user other than root who replaces another
  // user's file in a folder of their own that only they may write keeps
  // the new file their own, with the old group only when they are in it;
  // without it, the group's bits are those the old group and others had.
  // Fails with the kind of the step that failed: kOwner, kGroup or kMode.
  void TakeOverAccess(const platform::File& old);

  // Waits until what was written to it is on the disk.
  void Flush();

  // Moves its position back to its start.
  void Rewind();

  // Whether its name still leads to the open file, and to it alone.
  enum class Standing { kAlone, kReplaced, kLinked };
  Standing Check() const;

  // Ends the writing: POSIX closes it, and fails when the close reports an
  // error; Windows keeps it open until it is moved, so that no one can
  // move or remove it meanwhile.
  void EndWriting();

  // Puts it in the place of PAC in one step, holding the end signals for
  // good from the start; fails when nothing changed. Afterwards a name of
  // its own that is left (when PAC's name had become another name of it)
  // is removed. Fails with Kind::kReplaced when what the rename moved was
  // not this file, but what someone put under its name meanwhile: that is
  // PAC then. Returns why, when the folder could not be flushed to disk
  // after the rename: PAC is in place then, but may not be after a crash.
  std::optional<Failure> Replace();

 private:
  const HeldFolder& folder_;
  std::string name_;
  std::string pac_name_;
  std::string shown_;
  platform::File file_;
  bool placed_ = false;
};

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_NEW_FILE_H_
