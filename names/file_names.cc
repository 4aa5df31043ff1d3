#include "names/file_names.h"

namespace names {

std::optional<std::size_t> LastSeparatorPosition(std::string_view name, std::string_view separators,
                                                 LeadBytePredicate is_lead) {
  // Walking forward keeps character boundaries in sight: a lead byte takes
  // the byte after it, which is then never a separator of its own.
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if (is_lead(byte) && i + 1 < name.size()) {
      ++i;
    } else if (byte != 0 && separators.find(name[i]) != std::string_view::npos) {
      last = i;
    }
  }
  return last;
}

std::string TakeDirectoryPart(std::string_view name, LeadBytePredicate is_lead) {
  const auto position = LastSeparatorPosition(name, kDirectorySeparators, is_lead);
  return std::string(position.has_value() ? name.substr(0, *position + 1) : std::string_view());
}

std::string CommonFileBeside(std::string_view list) {
  std::string candidate = TakeDirectoryPart(list);
  candidate.append(kDefaultCommonName);
  return candidate;
}

}  // namespace names
