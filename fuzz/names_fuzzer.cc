// Derives names from made-up file names, under a made-up double-byte table
// of lead bytes, and checks them against the rules: the extension is
// replaced in the last component only, the directory part is a prefix that
// ends in a separator, and the second byte of a double-byte character is
// never taken for a separator.
#include <fuzzer/FuzzedDataProvider.h>

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/name_completion.h"
#include "fuzz/fuzz_check.h"
#include "names/file_names.h"

namespace {

using fuzz::Check;

constexpr std::string_view kDirectorySeparators = "\\:/";
constexpr std::string_view kExtensionSeparators = ".\\:/";

// The lead bytes of the current input's code page.
std::bitset<256> lead_bytes;

bool IsLead(unsigned char byte) { return lead_bytes[byte]; }

// Code pages declare lead bytes in ranges within 0x81 to 0xFE; an input may
// declare none, or up to three possibly overlapping ranges.
void MakeLeadTable(FuzzedDataProvider& input) {
  lead_bytes.reset();
  const int ranges = input.ConsumeIntegralInRange(0, 3);
  for (int r = 0; r < ranges; ++r) {
    const int first = input.ConsumeIntegralInRange(0x81, 0xFE);
    const int last = input.ConsumeIntegralInRange(first, 0xFE);
    for (int byte = first; byte <= last; ++byte) lead_bytes.set(byte);
  }
}

// Second byte of a double-byte character: the unbroken run of lead bytes
// directly in front of it has odd length.
bool IsTrailByte(std::string_view name, std::size_t position) {
  std::size_t run = 0;
  while (run < position && IsLead(static_cast<unsigned char>(name[position - run - 1]))) ++run;
  return run % 2 == 1;
}

// The last separator, searched from the end, passing over second bytes.
std::optional<std::size_t> ModelLastSeparator(std::string_view name, std::string_view separators) {
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] != '\0' && separators.find(name[i]) != std::string_view::npos &&
        !IsTrailByte(name, i)) {
      return i;
    }
  }
  return std::nullopt;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void CheckDirectoryPart(std::string_view name) {
  const std::string directory = names::TakeDirectoryPart(name, IsLead);
  Check(name.substr(0, directory.size()) == directory, "the directory part is a prefix");
  if (!directory.empty()) {
    const std::size_t last = directory.size() - 1;
    Check(kDirectorySeparators.find(directory[last]) != std::string_view::npos,
          "a directory part ends in a separator");
    Check(!IsTrailByte(name, last), "a second byte is never taken for a separator");
  }
  const auto model = ModelLastSeparator(name, kDirectorySeparators);
  Check(directory.size() == (model ? *model + 1 : 0), "the directory part ends at the last one");
  Check(names::LastSeparatorPosition(name, kExtensionSeparators, IsLead) ==
            ModelLastSeparator(name, kExtensionSeparators),
        "the last separator is found as the rules say");
}

void CheckReplaceExtension(std::string_view name, std::string_view extension) {
  const std::string result = app::ReplaceExtension(name, extension, IsLead);
  Check(EndsWith(result, extension), "the result ends with the extension");
  const std::string directory = names::TakeDirectoryPart(name, IsLead);
  Check(result.compare(0, directory.size(), directory) == 0, "the directory part is kept");
  Check(names::TakeDirectoryPart(result, IsLead) == directory,
        "the result lies in the same directory");
  // Only what follows the last full stop of the last component goes.
  const auto last = ModelLastSeparator(name, kExtensionSeparators);
  const std::size_t kept = last && name[*last] == '.' ? *last : name.size();
  Check(result == std::string(name.substr(0, kept)) + std::string(extension),
        "the extension replaces exactly the old one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  MakeLeadTable(input);
  const int number = input.ConsumeIntegralInRange(0, 98);
  const std::string extension = number == 0 ? ".pac" : ".pa" + std::to_string(number);
  const std::string name = input.ConsumeRemainingBytesAsString();
  CheckDirectoryPart(name);
  CheckReplaceExtension(name, extension);
  return 0;
}
