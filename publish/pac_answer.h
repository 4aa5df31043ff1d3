// What a PAC file's FindProxyForURL may answer, as PAC clients read it.
#ifndef QUENVAR_PUBLISH_PAC_ANSWER_H_
#define QUENVAR_PUBLISH_PAC_ANSWER_H_

#include <string_view>

namespace publish {

// True when `answer` is a non-empty list of entries separated by ";": each
// is DIRECT, or PROXY, HTTP, HTTPS, SOCKS, SOCKS4 or SOCKS5 (in any letter
// case) followed by spaces and one host:port. The host is an address in
// brackets or a run without spaces, ";" and ":"; the port is digits. Spaces
// may stand around each entry, and a ";" may end the list.
bool IsWellFormedPacAnswer(std::string_view answer);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PAC_ANSWER_H_
