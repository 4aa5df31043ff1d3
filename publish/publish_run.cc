#include "publish/publish_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "names/file_names.h"
#include "pac/pac_assembly.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "publish/escaped_bytes.h"
#include "publish/list_diagnosis.h"
#include "publish/pac_check.h"
#include "publish/pac_size.h"
#include "publish/publish_once.h"
#include "publish/watch_loop.h"
#include "publish_os/checker.h"
#include "publish_os/end_signals.h"
#include "publish_os/failure.h"
#include "publish_os/new_file.h"
#include "publish_os/publish_lock.h"
#include "publish_os/run_names.h"
#include "publish_os/walk.h"
#include "textfile/text_file.h"

namespace publish {
namespace {

constexpr char kUsageText[] =
    "Usage: quenvar-publish [--no-check] [--dry-run] LIST PAC [COMMON]\n"
    "       quenvar-publish --watch [--settle=MS] [--no-check] LIST PAC [COMMON]\n"
    "       quenvar-publish --help | --version\n"
    "quenvar-publish converts the proxy list LIST with Quenvar, checks the result\n"
    "unless --no-check is given, and puts it in the place of PAC in one step;\n"
    "COMMON is the common file, else the common.txt beside LIST, and --dry-run\n"
    "does all but that step and shows what pactester answered. --watch publishes\n"
    "again after each change of LIST or COMMON, once they have been quiet for MS\n"
    "milliseconds (200); --lock-wait=SECONDS bounds the wait for another run (60).\n";
constexpr char kVersionLine[] = "quenvar-publish " QUENVAR_VERSION "\n";
constexpr char kNoCheck[] = "--no-check";
constexpr char kDryRun[] = "--dry-run";
constexpr char kWatch[] = "--watch";
constexpr char kSettle[] = "--settle=";
constexpr char kLockWait[] = "--lock-wait=";
// The longest settle time and lock wait an option may set.
constexpr long kMostSettleMilliseconds = 60 * 1000;
constexpr long kMostLockWaitSeconds = 24 * 60 * 60;
// How much of the list's start shows its encoding.
constexpr std::size_t kEncodingProbeBytes = 4096;
constexpr char kCheckSecondsVariable[] = "QUENVAR_PUBLISH_CHECK_SECONDS";
constexpr int kDefaultCheckSeconds = 30;
constexpr int kMostCheckSecondsDigits = 9;
constexpr std::size_t kCompareBlockBytes = 1 << 16;
constexpr int kTemporaryNameAttempts = 100;

// The stop: carries the line, without the program's name, that says why the
// run ends. Where the run ends, it adds that PAC was left as it was, after
// the converter's reader's own words too.
struct EFailed {
  std::string message;
  bool busy = false;         // another run held the lock all the while
  bool pac_changed = false;  // PAC is no longer as it was, though not this run's
};

// Runs `step`, and turns a failure of the system's into a stop that says
// what was being done: `context`, then the system's words.
template <class Step>
auto Doing(const std::string& context, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const publish_os::Failure& failure) {
    throw EFailed{context + ": " + failure.reason};
  }
}

// Where the PAC file is: its folder as a prefix that ends in a separator or
// is empty, and its own name within it.
struct Place {
  std::string prefix;
  std::string name;
};

// `text` as a terminal shows it for what it is, so that a name or an
// answer cannot break a message into lines of its own, or hide a part of
// it.
std::string Escaped(std::string_view text) { return ShownOnTerminal(text); }

}  // namespace

void PrintLine(const std::string& message) {
  const std::string line = "quenvar-publish: " + Escaped(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // A watch goes on for days: its lines must reach the journal as they come.
  std::fflush(stderr);
}

namespace {

// The whole number after `prefix` in `word`, when `word` starts with it
// and the number is at most `most`.
std::optional<long> NumberAfter(const char* word, const char* prefix, long most) {
  const std::size_t length = std::strlen(prefix);
  if (std::strncmp(word, prefix, length) != 0) return std::nullopt;
  const std::string_view digits = word + length;
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const long number = std::atol(word + length);
  if (number > most) return std::nullopt;
  return number;
}

// Takes the option `word` into `request`; false when it is none, or given
// already.
bool TakeOption(const char* word, Request& request, bool& settle_given, bool& wait_given) {
  if (std::strcmp(word, kNoCheck) == 0 && request.check) {
    request.check = false;
    return true;
  }
  if (std::strcmp(word, kDryRun) == 0 && !request.dry_run) {
    request.dry_run = true;
    return true;
  }
  if (std::strcmp(word, kWatch) == 0 && !request.watch) {
    request.watch = true;
    return true;
  }
  if (const auto settle = NumberAfter(word, kSettle, kMostSettleMilliseconds)) {
    if (settle_given) return false;
    settle_given = true;
    request.settle = std::chrono::milliseconds(*settle);
    return true;
  }
  if (const auto wait = NumberAfter(word, kLockWait, kMostLockWaitSeconds)) {
    if (wait_given) return false;
    wait_given = true;
    request.lock_wait = std::chrono::seconds(*wait);
    return true;
  }
  return false;
}

// The words after the program's path: the options, each at most once and
// anywhere before "--", as GNU getopt takes them, and 2 or 3 names. False
// for a word that starts with "-" and is no option ("-" alone is a name),
// an option given twice, or another count of names. A dry run publishes
// nothing to watch for, and a settle time needs a watch.
bool ParseCommandLine(int count, const char* const words[], Request& request) {
  bool settle_given = false;
  bool wait_given = false;
  bool options_ended = false;
  std::vector<const char*> names;
  for (int i = 1; i < count; ++i) {
    const char* word = words[i];
    if (!options_ended && std::strcmp(word, "--") == 0) {
      options_ended = true;
    } else if (!options_ended && word[0] == '-' && word[1] != '\0') {
      if (!TakeOption(word, request, settle_given, wait_given)) return false;
    } else {
      names.push_back(word);
    }
  }
  if (names.size() < 2 || names.size() > 3) return false;
  if (request.watch && request.dry_run) return false;
  if (settle_given && !request.watch) return false;
  request.list = names[0];
  request.pac = names[1];
  if (names.size() == 3) request.common = names[2];
  return true;
}

// The usage or the version line, when the only word after the program's
// path asks for it; else nothing.
const char* HelpOrVersion(int count, const char* const words[]) {
  if (count != 2) return nullptr;
  if (std::strcmp(words[1], "--help") == 0) return kUsageText;
  if (std::strcmp(words[1], "--version") == 0) return kVersionLine;
  return nullptr;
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
  const auto separator = names::LastSeparatorPosition(pac, publish_os::FolderSeparators());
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

// Where a risk was found: on the way to a folder, at PAC, or at an input.
enum class Role { kWay, kPac, kInput };

// Why a user other than root and the one running could change `risk`, and
// so swap what this run reads, creates or renames, and what to do.
std::string RiskMessage(const publish_os::Risk& risk, Role role) {
  using publish_os::Reason;
  switch (risk.reason) {
    case Reason::kUnchecked:
      return "cannot check who may change " + risk.name + ": " + risk.error;
    case Reason::kRelativeName:
      // Only the search for pactester finds this, and it passes it over.
      return risk.name + " is no absolute name";
    case Reason::kManyLinks:
      return risk.name +
             " has other names, made by hard links, in a folder that others can add to: remove "
             "it" +
             (risk.owner == "root" ? std::string(" as root") : ", as root or as " + risk.owner) +
             ", before publishing there";
    case Reason::kForeignEntry:
      if (role == Role::kPac) {
        return risk.name + " belongs to " + risk.owner +
               " in a folder that others can write to: remove it, as root or as " + risk.owner +
               ", before publishing there";
      }
      if (role == Role::kInput) {
        return risk.name + " belongs to " + risk.owner +
               ", who could make this run read what they choose: only files of root's or of the "
               "user who publishes are read";
      }
      [[fallthrough]];
    case Reason::kForeignOwner:
      return risk.name + " belongs to " + risk.owner +
             ", who could turn this run against you: run quenvar-publish as its owner "
             "(runuser -u " +
             risk.owner + " -- quenvar-publish ...)";
    case Reason::kOthersMayWrite:
      break;
  }
  // The folder's group is the likeliest user to publish into it: a web
  // server's group that may write its folder.
  const bool group_writes = (risk.mode & 020) != 0;
  const std::string publisher = group_writes && risk.group != "root" ? risk.group : "USER";
  return risk.name + " can be written by others than its owner " + risk.owner + " (mode " +
         ModeText(risk.mode) +
         "): let only its owner write it, or give it to the user who publishes and run "
         "quenvar-publish as its owner (runuser -u " +
         publisher + " -- quenvar-publish ...)";
}

// Runs `step`, and turns a risk it finds into a stop that says what to do.
template <class Step>
auto Checking(Role role, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const publish_os::RiskFound& found) {
    throw EFailed{RiskMessage(found.risk, role)};
  }
}

// The PAC file that is there now, open for reading; not open when there is
// none yet.
platform::File OpenOldPac(const publish_os::HeldFolder& folder, const Place& place,
                          const std::string& pac) {
  publish_os::OpenedEntry old = Checking(Role::kPac, [&] {
    return Doing("cannot read " + pac, [&] { return publish_os::OpenPac(folder, place.name); });
  });
  switch (old.kind) {
    case publish_os::Kind::kMissing:
      break;
    case publish_os::Kind::kFolder:
      throw EFailed{pac + " is a folder"};
    case publish_os::Kind::kOther:
      throw EFailed{pac + " is not a regular file"};
    case publish_os::Kind::kFile:
      break;
  }
  return std::move(old.file);
}

// The converter's reader's words for an input it cannot open.
EFailed CannotOpen(const std::string& name) { return EFailed{textfile::CannotOpenMessage(name)}; }

// The input `name`, open for reading under the inputs' rule; not open when
// `optional` and it is missing or a folder, as the converter then reads none.
platform::File OpenInput(const std::string& name, bool optional) {
  publish_os::OpenedEntry input;
  try {
    input = Checking(Role::kInput, [&] { return publish_os::OpenInput(name); });
  } catch (const publish_os::Failure&) {
    // The converter, too, takes a common file it cannot reach for none.
    if (optional) return platform::File();
    throw CannotOpen(name);
  }
  switch (input.kind) {
    case publish_os::Kind::kMissing:
    case publish_os::Kind::kFolder:
      if (optional) return platform::File();
      throw CannotOpen(name);
    case publish_os::Kind::kOther:
      throw EFailed{name + " is not a regular file: only regular files are read as inputs"};
    case publish_os::Kind::kFile:
      break;
  }
  return std::move(input.file);
}

// The text of the open input `input`, named `name`, by the converter's own
// reader, with the identity of the file it read.
std::string ReadInput(const platform::File& input, const std::string& name,
                      std::optional<platform::FileIdentity>& identity) {
  identity = platform::IdentityOf(input.get());
  std::string text;
  if (textfile::ReadOpenTextFile(input.get(), name, text) != 0) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    throw EFailed{text};
  }
  return text;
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

// Fails when the open list `list`, named `name`, starts with a byte order
// mark or is in UTF-16, which the converter would copy into the proxies'
// names. Reads its first bytes and leaves it at its start.
void RefuseListEncoding(const platform::File& list, const std::string& name) {
  std::unique_ptr<char[]> start(new char[kEncodingProbeBytes]);
  std::size_t got = 0;
  if (!ReadFull(list.get(), start.get(), kEncodingProbeBytes, got) ||
      !platform::Rewind(list.get())) {
    throw EFailed{textfile::CannotReadMessage(name)};
  }
  if (const auto fault = FindListEncodingFault(name, std::string_view(start.get(), got))) {
    throw EFailed{*fault};
  }
}

// Fails when PAC is the input `name`, by whatever name it was reached.
void RefuseInput(const std::optional<platform::FileIdentity>& pac_identity,
                 const std::optional<platform::FileIdentity>& input, const std::string& name,
                 const std::string& pac) {
  if (pac_identity && input && *pac_identity == *input) {
    throw EFailed{pac + " is an input of the run (" + name + ")"};
  }
}

// True when the open file `old` holds the bytes of the new file `made`,
// which is read from its start; `old` is read from where it stands, which
// is its start.
bool SameBytes(const platform::File& old, publish_os::NewFile& made) {
  const auto old_size = platform::DiskFileSize(old.get());
  const auto made_size = platform::DiskFileSize(made.descriptor());
  if (!old_size || !made_size || *old_size != *made_size) return false;
  try {
    made.Rewind();
  } catch (const publish_os::Failure&) {
    return false;
  }
  std::unique_ptr<char[]> old_block(new char[kCompareBlockBytes]);
  std::unique_ptr<char[]> made_block(new char[kCompareBlockBytes]);
  for (;;) {
    std::size_t old_got = 0;
    std::size_t made_got = 0;
    if (!ReadFull(old.get(), old_block.get(), kCompareBlockBytes, old_got) ||
        !ReadFull(made.descriptor(), made_block.get(), kCompareBlockBytes, made_got) ||
        old_got != made_got || std::memcmp(old_block.get(), made_block.get(), old_got) != 0) {
      return false;
    }
    if (old_got == 0) return true;
  }
}

// Makes the run's new file beside PAC, hidden by its leading dot, under a
// name that no one can guess.
std::unique_ptr<publish_os::NewFile> CreateNewFile(const publish_os::HeldFolder& folder,
                                                   const Place& place) {
  for (int attempt = 0;; ++attempt) {
    const std::string name = publish_os::RandomTemporaryName(place.name);
    try {
      return std::make_unique<publish_os::NewFile>(folder, name, place.name, place.prefix + name);
    } catch (const publish_os::Failure& failure) {
      const bool taken = failure.kind == publish_os::Failure::Kind::kNameTaken;
      if (!taken || attempt + 1 >= kTemporaryNameAttempts) {
        throw EFailed{"cannot make a temporary file in " + FolderShown(place) + ": " +
                      failure.reason};
      }
    }
  }
}

// Gives the new file what it takes over from `old`, the one it replaces.
void TakeOverAccess(publish_os::NewFile& made, const platform::File& old, const std::string& pac) {
  try {
    made.TakeOverAccess(old);
  } catch (const publish_os::Failure& failure) {
    if (failure.kind == publish_os::Failure::Kind::kOwner) {
      throw EFailed{"cannot give " + made.shown() + " the owner and group of " + pac + ": " +
                    failure.reason};
    }
    if (failure.kind == publish_os::Failure::Kind::kGroup) {
      throw EFailed{"cannot give " + made.shown() + " the group of " + pac + ": " + failure.reason};
    }
    throw EFailed{"cannot set the mode of " + made.shown() + ": " + failure.reason};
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
// it does, each under the inputs' rule; fails when PAC, open as `old`, is
// one of them.
Inputs ReadInputs(const Request& request, const platform::File& old) {
  std::optional<platform::FileIdentity> pac_identity;
  if (old.is_open()) pac_identity = platform::IdentityOf(old.get());
  const bool beside = request.common.empty();
  const std::string common_name = beside ? names::CommonFileBeside(request.list) : request.common;
  Inputs inputs;
  std::optional<platform::FileIdentity> common_identity;
  const platform::File common = OpenInput(common_name, beside);
  if (common.is_open()) inputs.common = ReadInput(common, common_name, common_identity);
  std::optional<platform::FileIdentity> list_identity;
  const platform::File list = OpenInput(request.list, false);
  if (request.check) RefuseListEncoding(list, request.list);
  inputs.list = ReadInput(list, request.list, list_identity);
  RefuseInput(pac_identity, list_identity, request.list, request.pac);
  RefuseInput(pac_identity, common_identity, common_name, request.pac);
  return inputs;
}

// Fails when the new file is larger than every client loads.
void RefuseTooLarge(const publish_os::NewFile& made) {
  const std::optional<std::uint64_t> size = platform::DiskFileSize(made.descriptor());
  if (!size) throw EFailed{"cannot tell the size of " + made.shown()};
  if (const auto fault = FindPacSizeFault(*size)) throw EFailed{*fault};
}

// Shows a dry run's answers on standard output, one address a line.
void ShowAnswers(const std::vector<CheckedAnswer>& answers) {
  std::string shown;
  for (const CheckedAnswer& each : answers) {
    shown += each.url + " -> " + Escaped(CutQuote(each.answer)) + "\n";
  }
  if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size() ||
      std::fflush(stdout) != 0) {
    throw EFailed{"cannot write the answers to standard output"};
  }
}

// Evaluates the new file with the pactester `checker`, running
// `meanwhile` while it reads the file. A refused entry that a line of the
// list gave is refused naming that line.
void AskPactester(const Request& request, const Inputs& inputs, const publish_os::Program& checker,
                  int seconds, const publish_os::NewFile& made,
                  const std::function<void()>& meanwhile) {
  std::vector<CheckedAnswer> answers;
  const std::optional<PacFault> fault = FindPacFault(checker, made, seconds, answers, meanwhile);
  if (request.dry_run) ShowAnswers(answers);
  if (!fault) return;
  if (fault->refused) {
    if (const auto line = FindListLineGiving(inputs.list, fault->refused->entry)) {
      throw EFailed{DescribeRefusedAnswer(fault->checked) + ": " +
                    DescribeLineFault(request.list, *line)};
    }
  }
  throw EFailed{fault->message};
}

// "pactester not found (where it comes from)", and when some were passed
// over, that they were.
std::string NotFoundNote(std::size_t passed_over) {
  std::string note =
      "pactester not found (" + std::string(publish_os::WhereThePactesterComesFrom()) + ")";
  if (passed_over == 1) note += " but the one passed over";
  if (passed_over > 1) note += " but the " + std::to_string(passed_over) + " passed over";
  return note;
}

// Unless --no-check: refuses a new file over the size every client loads,
// what pactester, when it is there, finds wrong, and a line of the list
// whose entry some client reads otherwise; says so when there is no
// pactester, and notes each one passed over.
void CheckNewFile(const Request& request, const Inputs& inputs, int seconds,
                  const publish_os::NewFile& made) {
  if (!request.check) return;
  RefuseTooLarge(made);
  const PactesterSearch search = FindPactester();
  for (const std::string& note : search.passed_over) PrintLine(note);
  // The lines are checked while pactester reads the file, which takes it
  // longer; what pactester finds wrong is said first all the same.
  std::optional<LineFault> line_fault;
  const auto check_lines = [&] { line_fault = FindListLineFault(inputs.list); };
  if (search.program) {
    AskPactester(request, inputs, *search.program, seconds, made, check_lines);
  } else {
    check_lines();
  }
  if (line_fault) throw EFailed{DescribeLineFault(request.list, *line_fault)};
  if (!search.program) {
    PrintLine(NotFoundNote(search.passed_over.size()) + ": " + request.pac +
              (request.dry_run ? " would be" : " is") + " published unchecked");
  }
}

// Writes the document into the new file through `block`.
void WriteDocument(const publish_os::NewFile& made, textfile::WriteBlock& block,
                   const Inputs& inputs) {
  const auto generate = [&](textfile::TextSink& sink) {
    pac::GeneratePacText(inputs.common, inputs.list, sink);
  };
  std::string failure;
  if (textfile::WriteOpenTextFile(made.descriptor(), block, generate, &failure) != 0) {
    throw EFailed{"cannot write " + made.shown() + ": " + failure};
  }
}

// Makes the new file whole on disk, with what it takes over from `old`,
// and sure that its name leads to it alone.
void MakeReady(publish_os::NewFile& made, const platform::File& old, const std::string& pac) {
  TakeOverAccess(made, old, pac);
  Doing("cannot flush " + made.shown() + " to disk", [&] { made.Flush(); });
  switch (made.Check()) {
    case publish_os::NewFile::Standing::kAlone:
      break;
    case publish_os::NewFile::Standing::kReplaced:
      throw EFailed{made.shown() + " was replaced by something else meanwhile"};
    case publish_os::NewFile::Standing::kLinked:
      throw EFailed{made.shown() + " was given another name meanwhile"};
  }
}

// Puts the new file, made ready, in PAC's place. Both files are closed by
// then.
void PutInPlace(publish_os::NewFile& made, platform::File& old, const std::string& pac) {
  old.Close();
  Doing("cannot close " + made.shown(), [&] { made.EndWriting(); });
  std::optional<publish_os::Failure> unflushed;
  try {
    unflushed = made.Replace();
  } catch (const publish_os::Failure& failure) {
    if (failure.kind == publish_os::Failure::Kind::kReplaced) {
      throw EFailed{made.shown() + " was replaced by something else meanwhile, which now stands " +
                        "in the place of " + pac + ": it is not this run's document",
                    false, true};
    }
    throw EFailed{"cannot rename " + made.shown() + " to " + pac + ": " + failure.reason};
  }
  if (unflushed) {
    PrintLine(pac +
              " is published, but its folder could not be flushed to disk: " + unflushed->reason);
  }
}

// Walks to PAC's folder and holds it.
publish_os::HeldFolder HoldPacFolder(const Place& place) {
  return Checking(Role::kWay, [&] {
    return Doing("cannot open the folder " + FolderShown(place),
                 [&] { return publish_os::WalkToFolder(place.prefix); });
  });
}

// Holds the lock for PAC in its folder, waiting at most the request's
// bound for another run's.
publish_os::PublishLock LockPac(const publish_os::HeldFolder& folder, const Place& place,
                                const Request& request) {
  try {
    return Checking(Role::kPac,
                    [&] { return publish_os::PublishLock(folder, place.name, request.lock_wait); });
  } catch (const publish_os::Failure& failure) {
    if (failure.kind == publish_os::Failure::Kind::kBusy) {
      throw EFailed{"another run has held the lock of " + request.pac + " for " +
                        std::to_string(request.lock_wait.count()) + " s",
                    true};
    }
    throw EFailed{"cannot make a temporary file in " + FolderShown(place) + ": " + failure.reason};
  }
}

// Publishes the request; the number of the list's entries.
std::size_t Publish(const Request& request) {
  const std::string& pac = request.pac;
  const int seconds = request.check ? CheckSeconds() : 0;
  const Place place = PlaceOf(pac);

  const publish_os::HeldFolder folder = HoldPacFolder(place);
  // One run at a time for this PAC, from the reads to the rename: a run
  // that waited reads the inputs as they are once it may go on.
  const publish_os::PublishLock lock = LockPac(folder, place, request);
  publish_os::RemoveLeftTemporaryFiles(folder, place.name);
  platform::File old = OpenOldPac(folder, place, pac);
  // The write's room comes first: the reads may reserve all the rest.
  textfile::WriteBlock block;
  const Inputs inputs = ReadInputs(request, old);
  const std::size_t proxies = CountListEntries(inputs.list);
  if (proxies == 0) throw EFailed{DescribeEmptyList(request.list)};

  const std::unique_ptr<publish_os::NewFile> made = CreateNewFile(folder, place);
  WriteDocument(*made, block, inputs);
  CheckNewFile(request, inputs, seconds, *made);
  // An unchanged document keeps its file, and with it its time, so that web
  // servers go on answering conditional requests with "not modified".
  if (old.is_open() && SameBytes(old, *made)) return proxies;
  MakeReady(*made, old, pac);
  // A dry run ends here, and its temporary file goes with it.
  if (request.dry_run) return proxies;
  PutInPlace(*made, old, pac);
  return proxies;
}

}  // namespace

std::string CommonFileOf(const Request& request) {
  return request.common.empty() ? names::CommonFileBeside(request.list) : request.common;
}

Outcome PublishAndReport(const Request& request) {
  Outcome outcome;
  try {
    outcome.proxies = Publish(request);
    outcome.published = true;
    return outcome;
  } catch (const EFailed& failure) {
    outcome.failure =
        failure.pac_changed ? failure.message : failure.message + LeftAsItWas(request.pac);
    outcome.busy = failure.busy;
  } catch (const std::bad_alloc&) {
    outcome.failure = "out of memory" + LeftAsItWas(request.pac);
  } catch (const std::exception& error) {
    // Caught, so that the temporary file and the lock go as on every other
    // failure (a random source that fails, for one).
    outcome.failure = std::string("internal error: ") + error.what() + LeftAsItWas(request.pac);
  }
  PrintLine(outcome.failure);
  return outcome;
}

int RunPublish(int count, const char* const words[]) {
  // A closed pipe behind standard error or a file-size limit must make a
  // write fail, not end the run with its temporary file left behind.
  publish_os::OpenMissingStandardStreams();
  platform::IgnoreWriteSignals();
  if (const char* answer = HelpOrVersion(count, words)) {
    return std::fputs(answer, stdout) >= 0 && std::fflush(stdout) == 0 ? kPublished : kFailed;
  }
  Request request;
  if (!ParseCommandLine(count, words, request)) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  if (request.watch) return WatchAndPublish(request);
  StoppedMessage() =
      "quenvar-publish: " + Escaped("stopped by a signal" + LeftAsItWas(request.pac)) + "\n";
  publish_os::EndAtOnceOnSignals(StoppedMessage().c_str(), kFailed);
  return PublishAndReport(request).published ? kPublished : kFailed;
}

}  // namespace publish
