// Asks a PAC engine what a new PAC file answers, before anyone is given it.
#ifndef QUENVAR_PUBLISH_PAC_CHECK_H_
#define QUENVAR_PUBLISH_PAC_CHECK_H_

#include <optional>
#include <string>
#include <vector>

#include "publish/pac_answer.h"
#include "publish_os/new_file.h"

namespace publish {

// The addresses the check asks for: a site by name, the same over TLS, and
// a plain host name, which common files often send DIRECT.
inline constexpr const char* kCheckedUrls[] = {"http://example.com/", "https://example.com/",
                                               "http://intranet/"};

// The full name of pactester in a folder of PATH, when there is one. Empty
// entries of PATH, which would mean the current folder, are passed over.
std::optional<std::string> FindPactester();

// What pactester answered for one checked address.
struct CheckedAnswer {
  std::string url;
  std::string answer;  // on one line
};

// Why the new PAC file is refused.
struct PacFault {
  std::string message;                 // a few words that name the address and any answer
  std::optional<AnswerFault> refused;  // the entry of the answer that not every client reads alike
  CheckedAnswer checked;               // with `refused`: the address and its answer
};

// "the new PAC file answers "ANSWER" for URL, which is no list of
// proxies", for a refused answer; the refusal adds why.
std::string DescribeRefusedAnswer(const CheckedAnswer& checked);

// Evaluates the new PAC file `made` with the pactester at `checker` for
// each checked address, all within `seconds`, and appends each answer it
// gets to `answers`. Returns what is wrong, or nothing when every answer is
// a well-formed proxy list.
std::optional<PacFault> FindPacFault(const std::string& checker, const publish_os::NewFile& made,
                                     int seconds, std::vector<CheckedAnswer>& answers);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PAC_CHECK_H_
