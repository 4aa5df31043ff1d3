// The largest PAC file that every client loads. Chromium's fetcher refuses
// a PAC file of more than 1 MiB, and Chromium, Chrome and Edge then go
// direct for every address. Pure.
#ifndef QUENVAR_PUBLISH_PAC_SIZE_H_
#define QUENVAR_PUBLISH_PAC_SIZE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace publish {

inline constexpr std::uint64_t kMostPacBytes = 1048576;

// Why a PAC file of `size` bytes cannot be published, with its size and
// the limit; nothing when it is at most kMostPacBytes.
std::optional<std::string> FindPacSizeFault(std::uint64_t size);

// `number` in digits with a comma between each group of three: "1,048,576".
std::string GroupedDigits(std::uint64_t number);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PAC_SIZE_H_
