// The PAC documents that tests expect, built in one place.
#ifndef QUENVAR_TESTSUPPORT_EXPECTED_PAC_H_
#define QUENVAR_TESTSUPPORT_EXPECTED_PAC_H_

#include <string>

namespace testsupport {

// The document as text, with the generated function header, the common text
// `common` and the proxy entries `entries` (such as "PROXY p; ").
inline std::string PacTextWithHeader(const std::string& common, const std::string& entries) {
  return "function FindProxyForURL(url, host)\n{" + common + "\n return \"" + entries + "\";\n}";
}

// A text as a file stores it: each LF as CR LF.
inline std::string AsStored(const std::string& text) {
  std::string stored;
  for (const char c : text) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

// The PAC file on disk for PacTextWithHeader(common, entries).
inline std::string PacWithHeader(const std::string& common, const std::string& entries) {
  return AsStored(PacTextWithHeader(common, entries));
}

// The PAC file on disk for these entries and no common text.
inline std::string BarePac(const std::string& entries) { return PacWithHeader("", entries); }

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_EXPECTED_PAC_H_
