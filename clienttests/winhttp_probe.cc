// A Windows program for the client tests: asks WinHTTP which proxy to use for
// a URL under the PAC file at a URL, and prints WinHTTP's answer.
//
//   winhttp_probe PAC-URL TARGET-URL
//
// On success it prints, each on a line of its own with a bare line feed:
//   "access named-proxy", "proxy LIST" and "bypass LIST" (LIST as WinHTTP
//   gave it, empty when it gave none), or "access no-proxy", or
//   "access OTHER-NUMBER";
// and exits with 0. When WinHTTP fails it prints "error CALL CODE" on
// standard error, CODE being GetLastError's value, and exits with 1.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The wide form of an ASCII command-line word.
std::wstring Widen(const char* word) { return std::wstring(word, word + std::strlen(word)); }

// The narrow form of a WinHTTP text, whose characters are ASCII in PAC
// answers; others show as '?'. Null gives the empty text.
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text != nullptr && *text != L'\0'; ++text) {
    narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  }
  return narrow;
}

// Prints one line; false when standard output fails.
bool PrintLine(const std::string& line) {
  return std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF;
}

// Prints the failed call and its error code; the exit status for a failure.
int Failed(const char* call) {
  std::fprintf(stderr, "error %s %lu\n", call, static_cast<unsigned long>(GetLastError()));
  return 1;
}

// Prints the answer in the form described at the top; false when standard
// output fails.
bool PrintAnswer(const WINHTTP_PROXY_INFO& info) {
  switch (info.dwAccessType) {
    case WINHTTP_ACCESS_TYPE_NAMED_PROXY:
      return PrintLine("access named-proxy") && PrintLine("proxy " + Narrow(info.lpszProxy)) &&
             PrintLine("bypass " + Narrow(info.lpszProxyBypass));
    case WINHTTP_ACCESS_TYPE_NO_PROXY:
      return PrintLine("access no-proxy");
    default:
      return PrintLine("access " + std::to_string(info.dwAccessType));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: winhttp_probe PAC-URL TARGET-URL\n", stderr);
    return 2;
  }
  // Bare line feeds, as the tests read them.
  if (_setmode(_fileno(stdout), _O_BINARY) == -1) return Failed("_setmode");
  const std::wstring pac_url = Widen(argv[1]);
  const std::wstring target_url = Widen(argv[2]);

  HINTERNET session = WinHttpOpen(L"Quenvar WinHTTP probe", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return Failed("WinHttpOpen");

  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  options.lpszAutoConfigUrl = pac_url.c_str();
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info{};
  const BOOL found = WinHttpGetProxyForUrl(session, target_url.c_str(), &options, &info);
  const int status = found ? (PrintAnswer(info) && std::fflush(stdout) == 0 ? 0 : 1)
                           : Failed("WinHttpGetProxyForUrl");
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  WinHttpCloseHandle(session);
  return status;
}
