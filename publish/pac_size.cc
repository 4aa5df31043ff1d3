#include "publish/pac_size.h"

namespace publish {

std::optional<std::string> FindPacSizeFault(std::uint64_t size) {
  if (size <= kMostPacBytes) return std::nullopt;
  return "the new PAC file is " + GroupedDigits(size) + " bytes, more than the " +
         GroupedDigits(kMostPacBytes) +
         " bytes (1 MiB) that Chromium-based browsers (Chromium, Chrome, Edge) load: they"
         " would ignore it and go direct; shorten the list or the common file";
}

std::string GroupedDigits(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace publish
