#include "publish/list_diagnosis.h"

#include "pac/pac_assembly.h"
#include "publish/escaped_bytes.h"
#include "publish/pac_answer.h"

namespace publish {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Where to save the list as plain bytes, for both encoding messages.
constexpr char kSavePlainly[] =
    "save it as ANSI or as UTF-8 without a byte order mark (in Notepad: File, Save As,"
    " Encoding \"ANSI\" or \"UTF-8\", not \"UTF-8 with BOM\" or \"UTF-16\"; in PowerShell 5:"
    " Set-Content -Encoding ASCII) and publish again";

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// True when every byte at an even (`first` 0) or odd (`first` 1) offset is
// NUL, in a text of two bytes or more.
bool NulsAt(std::string_view bytes, std::size_t first) {
  if (bytes.size() < 2) return false;
  for (std::size_t i = first; i < bytes.size(); i += 2) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> FindListEncodingFault(std::string_view list, std::string_view bytes) {
  if (StartsWith(bytes, kUtf8Mark)) {
    return std::string(list) +
           " starts with the UTF-8 byte order mark (EF BB BF), which would become part of the"
           " first proxy's name: " +
           kSavePlainly;
  }
  std::string sign;
  if (StartsWith(bytes, "\xFF\xFE")) sign = " (it starts with FF FE)";
  if (StartsWith(bytes, "\xFE\xFF")) sign = " (it starts with FE FF)";
  if (sign.empty() && (NulsAt(bytes, 0) || NulsAt(bytes, 1))) sign = " (every other byte is NUL)";
  if (sign.empty()) return std::nullopt;
  return std::string(list) + " is in UTF-16" + sign +
         ", which no proxy list can be: " + kSavePlainly;
}

namespace {

// The first non-empty line of `text` whose entry the check refuses and
// whose refused entry `wanted` takes; nothing when there is none.
template <class Wanted>
std::optional<LineFault> FindRefusedLine(std::string_view text, Wanted wanted) {
  std::size_t number = 0;
  std::string entry;
  const auto append = [&entry](std::string_view piece) { entry += piece; };
  for (std::string_view rest = text; !rest.empty();) {
    ++number;
    const std::string_view line = pac::CutToken(rest, "\n");
    if (line.empty()) continue;
    // The line's entry as the converter makes it.
    entry.clear();
    pac::MakeProxyEntry(line, append);
    const std::optional<AnswerFault> fault = FindAnswerFault(entry);
    if (fault && wanted(*fault)) return LineFault{number, EscapedLineText(line), fault->why};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LineFault> FindListLineFault(std::string_view text) {
  return FindRefusedLine(text, [](const AnswerFault&) { return true; });
}

std::optional<LineFault> FindListLineGiving(std::string_view text, std::string_view entry) {
  return FindRefusedLine(text, [entry](const AnswerFault& fault) { return fault.entry == entry; });
}

std::string EscapedLineText(std::string_view line) {
  return WithBytesAsCodes(CutQuote(line), [](unsigned char byte) {
    return byte < 0x20 || byte >= 0x7F || byte == '\\';
  });
}

std::string DescribeLineFault(std::string_view list, const LineFault& fault) {
  return std::string(list) + ", line " + std::to_string(fault.number) + " (\"" + fault.text +
         "\"): " + fault.why;
}

std::size_t CountListEntries(std::string_view text) {
  std::size_t entries = 0;
  while (!text.empty()) {
    if (!pac::CutToken(text, "\n").empty()) ++entries;
  }
  return entries;
}

std::string DescribeEmptyList(std::string_view list) {
  return std::string(list) + " has no proxy in it: a PAC file without one would send every " +
         "client DIRECT";
}

}  // namespace publish
