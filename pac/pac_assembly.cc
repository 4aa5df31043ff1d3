#include "pac/pac_assembly.h"

#include <algorithm>

#include "platform/platform.h"

namespace pac {
namespace {

constexpr std::string_view kFunctionHeader = "function FindProxyForURL(url, host)\n{";
constexpr std::string_view kReturnOpening = "\n return \"";
constexpr std::string_view kClosing = "\";\n}";
constexpr std::string_view kEntryStart = "PROXY ";
constexpr std::string_view kEntryEnd = "; ";
constexpr std::string_view kKey = "FINDPROXYFORURL";
constexpr std::string_view kLineFeed = "\n";

// A common text that names the function carries its own header.
bool NamesTheFunction(std::string_view common) {
  std::string upper(common);
  platform::UpperCaseInPlace(upper);
  return upper.find(kKey) != std::string::npos;
}

// The bytes that the entries of `list` take, so the document is sized once.
std::size_t EntryBytes(std::string_view list) {
  std::size_t bytes = 0;
  while (!list.empty()) {
    const std::string_view line = CutToken(list, kLineFeed);
    if (!line.empty()) bytes += kEntryStart.size() + line.size() + kEntryEnd.size();
  }
  return bytes;
}

// Appends an entry for each non-empty line of `list`; `bytes` is what they
// take, as EntryBytes counts it. The entries are written in place, since the
// bookkeeping of three appends per line costs more than the copying.
void AppendEntries(std::string_view list, std::size_t bytes, std::string& document) {
  const std::size_t start = document.size();
  document.resize(start + bytes);
  char* out = &document[start];
  while (!list.empty()) {
    const std::string_view line = CutToken(list, kLineFeed);
    if (!line.empty()) out = MakeProxyEntry(line, out);
  }
}

}  // namespace

std::string_view CutToken(std::string_view& rest, std::string_view delimiters) {
  // One delimiter, the usual case, is searched for with a fast single-byte find.
  const std::size_t cut =
      delimiters.size() == 1 ? rest.find(delimiters[0]) : rest.find_first_of(delimiters);
  std::string_view token = rest.substr(0, cut);
  rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  return token;
}

char* MakeProxyEntry(std::string_view line, char* out) {
  out = std::copy(kEntryStart.begin(), kEntryStart.end(), out);
  out = std::copy(line.begin(), line.end(), out);
  return std::copy(kEntryEnd.begin(), kEntryEnd.end(), out);
}

std::string AssemblePacText(std::string_view common, std::string_view list) {
  const bool own_header = NamesTheFunction(common);
  const std::size_t entry_bytes = EntryBytes(list);
  std::string document;
  document.reserve((own_header ? 0 : kFunctionHeader.size()) + common.size() +
                   kReturnOpening.size() + entry_bytes + kClosing.size());
  if (!own_header) document.append(kFunctionHeader);
  document.append(common).append(kReturnOpening);
  AppendEntries(list, entry_bytes, document);
  document.append(kClosing);
  return document;
}

}  // namespace pac
