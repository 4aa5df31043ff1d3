// Words for the check's refusals. Pure.
#ifndef QUENVAR_PUBLISH_CHECKER_ADVICE_H_
#define QUENVAR_PUBLISH_CHECKER_ADVICE_H_

#include <string>
#include <string_view>

namespace publish {

// `fault`, pactester's failure to run the new PAC file, followed by what to
// do when the common file uses JavaScript that the browsers run but
// pactester's older engine does not (let, arrow functions, template
// strings; WinHTTP does not run them either): --no-check publishes it
// unchecked.
std::string WithNoCheckAdvice(const std::string& fault);

// True when `said`, what pactester wrote when it failed, says that it could
// not read the PAC file it was handed, as pacparser words it
// ("pacparser_parse_pac: Could not read the pacfile"): on Linux, where it
// reads /dev/fd/3, in a root without /proc, for one. Its script engine
// then never saw the script.
bool SaysTheFileWasNotRead(std::string_view said);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_CHECKER_ADVICE_H_
