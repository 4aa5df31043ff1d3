// Asks a PAC engine what a new PAC file answers, before anyone is given it.
#ifndef QUENVAR_PUBLISH_PAC_CHECK_H_
#define QUENVAR_PUBLISH_PAC_CHECK_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "publish/pac_answer.h"
#include "publish_os/checker.h"
#include "publish_os/failure.h"
#include "publish_os/new_file.h"

namespace publish {

// The addresses the check asks for: a site by name, the same over TLS, and
// a plain host name, which common files often send DIRECT.
inline constexpr const char* kCheckedUrls[] = {"http://example.com/", "https://example.com/",
                                               "http://intranet/"};

// What the search of PATH for pactester found: the first that may be run,
// when there is one, and a note for each found before it and passed over.
struct PactesterSearch {
  std::optional<publish_os::Program> program;
  std::vector<std::string> passed_over;  // "passed over NAME: why"
};

// Searches the folders of PATH in order for a pactester that no one but
// root and the running user could have put there or could change (see
// publish_os::ProgramIn); one in an empty entry, a relative folder or a
// folder or file that others could change is passed over, noted once.
PactesterSearch FindPactester();

// "passed over NAME: why", for the program `name` passed over for `risk`.
std::string DescribePassedOver(const std::string& name, const publish_os::Risk& risk);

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

// Evaluates the new PAC file `made` with the pactester `checker` for every
// checked address in one run (pactester -f), within `seconds`, and appends
// each answer it gets, in order, to `answers`. Returns what is wrong,
// naming the address whose answer is refused or at which pactester failed,
// or nothing when every answer is a well-formed proxy list. `meanwhile`,
// when given, runs while pactester reads the file.
std::optional<PacFault> FindPacFault(const publish_os::Program& checker,
                                     const publish_os::NewFile& made, int seconds,
                                     std::vector<CheckedAnswer>& answers,
                                     const std::function<void()>& meanwhile = {});

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PAC_CHECK_H_
