// Words for the check's refusals. Pure.
#ifndef QUENVAR_PUBLISH_CHECKER_ADVICE_H_
#define QUENVAR_PUBLISH_CHECKER_ADVICE_H_

#include <string>

namespace publish {

// `fault`, pactester's failure to run the new PAC file, followed by what to
// do when the common file uses JavaScript that the browsers run but
// pactester's older engine does not (let, arrow functions, template
// strings; WinHTTP does not run them either): --no-check publishes it
// unchecked.
std::string WithNoCheckAdvice(const std::string& fault);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_CHECKER_ADVICE_H_
