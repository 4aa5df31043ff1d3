// File helpers for tests: a scratch folder removed afterwards, and whole-file
// byte access without any conversion.
#ifndef QUENVAR_TESTSUPPORT_TEST_FILES_H_
#define QUENVAR_TESTSUPPORT_TEST_FILES_H_

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The full name of `relative` inside the folder, as a string.
  std::string File(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Writes exactly these bytes; fails the calling test when it cannot.
void WriteBytes(const std::string& name, const std::string& bytes);

// The exact bytes of a file, or nothing when it cannot be read.
std::optional<std::string> ReadBytes(const std::string& name);

// Every entry below `root`, by its name relative to `root`, with its bytes
// ("<folder>" for a folder, "<unreadable>" for a file that cannot be read).
std::map<std::string, std::string> SnapshotFolder(const std::filesystem::path& root);

// The lines of a code block in the Markdown text `document`, whose code is
// indented by four spaces: from the lines `first` (one or more, given
// without the indent) to the next line that is `last`, without the indent,
// each ending in `line_end`. The empty text when there is none.
std::string CodeBlockLines(const std::string& document, const std::string& first,
                           const std::string& last, const std::string& line_end = "\n");

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_TEST_FILES_H_
