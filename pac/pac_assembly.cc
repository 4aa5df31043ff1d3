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

// The bytes that the entries of `list` take, exactly: room reckoned as if no
// line were empty would be nine times the size of a list of blank lines.
std::size_t EntryBytes(std::string_view list) {
  std::size_t bytes = 0;
  while (!list.empty()) {
    const std::string_view line = CutToken(list, kLineFeed);
    if (!line.empty()) bytes += kEntryStart.size() + line.size() + kEntryEnd.size();
  }
  return bytes;
}

// Copies `bytes` to `out` and returns the end of the copy. std::copy, since
// memcpy from the null data of an empty view (no header) is undefined.
char* Put(std::string_view bytes, char* out) { return std::copy(bytes.begin(), bytes.end(), out); }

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
  out = Put(kEntryStart, out);
  out = Put(line, out);
  return Put(kEntryEnd, out);
}

std::string AssemblePacText(std::string_view common, std::string_view list) {
  const std::string_view header = NamesTheFunction(common) ? std::string_view() : kFunctionHeader;
  // Sized once and filled in place: appending piece by piece costs several
  // times more on a long list.
  const std::size_t room =
      header.size() + common.size() + kReturnOpening.size() + EntryBytes(list) + kClosing.size();
  std::string document;
  document.reserve(room);
  platform::AdviseBulkFill(document.data(), document.capacity());
  document.resize(room);
  char* out = Put(header, document.data());
  out = Put(common, out);
  out = Put(kReturnOpening, out);
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::string_view line = CutToken(rest, kLineFeed);
    if (!line.empty()) out = MakeProxyEntry(line, out);
  }
  Put(kClosing, out);
  return document;
}

}  // namespace pac
