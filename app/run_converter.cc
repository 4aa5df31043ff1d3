#include "app/run_converter.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/help_and_version.h"
#include "app/name_completion.h"
#include "app/usage_screen.h"
#include "pac/pac_assembly.h"
#include "platform/platform.h"
#include "textfile/safe_overwrite.h"
#include "textfile/text_file.h"

namespace app {
namespace {

constexpr char kInternalError[] = "\nInternal program error!\n";
constexpr int kMaxWords = 4;
constexpr int kCopyFailedCount = 5;

// Fills the slots from at most four words; returns the count the run goes on
// with, which is kCopyFailedCount when the copy itself failed.
int CopyWords(int count, const char* const words[], ArgumentSlots& slots) {
  try {
    if (count <= kMaxWords) {
      for (int i = 0; i < count; ++i) slots[i] = words[i];
    }
    return count;
  } catch (...) {
    return kCopyFailedCount;
  }
}

// The identities of the files on disk behind standard output and standard
// error (descriptors 1 and 2 on every system); a terminal, a pipe or a
// device behind them gives none.
std::vector<platform::FileIdentity> ConsoleFiles() {
  std::vector<platform::FileIdentity> files;
  for (const int stream : {1, 2}) {
    if (!platform::DiskFileSize(stream)) continue;
    if (const auto identity = platform::IdentityOf(stream)) files.push_back(*identity);
  }
  return files;
}

// Reads a whole file, or prints the reader's message and stops. The file's
// identity joins `kept_files`, so that the PAC file is never written over it.
std::string ReadOrStop(const std::string& name, std::vector<platform::FileIdentity>& kept_files) {
  std::string text;
  std::optional<platform::FileIdentity> identity;
  if (textfile::ReadTextFile(name, text, &identity) != 0) {
    PrintText(text);
    throw ENotValid();
  }
  if (identity) kept_files.push_back(*identity);
  return text;
}

void Convert(int count, ArgumentSlots& slots) {
  if (count < 2 || count > kMaxWords) {
    PrintUsageScreen();
    throw ENotValid();
  }
  if (count == 2 && AnswerHelpOrVersion(slots[1])) return;
  const bool pac_name_derived = CompleteNames(count, slots);
  textfile::WritePolicy policy;
  // A name the program chose itself must still be free when it is created;
  // a typed one is written as typed, over an existing file and through links.
  if (pac_name_derived) policy.creation = platform::Creation::kNewOnly;
  // The console's own files take its messages; a document written there
  // would be mixed with them.
  policy.kept_files = ConsoleFiles();
  // The write block is taken before the reads: the room a read reserves for
  // its file's size may be far more than its text needs, and must not be
  // room the write cannot do without.
  textfile::WriteBlock block;
  // The common file is read first, and nothing is written before both reads.
  const std::string common =
      slots[3].empty() ? std::string() : ReadOrStop(slots[3], policy.kept_files);
  const std::string list = ReadOrStop(slots[1], policy.kept_files);
  // The document is generated straight into the file, with no memory taken
  // once the file is open: running out of it cannot leave a PAC file cut.
  const auto generate = [&](textfile::TextSink& sink) { pac::GeneratePacText(common, list, sink); };
  if (textfile::WriteTextFile(slots[2], block, generate, policy) != 0) {
    PrintText("Can't write to file " + slots[2]);
    throw ENotValid();
  }
  PrintLineEnd();
  PrintLine("OK");
}

}  // namespace

int RunConverter(int count, const char* const words[]) {
  try {
    ArgumentSlots slots;
    const int working_count = CopyWords(count, words, slots);
    try {
      Convert(working_count, slots);
    } catch (const ENotValid&) {
      // The message has been printed already.
    }
  } catch (...) {
    PrintText(kInternalError);
  }
  return 0;
}

void EndOnInternalError() {
  // Whatever the run printed comes first; stdio needs no memory to print
  // this, falling back to unbuffered output when it has none.
  std::fflush(stdout);
  PrintText(kInternalError);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace app
