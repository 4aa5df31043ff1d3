#include "app/name_completion.h"

#include "app/console.h"

namespace app {
namespace {

constexpr std::string_view kFirstExtension = ".pac";
constexpr std::string_view kNumberedStem = ".pa";
constexpr int kLastNumber = 98;
constexpr std::string_view kExtensionSeparators = ".\\:/";
constexpr std::string_view kRefusal =
    "Can't create PAC file - you must set file name from command line";

}  // namespace

std::string ReplaceExtension(std::string_view name, std::string_view extension,
                             names::LeadBytePredicate is_lead) {
  const auto position = names::LastSeparatorPosition(name, kExtensionSeparators, is_lead);
  const bool has_extension = position.has_value() && name[*position] == '.';
  std::string result(has_extension ? name.substr(0, *position) : name);
  result.append(extension);
  return result;
}

std::string ChooseTargetName(const std::string& list) {
  std::string candidate = ReplaceExtension(list, kFirstExtension);
  for (int number = 1; platform::FileIsPresent(candidate); ++number) {
    if (number > kLastNumber) {
      PrintText(kRefusal);
      throw ENotValid();
    }
    candidate = ReplaceExtension(list, std::string(kNumberedStem) + std::to_string(number));
  }
  return candidate;
}

std::string FindDefaultCommonFile(const std::string& list) {
  std::string candidate = names::CommonFileBeside(list);
  return platform::FileIsPresent(candidate) ? candidate : std::string();
}

bool CompleteNames(int count, ArgumentSlots& slots) {
  const bool derive_pac_name = count == 2;
  if (derive_pac_name) slots[2] = ChooseTargetName(slots[1]);
  if (slots[3].empty()) slots[3] = FindDefaultCommonFile(slots[1]);
  return derive_pac_name;
}

}  // namespace app
