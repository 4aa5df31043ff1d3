// The table of candidate PAC answers and common-file constructs that the
// client table test hands to every family of PAC clients, with what each
// family was measured to make of it. doc/CLIENTS.md shows the same table.
//
// A reading is what one family would try, in order, up to its first DIRECT
// (nothing after a DIRECT is reached while going direct works): the entries
// as "KEYWORD HOST:PORT" or "DIRECT", joined by "; ", with PROXY for a plain
// HTTP proxy. "(nothing)" means no entry at all, and "(fails)" at the end
// that the request failed there without trying the rest. pactester does not
// read the answer; its reading is "=" when it returns the answer unchanged.
#ifndef QUENVAR_CLIENTTESTS_ANSWER_TABLE_H_
#define QUENVAR_CLIENTTESTS_ANSWER_TABLE_H_

#include <string>
#include <vector>

namespace clienttests {

enum class Family { kPactester, kChromium, kFirefox, kNode, kLibproxy, kWinHttp };

inline constexpr Family kFamilies[] = {Family::kPactester, Family::kChromium, Family::kFirefox,
                                       Family::kNode,      Family::kLibproxy, Family::kWinHttp};

// The family's name, as the table's columns head it.
const char* FamilyName(Family family);

// One reading per family.
struct Readings {
  const char* pactester;
  const char* chromium;
  const char* firefox;
  const char* node;
  const char* libproxy;
  const char* winhttp;

  const char* Of(Family family) const;
};

// An answer that FindProxyForURL returns for one host.
struct AnswerRow {
  const char* what;
  const char* answer;
  // Its entries as written, in the notation of the readings.
  const char* as_written;
  Readings readings;
};

// A common file's body, put into FindProxyForURL, that returns
// kScriptAnswer when the family runs it.
struct ScriptRow {
  const char* what;
  const char* body;
  Readings readings;
};

inline constexpr char kScriptAnswer[] = "PROXY 127.0.0.1:3128";

const std::vector<AnswerRow>& AnswerRows();
const std::vector<ScriptRow>& ScriptRows();

// The host whose answer is row `index`'s: "rowINDEX.test".
std::string RowHost(std::size_t index);

// A PAC file whose FindProxyForURL returns each row's answer for its host
// and DIRECT for every other host. With `without_final_separator`, each
// answer has its final ";" and the spaces after it taken off, as
// examples/common-for-libproxy.txt does for libproxy.
std::string AnswerTablePac(bool without_final_separator);

// A PAC file whose FindProxyForURL is the row's body.
std::string ScriptPac(const ScriptRow& row);

}  // namespace clienttests

#endif  // QUENVAR_CLIENTTESTS_ANSWER_TABLE_H_
