#include "publish/pac_answer.h"

#include <cstddef>

namespace publish {
namespace {

constexpr char kBlank = ' ';
constexpr unsigned long kHighestPort = 65535;

// By the one-byte forms of the searches, which a list's thousands of
// entries make often: the forms that take a set look each byte up in it.
std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsHostNameByte(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
         c == '.';
}

// A number of 1 to 3 digits from 0 to 255, without a leading 0 before
// another digit (which some clients read as octal).
bool IsIpv4Number(std::string_view text) {
  if (text.empty() || text.size() > 3 || !IsDigits(text)) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  unsigned value = 0;
  for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= 255;
}

// Four numbers between three dots, read in one pass: most proxies of a
// list are addresses.
bool IsIpv4Address(std::string_view text) {
  int numbers = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '.') continue;
    if (++numbers > 4 || !IsIpv4Number(text.substr(start, at - start))) return false;
    start = at + 1;
  }
  return numbers == 4;
}

bool IsHexGroup(std::string_view group) {
  if (group.empty() || group.size() > 4) return false;
  for (const char c : group) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// How many 16-bit groups the ":"-separated run `part` of an IPv6 address
// holds: hex groups of 1 to 4 digits, of which the last may be an IPv4
// address, worth two, when `ipv4_last` allows it. -1 when `part` is no
// such run; 0 when it is empty.
int CountIpv6Groups(std::string_view part, bool ipv4_last) {
  if (part.empty()) return 0;
  int groups = 0;
  for (;;) {
    const std::size_t colon = part.find(':');
    const std::string_view group = part.substr(0, colon);
    if (colon == std::string_view::npos && ipv4_last && group.find('.') != std::string_view::npos) {
      return IsIpv4Address(group) ? groups + 2 : -1;
    }
    if (!IsHexGroup(group)) return -1;
    ++groups;
    if (colon == std::string_view::npos) return groups;
    part.remove_prefix(colon + 1);
  }
}

// Eight groups, or fewer around one "::" that stands for the missing ones.
bool IsIpv6Address(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) return CountIpv6Groups(text, true) == 8;
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  const int before = CountIpv6Groups(text.substr(0, gap), false);
  const int after = CountIpv6Groups(text.substr(gap + 2), true);
  return before >= 0 && after >= 0 && before + after < 8;
}

std::optional<std::string> FindHostNameFault(std::string_view host) {
  if (host.empty()) return "no host";
  for (const char c : host) {
    if (c == ':') return "an IPv6 address without brackets";
    if (!IsHostNameByte(c)) return "a byte no host name holds";
  }
  // Browsers take a name whose last part is a number for an IPv4 address.
  const std::size_t last_dot = host.find_last_of('.');
  const std::string_view last = host.substr(last_dot == std::string_view::npos ? 0 : last_dot + 1);
  const bool ends_in_number =
      IsDigits(last) || (last.size() > 1 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'));
  if (ends_in_number && !IsIpv4Address(host)) {
    return "a host that ends in a number and is no IPv4 address";
  }
  return std::nullopt;
}

std::optional<std::string> FindPortFault(std::string_view port) {
  if (!IsDigits(port)) return "a port that is not a number";
  unsigned long value = 0;
  for (const char c : port) {
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > kHighestPort) return "port out of range";
  }
  return std::nullopt;
}

// HOST[:PORT] after a keyword, the port required unless `port_optional`.
std::optional<std::string> FindProxyFault(std::string_view proxy, bool port_optional) {
  std::string_view host;
  std::string_view rest;
  if (!proxy.empty() && proxy.front() == '[') {
    const std::size_t close = proxy.find(']');
    if (close == std::string_view::npos) return "an IPv6 address without its closing bracket";
    if (!IsIpv6Address(proxy.substr(1, close - 1))) return "no IPv6 address in the brackets";
    host = proxy.substr(0, close + 1);
    rest = proxy.substr(close + 1);
  } else {
    const std::size_t colon = proxy.find(':');
    if (colon != std::string_view::npos && proxy.find(':', colon + 1) != std::string_view::npos) {
      return "an IPv6 address without brackets";
    }
    host = proxy.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : proxy.substr(colon);
    if (const auto fault = FindHostNameFault(host)) return fault;
  }
  if (rest.empty()) {
    if (port_optional) return std::nullopt;
    return "no port";
  }
  if (rest.front() != ':') return "a byte no host name holds";
  return FindPortFault(rest.substr(1));
}

bool IsProxyKeyword(std::string_view word) {
  for (const std::string_view keyword : {"PROXY", "SOCKS4", "SOCKS5"}) {
    if (word == keyword) return true;
  }
  return false;
}

// True when `text` is `lower` with any of its letters in capitals.
bool EqualsInAnyCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// True when `word` is a keyword in any letter case.
bool IsKeywordInAnyCase(std::string_view word) {
  for (const std::string_view keyword :
       {"proxy", "http", "https", "socks", "socks4", "socks5", "direct"}) {
    if (EqualsInAnyCase(word, keyword)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> FindEntryFault(std::string_view entry) {
  if (entry.find('\t') != std::string_view::npos) return "a tab, which WinHTTP keeps in the proxy";
  if (entry == "DIRECT") return std::nullopt;
  const std::size_t blank = entry.find(' ');
  const std::string_view keyword = entry.substr(0, blank);
  if (keyword == "HTTPS") return "an HTTPS proxy, which libproxy passes over";
  if (keyword == "HTTP") return "the keyword HTTP, which Chromium and libproxy pass over";
  if (keyword == "SOCKS") {
    return "the keyword SOCKS, which Node takes for SOCKS5 and the browsers for SOCKS4";
  }
  if (IsKeywordInAnyCase(keyword) && !IsProxyKeyword(keyword)) {
    return keyword == "DIRECT" ? "DIRECT followed by more" : "a keyword not in capitals";
  }
  if (!IsProxyKeyword(keyword)) return "no DIRECT, PROXY, SOCKS4 or SOCKS5 before it";
  if (blank == std::string_view::npos) return "no proxy after " + std::string(keyword);
  return FindProxyFault(TrimBlanks(entry.substr(blank)), keyword == "PROXY");
}

std::optional<AnswerFault> FindAnswerFault(std::string_view answer) {
  bool any = false;
  while (!answer.empty()) {
    const std::size_t end = answer.find(';');
    const std::string_view entry = TrimBlanks(answer.substr(0, end));
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    // Every client passes over an empty entry.
    if (entry.empty()) continue;
    if (const auto why = FindEntryFault(entry)) return AnswerFault{std::string(entry), *why};
    any = true;
  }
  if (!any) return AnswerFault{"", "no entry at all"};
  return std::nullopt;
}

bool IsWellFormedPacAnswer(std::string_view answer) { return !FindAnswerFault(answer); }

}  // namespace publish
