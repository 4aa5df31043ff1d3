#include "publish/publish_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "app/name_completion.h"
#include "pac/pac_assembly.h"
#include "platform/platform.h"
#include "publish/pac_check.h"
#include "textfile/open_file.h"
#include "textfile/text_file.h"

namespace publish {
namespace {

constexpr char kUsageText[] =
    "Usage: quenvar-publish [--no-check] LIST PAC [COMMON]\n"
    "Converts LIST with Quenvar and replaces PAC with the result in one step.\n";
constexpr char kNoCheck[] = "--no-check";
constexpr char kCheckSecondsVariable[] = "QUENVAR_PUBLISH_CHECK_SECONDS";
constexpr int kDefaultCheckSeconds = 30;
constexpr int kMostCheckSecondsDigits = 9;
constexpr std::size_t kCompareBlockBytes = 1 << 16;
constexpr int kTemporaryNameAttempts = 100;
constexpr std::size_t kTemporaryNameLetters = 10;

// The stop: carries the line, without the program's name, that says why the
// run ends.
struct EFailed {
  std::string message;
};

// What the command line asks for.
struct Request {
  bool check = true;
  std::string list;
  std::string pac;
  std::string common;  // empty: the common.txt beside the list, if any
};

// Where the PAC file is: its folder as a prefix that ends in a separator or
// is empty, and its own name within it.
struct Place {
  std::string prefix;
  std::string name;
};

// The run's temporary file: closed and removed when it goes, unless it took
// PAC's place by then.
class TemporaryFile : public textfile::OpenFile {
 public:
  explicit TemporaryFile(int file) : OpenFile(file) {}
  ~TemporaryFile() {
    Close();
    platform::RemoveTemporaryFile();
  }
};

void PrintLine(const std::string& message) {
  const std::string line = "quenvar-publish: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The words after the program's path; false when they are not 2 or 3 names,
// with --no-check before them or not.
bool ParseCommandLine(int count, const char* const words[], Request& request) {
  int first = 1;
  if (count > first && std::strcmp(words[first], kNoCheck) == 0) {
    request.check = false;
    ++first;
  }
  const int names = count - first;
  if (names < 2 || names > 3) return false;
  request.list = words[first];
  request.pac = words[first + 1];
  if (names == 3) request.common = words[first + 2];
  return true;
}

// The check's bound from the environment: a whole number of seconds above 0.
int CheckSeconds() {
  const char* value = std::getenv(kCheckSecondsVariable);
  if (value == nullptr || *value == '\0') return kDefaultCheckSeconds;
  const std::string_view text = value;
  const bool digits = text.size() <= kMostCheckSecondsDigits &&
                      text.find_first_not_of("0123456789") == std::string_view::npos;
  const int seconds = digits ? std::atoi(value) : 0;
  if (seconds <= 0) {
    throw EFailed{std::string(kCheckSecondsVariable) +
                  " is not a number of seconds above 0: " + value};
  }
  return seconds;
}

Place PlaceOf(const std::string& pac) {
  const auto separator = app::LastSeparatorPosition(pac, platform::FolderSeparators());
  Place place;
  place.prefix = separator ? pac.substr(0, *separator + 1) : std::string();
  place.name = pac.substr(place.prefix.size());
  if (place.name.empty()) throw EFailed{"not a file name: " + pac};
  return place;
}

// The folder of `place` as the user typed it, for messages.
std::string FolderShown(const Place& place) {
  if (place.prefix.empty()) return ".";
  if (place.prefix.size() == 1) return place.prefix;
  return place.prefix.substr(0, place.prefix.size() - 1);
}

std::string LeftAsItWas(const std::string& pac) { return "; " + pac + " was left as it was"; }

std::string ModeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// Fails when a user other than root and the one running could change a
// folder on the way to PAC, and so swap what this run creates or renames.
void RefuseRiskyFolder(const std::optional<platform::FolderRisk>& risk, const std::string& pac) {
  if (!risk) return;
  if (!risk->error.empty()) {
    throw EFailed{"cannot check who may change " + risk->name + ": " + risk->error +
                  LeftAsItWas(pac)};
  }
  if (risk->foreign_owner) {
    throw EFailed{risk->name + " belongs to " + risk->owner +
                  ", who could turn this run against you: run quenvar-publish as its owner "
                  "(runuser -u " +
                  risk->owner + " -- quenvar-publish ...)" + LeftAsItWas(pac)};
  }
  // The folder's group is the likeliest user to publish into it: a web
  // server's group that may write its folder.
  const bool group_writes = (risk->mode & 020) != 0;
  const std::string publisher = group_writes && risk->group != "root" ? risk->group : "USER";
  throw EFailed{risk->name + " can be written by others than its owner " + risk->owner + " (mode " +
                ModeText(risk->mode) +
                "): let only its owner write it, or give it to the user who publishes and run "
                "quenvar-publish as its owner (runuser -u " +
                publisher + " -- quenvar-publish ...)" + LeftAsItWas(pac)};
}

// The PAC file that is there now, open for reading; not open when there is
// none yet.
std::unique_ptr<textfile::OpenFile> OpenOldPac(int folder, const Place& place,
                                               const std::string& pac) {
  // In a sticky folder that others may add to, what stands under PAC's name
  // must be root's or this user's: another user's link may lead anywhere,
  // and the new file would take over another user's ownership.
  if (const auto risk = platform::FindEntryRisk(folder, place.prefix, place.name)) {
    if (!risk->error.empty()) {
      throw EFailed{"cannot check who owns " + pac + ": " + risk->error + LeftAsItWas(pac)};
    }
    throw EFailed{pac + " belongs to " + risk->owner +
                  " in a folder that others can write to: remove it, as root or as " + risk->owner +
                  ", before publishing there" + LeftAsItWas(pac)};
  }
  switch (platform::KindOfEntry(folder, place.prefix, place.name)) {
    case platform::EntryKind::kMissing:
      return std::make_unique<textfile::OpenFile>(-1);
    case platform::EntryKind::kFolder:
      throw EFailed{pac + " is a folder"};
    case platform::EntryKind::kOther:
      throw EFailed{pac + " is not a regular file"};
    case platform::EntryKind::kFile:
    case platform::EntryKind::kUnknown:
      break;
  }
  auto old = std::make_unique<textfile::OpenFile>(
      platform::OpenEntryForReading(folder, place.prefix, place.name));
  if (!old->is_open()) {
    throw EFailed{"cannot read " + pac + ": " + platform::LastErrorText() + LeftAsItWas(pac)};
  }
  // What was opened counts, not what the name led to a moment before.
  if (!platform::DiskFileSize(old->get())) throw EFailed{pac + " is not a regular file"};
  return old;
}

// The text of an input, by the converter's own reader.
std::string ReadInput(const std::string& name, std::optional<platform::FileIdentity>& identity) {
  std::string text;
  if (textfile::ReadTextFile(name, text, &identity) != 0) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    throw EFailed{text};
  }
  return text;
}

// Fails when PAC is the input `name`, by whatever name it was reached.
void RefuseInput(const std::optional<platform::FileIdentity>& pac_identity,
                 const std::optional<platform::FileIdentity>& input, const std::string& name,
                 const std::string& pac) {
  if (pac_identity && input && *pac_identity == *input) {
    throw EFailed{pac + " is an input of the run (" + name + "); it was left as it was"};
  }
}

// Reads `size` bytes, or fewer at the end of the file; false on an error.
bool ReadFull(int file, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    std::size_t step = 0;
    if (!platform::ReadSome(file, data + got, size - got, step)) return false;
    if (step == 0) break;
    got += step;
  }
  return true;
}

// True when the open files hold the same bytes. `made` is read from its
// start, `old` from where it stands, which is its start.
bool SameBytes(int old, int made) {
  const auto old_size = platform::DiskFileSize(old);
  const auto made_size = platform::DiskFileSize(made);
  if (!old_size || !made_size || *old_size != *made_size || !platform::Rewind(made)) return false;
  std::unique_ptr<char[]> old_block(new char[kCompareBlockBytes]);
  std::unique_ptr<char[]> made_block(new char[kCompareBlockBytes]);
  for (;;) {
    std::size_t old_got = 0;
    std::size_t made_got = 0;
    if (!ReadFull(old, old_block.get(), kCompareBlockBytes, old_got) ||
        !ReadFull(made, made_block.get(), kCompareBlockBytes, made_got) || old_got != made_got ||
        std::memcmp(old_block.get(), made_block.get(), old_got) != 0) {
      return false;
    }
    if (old_got == 0) return true;
  }
}

std::string RandomLetters(std::size_t count) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string letters;
  for (std::size_t i = 0; i < count; ++i) letters += kLetters[pick(source)];
  return letters;
}

// Makes the run's temporary file beside PAC, hidden by its leading dot,
// under a name that no one can guess; its descriptor with the name in
// `made`, or -1.
int CreateTemporaryFile(int folder, const Place& place, std::string& made) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    made = "." + place.name + "." + RandomLetters(kTemporaryNameLetters);
    bool taken = false;
    const int file = platform::CreateTemporaryFile(folder, place.prefix, made, taken);
    if (file >= 0 || !taken) return file;
  }
  return -1;
}

// Evaluates the new file when pactester is there; says so when it is not.
void CheckNewFile(const Request& request, int seconds, int made, const std::string& made_path) {
  if (!request.check) return;
  const std::string checker = FindPactester();
  if (checker.empty()) {
    PrintLine("pactester not found (Debian package libpacparser1): " + request.pac +
              " is published unchecked");
    return;
  }
  if (const auto fault = FindPacFault(checker, made, made_path, seconds)) {
    throw EFailed{*fault + LeftAsItWas(request.pac)};
  }
}

// Gives the new file what it takes over from the one it replaces.
void TakeOverAccess(int made, int old, const std::string& made_path, const std::string& pac) {
  switch (platform::TakeOverAccess(made, old)) {
    case platform::TakeOver::kDone:
      return;
    case platform::TakeOver::kOwnerRefused:
      throw EFailed{"cannot give " + made_path + " the owner and group of " + pac + ": " +
                    platform::LastErrorText() + LeftAsItWas(pac)};
    case platform::TakeOver::kGroupRefused:
      throw EFailed{"cannot give " + made_path + " the group of " + pac + ": " +
                    platform::LastErrorText() + LeftAsItWas(pac)};
    case platform::TakeOver::kModeRefused:
      throw EFailed{"cannot set the mode of " + made_path + ": " + platform::LastErrorText() +
                    LeftAsItWas(pac)};
  }
}

// The message an end signal prints; it must outlive the run.
std::string& StoppedMessage() {
  static std::string message;
  return message;
}

// The texts the document is made of.
struct Inputs {
  std::string common;
  std::string list;
};

// Reads the common file, as the converter finds it, and then the list, as
// it does; fails when PAC, open as `old`, is one of them.
Inputs ReadInputs(const Request& request, const textfile::OpenFile& old) {
  std::optional<platform::FileIdentity> pac_identity;
  if (old.is_open()) pac_identity = platform::IdentityOf(old.get());
  const std::string common_name =
      request.common.empty() ? app::FindDefaultCommonFile(request.list) : request.common;
  Inputs inputs;
  std::optional<platform::FileIdentity> common_identity;
  if (!common_name.empty()) inputs.common = ReadInput(common_name, common_identity);
  std::optional<platform::FileIdentity> list_identity;
  inputs.list = ReadInput(request.list, list_identity);
  RefuseInput(pac_identity, list_identity, request.list, request.pac);
  RefuseInput(pac_identity, common_identity, common_name, request.pac);
  return inputs;
}

// Writes the document into the new temporary file through `block`.
void WriteDocument(const TemporaryFile& temporary, textfile::WriteBlock& block,
                   const Inputs& inputs, const std::string& made_path, const std::string& pac) {
  const auto generate = [&](textfile::TextSink& sink) {
    pac::GeneratePacText(inputs.common, inputs.list, sink);
  };
  if (textfile::WriteOpenTextFile(temporary.get(), block, generate) != 0) {
    throw EFailed{"cannot write " + made_path + ": " + platform::LastErrorText() +
                  LeftAsItWas(pac)};
  }
}

// Makes the new file whole on disk, with what it takes over from `old`, and
// puts it in PAC's place. Both files are closed by then.
void PutInPlace(TemporaryFile& temporary, textfile::OpenFile& old, const Place& place,
                const std::string& made_path, const std::string& pac) {
  TakeOverAccess(temporary.get(), old.get(), made_path, pac);
  if (!platform::FlushToDisk(temporary.get())) {
    throw EFailed{"cannot flush " + made_path + " to disk: " + platform::LastErrorText() +
                  LeftAsItWas(pac)};
  }
  if (!platform::TemporaryFileIsStill(temporary.get())) {
    throw EFailed{made_path + " was replaced by something else meanwhile" + LeftAsItWas(pac)};
  }
  old.Close();
  if (!temporary.Close()) {
    throw EFailed{"cannot close " + made_path + ": " + platform::LastErrorText() +
                  LeftAsItWas(pac)};
  }
  // From here on the exit status must tell what became of PAC, so no signal
  // may end the run any more.
  platform::HoldEndSignals();
  switch (platform::ReplaceWithTemporaryFile(place.name)) {
    case platform::Replaced::kNot:
      throw EFailed{"cannot rename " + made_path + " to " + pac + ": " + platform::LastErrorText() +
                    LeftAsItWas(pac)};
    case platform::Replaced::kYesButNotFlushed:
      PrintLine(pac + " is published, but its folder could not be flushed to disk: " +
                platform::LastErrorText());
      return;
    case platform::Replaced::kYes:
      return;
  }
}

void Publish(const Request& request) {
  const std::string& pac = request.pac;
  const int seconds = request.check ? CheckSeconds() : 0;
  const Place place = PlaceOf(pac);
  StoppedMessage() = "quenvar-publish: stopped by a signal" + LeftAsItWas(pac) + "\n";
  platform::EndAtOnceOnSignals(StoppedMessage().c_str(), kFailed);

  std::optional<platform::FolderRisk> risk;
  textfile::OpenFile folder(platform::OpenSafeFolder(place.prefix, risk));
  RefuseRiskyFolder(risk, pac);
  if (!folder.is_open()) {
    throw EFailed{"cannot open the folder " + FolderShown(place) + ": " +
                  platform::LastErrorText() + LeftAsItWas(pac)};
  }
  const std::unique_ptr<textfile::OpenFile> old = OpenOldPac(folder.get(), place, pac);
  // The write's room comes first: the reads may reserve all the rest.
  textfile::WriteBlock block;
  const Inputs inputs = ReadInputs(request, *old);

  std::string made;
  TemporaryFile temporary(CreateTemporaryFile(folder.get(), place, made));
  if (!temporary.is_open()) {
    throw EFailed{"cannot make a temporary file in " + FolderShown(place) + ": " +
                  platform::LastErrorText() + LeftAsItWas(pac)};
  }
  const std::string made_path = place.prefix + made;
  WriteDocument(temporary, block, inputs, made_path, pac);
  CheckNewFile(request, seconds, temporary.get(), made_path);
  // An unchanged document keeps its file, and with it its time, so that web
  // servers go on answering conditional requests with "not modified".
  if (old->is_open() && SameBytes(old->get(), temporary.get())) return;
  PutInPlace(temporary, *old, place, made_path, pac);
}

}  // namespace

int RunPublish(int count, const char* const words[]) {
  // A closed pipe behind standard error or a file-size limit must make a
  // write fail, not end the run with its temporary file left behind.
  platform::OpenMissingStandardStreams();
  platform::IgnoreWriteSignals();
  Request request;
  if (!ParseCommandLine(count, words, request)) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  try {
    Publish(request);
    return kPublished;
  } catch (const EFailed& failure) {
    PrintLine(failure.message);
  } catch (const std::bad_alloc&) {
    PrintLine("out of memory" + LeftAsItWas(request.pac));
  }
  return kFailed;
}

}  // namespace publish
