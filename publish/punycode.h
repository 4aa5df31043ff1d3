// Punycode (RFC 3492): how the xn-- labels of host names write an
// international label's code points in letters, digits and "-". Pure.
#ifndef QUENVAR_PUBLISH_PUNYCODE_H_
#define QUENVAR_PUBLISH_PUNYCODE_H_

#include <optional>
#include <string>
#include <string_view>

namespace publish {

// The code points that `encoded`, a label without its "xn--", stands for;
// nothing when it is no Punycode: a byte above 127 before the last "-", a
// byte that is no digit after it (digits are a to z in either case, then
// 0 to 9), a number cut short, a count beyond 32 bits, or a code point above
// U+10FFFF or in the surrogates, which are no text.
std::optional<std::u32string> DecodePunycode(std::string_view encoded);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PUNYCODE_H_
