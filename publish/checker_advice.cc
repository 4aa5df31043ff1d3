#include "publish/checker_advice.h"

namespace publish {

std::string WithNoCheckAdvice(const std::string& fault) {
  return fault +
         "; pactester's script engine is older than the browsers' and does not run let, arrow"
         " functions or template strings, which Chromium, Firefox, Node and libproxy run (WinHTTP"
         " does not): if the common file uses them and no client of yours uses WinHTTP,"
         " --no-check publishes the file unchecked";
}

bool SaysTheFileWasNotRead(std::string_view said) {
  return said.find("pacparser_parse_pac: Could not read the pacfile") != std::string_view::npos;
}

}  // namespace publish
