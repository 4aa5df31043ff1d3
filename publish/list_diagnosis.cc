#include "publish/list_diagnosis.h"

#include "pac/pac_assembly.h"
#include "publish/escaped_bytes.h"
#include "publish/pac_answer.h"

namespace publish {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// How to save the list as plain bytes, for both encoding messages, with
// `linux_command` for a Linux shell.
std::string SavePlainly(const std::string& linux_command) {
  return "save it as ANSI or as UTF-8 without a byte order mark (in Notepad: File, Save As,"
         " Encoding \"ANSI\" or \"UTF-8\", not \"UTF-8 with BOM\" or \"UTF-16\"; in PowerShell 5:"
         " Set-Content -Encoding ASCII; on Linux: " +
         linux_command + ") and publish again";
}

// `name` as one word of a POSIX shell: as it is when it holds only bytes
// the shell takes literally, else in single quotes.
std::string ShellWord(std::string_view name) {
  constexpr std::string_view kLiteral =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./-+,:@%=";
  if (!name.empty() && name.find_first_not_of(kLiteral) == std::string_view::npos) {
    return std::string(name);
  }
  std::string word = "'";
  for (const char c : name) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// iconv from `encoding` into the place of the list named `list`.
std::string IconvCommand(std::string_view encoding, std::string_view list) {
  const std::string from = ShellWord(list);
  const std::string to = ShellWord(std::string(list) + ".new");
  return "iconv -f " + std::string(encoding) + " -t UTF-8 -o " + to + " " + from + " && mv " + to +
         " " + from;
}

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
           SavePlainly("sed -i '1s/^\\xEF\\xBB\\xBF//' " + ShellWord(list));
  }
  // iconv reads a mark; without one, which bytes are NUL tells the order.
  std::string sign;
  std::string_view encoding = "UTF-16";
  if (StartsWith(bytes, "\xFF\xFE")) sign = " (it starts with FF FE)";
  if (StartsWith(bytes, "\xFE\xFF")) sign = " (it starts with FE FF)";
  if (sign.empty() && NulsAt(bytes, 1)) encoding = "UTF-16LE";
  if (sign.empty() && NulsAt(bytes, 0)) encoding = "UTF-16BE";
  if (sign.empty() && encoding != "UTF-16") sign = " (every other byte is NUL)";
  if (sign.empty()) return std::nullopt;
  return std::string(list) + " is in UTF-16" + sign +
         ", which no proxy list can be: " + SavePlainly(IconvCommand(encoding, list));
}

namespace {

// The words for a keyword alone on a line.
constexpr char kKeywordAlone[] =
    "a keyword alone, which clients take for a proxy's host name: each line is a proxy's "
    "HOST[:PORT], and keywords go in a common file, such as examples/common-direct-last.txt, "
    "which adds DIRECT after the list's proxies";

// True when `text` is `upper` with any of its letters in small letters.
bool EqualsInAnyCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != upper[i]) return false;
  }
  return true;
}

// True when `line`, the spaces around it taken off, is a keyword of an
// answer in any letter case.
bool IsKeywordLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::string_view word = line.substr(first, line.find_last_not_of(' ') - first + 1);
  for (const std::string_view keyword :
       {"DIRECT", "PROXY", "SOCKS", "SOCKS4", "SOCKS5", "HTTP", "HTTPS"}) {
    if (EqualsInAnyCase(word, keyword)) return true;
  }
  return false;
}

// The entry the converter makes of `line`.
std::string EntryOf(std::string_view line) {
  std::string entry;
  const auto append = [&entry](std::string_view piece) { entry += piece; };
  pac::MakeProxyEntry(line, append);
  return entry;
}

// Why the non-empty list line `line` cannot be published: what it is in
// the list's terms (a keyword, a space at an end), else what FindAnswerFault
// finds in its entry, else port 0; nothing when it can.
std::optional<std::string> FindLineFault(std::string_view line) {
  if (IsKeywordLine(line)) return kKeywordAlone;
  if (line.front() == ' ') return "a space at the start of the line";
  if (line.back() == ' ') return "a space at the end of the line";
  const std::string entry = EntryOf(line);
  if (const std::optional<AnswerFault> fault = FindAnswerFault(entry)) return fault->why;
  if (NamesPortZero(entry)) return "port 0, which no client can connect to";
  return std::nullopt;
}

// The first non-empty line of `text` that `refused` takes, as a LineFault
// with FindLineFault's words; nothing when there is none.
template <class Refused>
std::optional<LineFault> FindRefusedLine(std::string_view text, Refused refused) {
  std::size_t number = 0;
  for (std::string_view rest = text; !rest.empty();) {
    ++number;
    const std::string_view line = pac::CutToken(rest, "\n");
    if (line.empty() || !refused(line)) continue;
    if (const auto why = FindLineFault(line)) return LineFault{number, EscapedLineText(line), *why};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LineFault> FindListLineFault(std::string_view text) {
  return FindRefusedLine(text, [](std::string_view) { return true; });
}

std::optional<LineFault> FindListLineGiving(std::string_view text, std::string_view entry) {
  return FindRefusedLine(text, [entry](std::string_view line) {
    const std::optional<AnswerFault> fault = FindAnswerFault(EntryOf(line));
    return fault && fault->entry == entry;
  });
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
