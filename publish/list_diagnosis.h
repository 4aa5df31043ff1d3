// Why a proxy list cannot be published as it is, in words that name the
// place: a byte order mark or UTF-16 at its start, or a line that is no
// proxy as the list means it: one whose entry not every PAC client reads
// alike, a keyword, a space at either end, port 0. Pure: no input or output.
#ifndef QUENVAR_PUBLISH_LIST_DIAGNOSIS_H_
#define QUENVAR_PUBLISH_LIST_DIAGNOSIS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace publish {

// A list line the check refuses.
struct LineFault {
  std::size_t number;  // 1 for the first line
  std::string text;    // the line as EscapedLineText gives it
  std::string why;     // the line's words, or FindAnswerFault's for its entry
};

// The message for a list, named `list`, whose bytes start with the UTF-8
// byte order mark or are UTF-16 (they start with FF FE or FE FF, or every
// other byte is NUL); nothing for any other list. Both say how to save the
// list without them.
std::optional<std::string> FindListEncodingFault(std::string_view list, std::string_view bytes);

// The first non-empty line of the list's text (as the converter reads it:
// lines end in line feeds, CRs are gone) that the check refuses, and why;
// nothing when it takes every line. Refused are, in this order: a keyword
// (DIRECT, PROXY, SOCKS, SOCKS4, SOCKS5, HTTP, HTTPS in any case) alone
// between spaces, a line that starts or ends in a space, one whose entry,
// "PROXY " and the line and "; ", FindAnswerFault refuses, and one that
// names port 0.
std::optional<LineFault> FindListLineFault(std::string_view text);

// The first non-empty line of the list's text whose entry the check
// refuses for `entry`, the refused entry as FindAnswerFault gives it: the
// line that gave that entry of an answer, with FindListLineFault's words
// for it. Nothing when no line did.
std::optional<LineFault> FindListLineGiving(std::string_view text, std::string_view entry);

// How many entries the converter makes of the list's text: its non-empty
// lines.
std::size_t CountListEntries(std::string_view text);

// "LIST has no proxy in it: ...", for a list of no entry, whose PAC file
// would send every client DIRECT.
std::string DescribeEmptyList(std::string_view list);

// `line`, cut as CutQuote cuts it, with each control byte, non-ASCII byte
// and backslash written as \xHH, so that it shows as it is on any console:
// stricter than ShownOnTerminal, since a proxy's name is ASCII and a byte
// that only looks like a space is the fault to see.
std::string EscapedLineText(std::string_view line);

// "LIST, line N ("TEXT"): WHY", for the refusal.
std::string DescribeLineFault(std::string_view list, const LineFault& fault);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_LIST_DIAGNOSIS_H_
