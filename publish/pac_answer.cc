#include "publish/pac_answer.h"

#include <cstddef>

namespace publish {
namespace {

std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsLetterCaseFree(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != upper[i]) return false;
  }
  return true;
}

bool IsProxyKeyword(std::string_view word) {
  for (const std::string_view keyword : {"PROXY", "HTTP", "HTTPS", "SOCKS", "SOCKS4", "SOCKS5"}) {
    if (IsLetterCaseFree(word, keyword)) return true;
  }
  return false;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// host:port, the host in brackets or without spaces, ";" and ":".
bool IsHostAndPort(std::string_view text) {
  std::size_t host_end;
  if (!text.empty() && text.front() == '[') {
    host_end = text.find(']');
    if (host_end == std::string_view::npos || host_end == 1) return false;
    if (text.substr(1, host_end - 1).find_first_of(" ;[") != std::string_view::npos) return false;
    ++host_end;
  } else {
    host_end = text.find_first_of(" ;:");
    if (host_end == 0 || host_end == std::string_view::npos) return false;
  }
  return host_end < text.size() && text[host_end] == ':' && IsDigits(text.substr(host_end + 1));
}

// One entry, without the spaces around it.
bool IsEntry(std::string_view entry) {
  if (IsLetterCaseFree(entry, "DIRECT")) return true;
  const std::size_t space = entry.find(' ');
  if (space == std::string_view::npos || !IsProxyKeyword(entry.substr(0, space))) return false;
  return IsHostAndPort(TrimSpaces(entry.substr(space)));
}

}  // namespace

bool IsWellFormedPacAnswer(std::string_view answer) {
  if (TrimSpaces(answer).empty()) return false;
  for (;;) {
    const std::size_t end = answer.find(';');
    if (!IsEntry(TrimSpaces(answer.substr(0, end)))) return false;
    if (end == std::string_view::npos) return true;
    answer.remove_prefix(end + 1);
    // A final ";" may be followed by spaces alone.
    if (TrimSpaces(answer).empty()) return true;
  }
}

}  // namespace publish
