// The file-name rules that the converter and the publisher share: where a
// name's folder part ends, and which common file a list has beside it.
#ifndef QUENVAR_NAMES_FILE_NAMES_H_
#define QUENVAR_NAMES_FILE_NAMES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace names {

// Tells whether a byte starts a double-byte character.
using LeadBytePredicate = bool (*)(unsigned char);

// The characters that end a folder part in the converter's names, on every
// system: backslash, colon and slash.
inline constexpr std::string_view kDirectorySeparators = "\\:/";

// The name of the common file that a list may have beside it.
inline constexpr std::string_view kDefaultCommonName = "common.txt";

// The position of the last byte of `name` that is one of `separators`, not
// counting second bytes of double-byte characters; nothing when there is none.
std::optional<std::size_t> LastSeparatorPosition(std::string_view name, std::string_view separators,
                                                 LeadBytePredicate is_lead = platform::IsLeadByte);

// The leading part of `name` up to and including its last path separator
// (backslash, colon or slash); empty when it has none.
std::string TakeDirectoryPart(std::string_view name,
                              LeadBytePredicate is_lead = platform::IsLeadByte);

// The name that the common file beside `list` would have: the directory
// part of `list` followed by "common.txt". Says nothing of whether it is there.
std::string CommonFileBeside(std::string_view list);

}  // namespace names

#endif  // QUENVAR_NAMES_FILE_NAMES_H_
