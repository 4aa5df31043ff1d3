#include "pac/pac_assembly.h"

#include <algorithm>

namespace pac {
namespace {

constexpr std::string_view kKey = "findproxyforurl";

// `byte` with A to Z taken to a to z; every other byte as it is.
char LowerAscii(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool NeedsFunctionHeader(std::string_view common) {
  const auto same_letter = [](char text_byte, char key_byte) {
    return LowerAscii(text_byte) == key_byte;
  };
  return std::search(common.begin(), common.end(), kKey.begin(), kKey.end(), same_letter) ==
         common.end();
}

std::string_view CutToken(std::string_view& rest, std::string_view delimiters) {
  // One delimiter, the usual case, is searched for with a fast single-byte find.
  const std::size_t cut =
      delimiters.size() == 1 ? rest.find(delimiters[0]) : rest.find_first_of(delimiters);
  std::string_view token = rest.substr(0, cut);
  rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  return token;
}

std::string AssemblePacText(std::string_view common, std::string_view list) {
  std::string document;
  const auto append = [&document](std::string_view piece) { document.append(piece); };
  GeneratePacText(common, list, append);
  return document;
}

}  // namespace pac
