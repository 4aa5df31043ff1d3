// Writing a text to a file by its name without turning the write against
// the user: a name the program chose itself gives a new file or nothing,
// the files that must be kept are never written, two runs on one name write
// one after the other, and a signal never ends a run with the file half
// written. The bytes follow the rules of textfile/text_file.h.
#ifndef QUENVAR_TEXTFILE_SAFE_OVERWRITE_H_
#define QUENVAR_TEXTFILE_SAFE_OVERWRITE_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "textfile/text_file.h"

namespace textfile {

// What a write must respect beyond the byte rules.
struct WritePolicy {
  // kNewOnly for a name the program chose itself: nothing that is there by
  // then is written over or through.
  platform::Creation creation = platform::Creation::kExisting;
  // Files that must not be written, by whatever name they are reached.
  std::vector<platform::FileIdentity> kept_files;
};

// Makes the text that `generate` hands to its sink the whole content of file
// `name`, writing through `block`, and returns 0. Returns -1, with nothing on
// disk changed, when the file cannot be opened under `policy` or is one of
// its kept files. Returns -1 too when the text is empty up to its first NUL
// (the file is then left empty), or when any part of it did not reach the
// file, the close included. Needs no memory beyond `block`. Signals that ask
// the process to end wait until the file is closed.
int WriteTextFile(const std::string& name, WriteBlock& block,
                  const std::function<void(TextSink&)>& generate, const WritePolicy& policy = {});

// The same through a block of its own, allocated before the file is opened,
// so that running out of memory (std::bad_alloc) leaves no file behind.
int WriteTextFile(const std::string& name, const std::function<void(TextSink&)>& generate,
                  const WritePolicy& policy = {});

// The same for a whole text at once.
int WriteTextFile(const std::string& name, const std::string& text, const WritePolicy& policy = {});

}  // namespace textfile

#endif  // QUENVAR_TEXTFILE_SAFE_OVERWRITE_H_
