#include "publish_os/run_names.h"

#include <algorithm>
#include <cstddef>
#include <random>

namespace publish_os {
namespace {

// What marks a name beside PAC as one of the run's own, which a copy made
// by hand (".proxy.pac.backup2024", ".proxy.pac.1767225600") has not.
constexpr char kMark[] = ".quenvar-";

// The longest part of PAC's name that the run's own names keep, so that
// "." and it, the mark and ten more bytes fit in one name of 255 bytes.
constexpr std::size_t kKeptNameBytes = 255 - 1 - (sizeof kMark - 1) - kTemporaryLetters;

std::string KeptName(const std::string& pac_name) { return pac_name.substr(0, kKeptNameBytes); }

std::string RandomLetters(std::size_t count) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string letters;
  for (std::size_t i = 0; i < count; ++i) letters += kLetters[pick(source)];
  return letters;
}

}  // namespace

std::string TemporaryStem(const std::string& pac_name) { return "." + KeptName(pac_name) + kMark; }

std::string LockName(const std::string& pac_name) {
  return "." + KeptName(pac_name) + kMark + "lock";
}

std::string RandomTemporaryName(const std::string& pac_name) {
  return TemporaryStem(pac_name) + RandomLetters(kTemporaryLetters);
}

bool IsTemporaryName(const std::string& name, const std::string& stem) {
  if (name.size() != stem.size() + kTemporaryLetters || name.compare(0, stem.size(), stem) != 0) {
    return false;
  }
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      });
}

}  // namespace publish_os
