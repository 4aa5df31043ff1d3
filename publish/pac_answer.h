// What a PAC file's FindProxyForURL may answer: the answers that every
// family of PAC clients the client table test drives (pactester, Chromium,
// Firefox, Node's PAC agent, libproxy, WinHTTP) reads as the same proxies in
// the same order. doc/CLIENTS.md has the measured table.
#ifndef QUENVAR_PUBLISH_PAC_ANSWER_H_
#define QUENVAR_PUBLISH_PAC_ANSWER_H_

#include <optional>
#include <string>
#include <string_view>

namespace publish {

// An entry of an answer that some client reads otherwise, and why.
struct AnswerFault {
  std::string entry;  // the entry as the answer gives it, the spaces around it taken off
  std::string why;    // a few words: "port out of range", "a byte no host name holds"
};

// Why `entry`, one non-empty ";"-separated part of an answer with the spaces
// around it taken off, is not read alike by every client; nothing when it
// is. Read alike are DIRECT, and PROXY, SOCKS4 or SOCKS5, in capitals, then
// one space and a proxy: a host name of letters, digits, "-", "_" and ".",
// or an IPv6 address in brackets, then ":" and a port from 0 to 65535. A
// host name whose last part, one dot at its end taken off, is a number
// (decimal, octal or 0x hex) must be an IPv4 address: four numbers 0 to 255
// without a leading 0, and no dot at its end. Each label of it that starts
// with xn-- must decode (DecodePunycode) to an international label: a code
// point above 127, no "-" at either end, no control or noncharacter. A PROXY
// entry may leave out its port, which every client takes as 80. No entry
// holds a tab.
std::optional<std::string> FindEntryFault(std::string_view entry);

// The first entry of `answer` that is not read alike, and why; nothing when
// every entry is and there is at least one. Entries are separated by ";";
// empty ones, which every client passes over, are passed over, and so are
// spaces after the last ";", but an entry of spaces before another ";" is
// refused, as the entry "".
std::optional<AnswerFault> FindAnswerFault(std::string_view answer);

// True when an entry of `answer`, one that FindAnswerFault takes, names
// port 0, which every client reads alike and none can connect to.
bool NamesPortZero(std::string_view answer);

// True when FindAnswerFault finds nothing.
bool IsWellFormedPacAnswer(std::string_view answer);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PAC_ANSWER_H_
