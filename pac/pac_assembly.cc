#include "pac/pac_assembly.h"

namespace pac {
namespace {

constexpr std::string_view kKey = "FINDPROXYFORURL";

// Adds up the sizes of the pieces it is handed.
struct SizeCounter {
  std::size_t bytes = 0;
  void operator()(std::string_view piece) { bytes += piece.size(); }
};

// Appends the pieces it is handed to a text.
struct TextAppender {
  std::string& text;
  void operator()(std::string_view piece) { text.append(piece); }
};

}  // namespace

void UpperCaseAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool NeedsFunctionHeader(std::string_view common, UpperCaser upper) {
  std::string copy(common);
  upper(copy);
  return copy.find(kKey) == std::string::npos;
}

std::string_view CutToken(std::string_view& rest, std::string_view delimiters) {
  // One delimiter, the usual case, is searched for with a fast single-byte find.
  const std::size_t cut =
      delimiters.size() == 1 ? rest.find(delimiters[0]) : rest.find_first_of(delimiters);
  std::string_view token = rest.substr(0, cut);
  rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  return token;
}

std::string AssemblePacText(std::string_view common, std::string_view list, UpperCaser upper) {
  const bool with_header = NeedsFunctionHeader(common, upper);
  // Sized first, so the text grows once: blank lines take no room.
  SizeCounter size;
  GeneratePacText(with_header, common, list, size);
  std::string document;
  document.reserve(size.bytes);
  TextAppender append{document};
  GeneratePacText(with_header, common, list, append);
  return document;
}

}  // namespace pac
