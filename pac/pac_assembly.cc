#include "pac/pac_assembly.h"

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

}  // namespace

std::string_view CutToken(std::string_view& rest, std::string_view delimiters) {
  // One delimiter, the usual case, is searched for with a fast single-byte find.
  const std::size_t cut =
      delimiters.size() == 1 ? rest.find(delimiters[0]) : rest.find_first_of(delimiters);
  std::string_view token = rest.substr(0, cut);
  rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  return token;
}

void MakeProxyEntry(std::string_view line, std::string& document) {
  document.append(kEntryStart).append(line).append(kEntryEnd);
}

std::string AssemblePacText(std::string_view common, std::string_view list) {
  const bool own_header = NamesTheFunction(common);
  std::string document;
  document.reserve((own_header ? 0 : kFunctionHeader.size()) + common.size() +
                   kReturnOpening.size() + EntryBytes(list) + kClosing.size());
  if (!own_header) document.append(kFunctionHeader);
  document.append(common).append(kReturnOpening);
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::string_view line = CutToken(rest, kLineFeed);
    if (!line.empty()) MakeProxyEntry(line, document);
  }
  document.append(kClosing);
  return document;
}

}  // namespace pac
