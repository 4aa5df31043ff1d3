// Asks a PAC engine what a new PAC file answers, before anyone is given it.
#ifndef QUENVAR_PUBLISH_PAC_CHECK_H_
#define QUENVAR_PUBLISH_PAC_CHECK_H_

#include <optional>
#include <string>

namespace publish {

// The addresses the check asks for: a site by name, the same over TLS, and
// a plain host name, which common files often send DIRECT.
inline constexpr const char* kCheckedUrls[] = {"http://example.com/", "https://example.com/",
                                               "http://intranet/"};

// The full name of pactester in a folder of PATH, or the empty text. Empty
// entries of PATH, which would mean the current folder, are passed over.
std::string FindPactester();

// Evaluates the open PAC file `file`, named `path`, with the pactester at
// `checker` for each checked address, all within `seconds`. Returns what is wrong, in a few
// words that name the address and the answer, or nothing when every answer
// is a well-formed proxy list.
std::optional<std::string> FindPacFault(const std::string& checker, int file,
                                        const std::string& path, int seconds);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PAC_CHECK_H_
