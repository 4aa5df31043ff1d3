#include "publish/pac_answer.h"

#include <cstddef>

#include "pac/pac_assembly.h"
#include "publish/punycode.h"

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

// True when some part of `answer` between its ";"s holds more than spaces.
bool HasEntry(std::string_view answer) {
  return answer.find_first_not_of("; ") != std::string_view::npos;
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

// What the browsers read as a number in a host's last part: digits
// (decimal, or octal after a 0), or 0x or 0X and hex digits, maybe none.
bool IsNumberPart(std::string_view part) {
  if (IsDigits(part)) return true;
  if (part.size() < 2 || part[0] != '0' || (part[1] != 'x' && part[1] != 'X')) return false;
  for (const char c : part.substr(2)) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// True when the browsers take `host` for an IPv4 address: its last part,
// after one dot at its end is taken off, is a number.
bool EndsInNumber(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::size_t last_dot = host.find_last_of('.');
  return IsNumberPart(host.substr(last_dot == std::string_view::npos ? 0 : last_dot + 1));
}

// A code point that IDNA allows in no label of any version: a control, a
// noncharacter.
bool IsNeverInLabel(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
         (code_point >= 0xFDD0 && code_point <= 0xFDEF) || (code_point & 0xFFFE) == 0xFFFE;
}

// True when `encoded`, an xn-- label without its prefix, is Punycode of a
// label that IDNA allows, as far as these rules see: one that holds a code
// point above 127 (else it is written as itself), has no "-" at either end
// and no code point that no label holds.
bool IsInternationalLabel(std::string_view encoded) {
  const std::optional<std::u32string> label = DecodePunycode(encoded);
  if (!label || label->empty() || label->front() == U'-' || label->back() == U'-') return false;
  bool beyond_ascii = false;
  for (const char32_t code_point : *label) {
    if (IsNeverInLabel(code_point)) return false;
    beyond_ascii = beyond_ascii || code_point > 0x7F;
  }
  return beyond_ascii;
}

// True when every label of `host` that starts with xn--, in any case, is
// an international one.
bool HasOnlyInternationalXnLabels(std::string_view host) {
  while (!host.empty()) {
    const std::string_view label = pac::CutToken(host, ".");
    if (EqualsInAnyCase(label.substr(0, 4), "xn--") && !IsInternationalLabel(label.substr(4))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> FindHostNameFault(std::string_view host) {
  if (host.empty()) return "no host";
  for (const char c : host) {
    if (c == ':') return "an IPv6 address without brackets";
    if (!IsHostNameByte(c)) return "a byte no host name holds";
  }
  // Firefox and Node refuse such a label, which the other clients take.
  if (!HasOnlyInternationalXnLabels(host)) {
    return "an xn-- label that is no international name IDNA allows";
  }
  // The browsers read such a host as an address in their own way, which
  // clients that resolve it as a name do not; only a plain one reads alike.
  if (EndsInNumber(host) && !IsIpv4Address(host)) {
    if (host.back() == '.' && IsIpv4Address(host.substr(0, host.size() - 1))) {
      return "an IPv4 address with a dot at its end";
    }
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

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme `proxy` starts with, as in "http://", with its "://"; empty
// when there is none. A scheme's name is a letter, then letters, digits,
// "+", "-" and ".".
std::string_view SchemeAtStart(std::string_view proxy) {
  const std::size_t end = proxy.find("://");
  if (end == std::string_view::npos || end == 0 || !IsLetter(proxy[0])) return {};
  for (const char c : proxy.substr(0, end)) {
    if (!IsLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return proxy.substr(0, end + 3);
}

// HOST[:PORT] after a keyword, the port required unless `port_optional`.
std::optional<std::string> FindProxyFault(std::string_view proxy, bool port_optional) {
  // As a proxy setting's URL gives it: Chromium drops such an entry and
  // Firefox takes the scheme off. Named as such, not by the ":" it holds.
  const std::string_view scheme = SchemeAtStart(proxy);
  if (!scheme.empty()) return "the scheme " + std::string(scheme) + " before the host";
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
  // libproxy splits the entry at each space, and makes a proxy of no host
  // of the empty word between two.
  if (entry.substr(blank + 1, 1) == std::string_view(&kBlank, 1)) {
    return "more than one space after " + std::string(keyword) +
           ", which libproxy reads as a proxy of no host";
  }
  return FindProxyFault(entry.substr(blank + 1), keyword == "PROXY");
}

std::optional<AnswerFault> FindAnswerFault(std::string_view answer) {
  if (!HasEntry(answer)) return AnswerFault{"", "no entry at all"};
  while (!answer.empty()) {
    const std::size_t end = answer.find(';');
    const std::string_view part = answer.substr(0, end);
    const std::string_view entry = TrimBlanks(part);
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    // Every client passes over an empty entry, and spaces after the last
    // ";"; libproxy drops the whole answer for spaces before another.
    if (entry.empty()) {
      if (!part.empty() && end != std::string_view::npos) {
        return AnswerFault{"", "an entry of spaces only, which makes libproxy drop the answer"};
      }
      continue;
    }
    if (const auto why = FindEntryFault(entry)) return AnswerFault{std::string(entry), *why};
  }
  return std::nullopt;
}

bool NamesPortZero(std::string_view answer) {
  while (!answer.empty()) {
    const std::string_view entry = TrimBlanks(pac::CutToken(answer, ";"));
    const std::size_t blank = entry.find(' ');
    if (blank == std::string_view::npos) continue;
    // The port comes after the ":" that follows the host, an IPv6
    // address's brackets and all.
    const std::string_view proxy = entry.substr(blank + 1);
    if (proxy.empty()) continue;
    const std::size_t colon = proxy.find(':', proxy.front() == '[' ? proxy.find(']') : 0);
    if (colon == std::string_view::npos) continue;
    const std::string_view port = proxy.substr(colon + 1);
    if (!port.empty() && port.find_first_not_of('0') == std::string_view::npos) return true;
  }
  return false;
}

bool IsWellFormedPacAnswer(std::string_view answer) { return !FindAnswerFault(answer); }

}  // namespace publish
