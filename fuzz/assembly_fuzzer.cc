// Builds PAC documents from made-up common and list texts and checks their
// shape: the header exactly when the common text does not name the function,
// then the common text, then one entry per non-empty list line in order, then
// the closing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "pac/pac_assembly.h"

namespace {

using fuzz::Check;

constexpr std::string_view kHeader = "function FindProxyForURL(url, host)\n{";
constexpr std::string_view kReturnOpening = "\n return \"";
constexpr std::string_view kClosing = "\";\n}";

// Whether the text holds FindProxyForURL in any letter case.
bool NamesTheFunction(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("FINDPROXYFORURL") != std::string::npos;
}

// "PROXY line; " for each non-empty line, lines being split at every LF.
std::string ExpectedEntries(std::string_view list) {
  std::string entries;
  std::string line;
  for (const char byte : list) {
    if (byte != '\n') {
      line += byte;
      continue;
    }
    if (!line.empty()) entries += "PROXY " + line + "; ";
    line.clear();
  }
  if (!line.empty()) entries += "PROXY " + line + "; ";
  return entries;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string common = input.ConsumeRandomLengthString();
  const std::string list = input.ConsumeRemainingBytesAsString();
  const std::string document = pac::AssemblePacText(common, list);
  std::string_view rest = document;

  Check(rest.size() >= kClosing.size() && rest.substr(rest.size() - kClosing.size()) == kClosing,
        "the document ends with the closing");
  rest.remove_suffix(kClosing.size());

  const bool own_header = NamesTheFunction(common);
  const std::string head = own_header ? common : std::string(kHeader) + common;
  Check(StartsWith(rest, head), "the header is there exactly when the key is absent");
  rest.remove_prefix(head.size());

  Check(StartsWith(rest, kReturnOpening), "the return opening follows the common text");
  rest.remove_prefix(kReturnOpening.size());

  Check(rest == ExpectedEntries(list), "one entry per non-empty line, in order");
  return 0;
}
