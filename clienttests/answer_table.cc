#include "clienttests/answer_table.h"

namespace clienttests {
namespace {

std::string WithoutFinalSeparator(std::string answer) {
  while (!answer.empty() && answer.back() == ' ') answer.pop_back();
  if (!answer.empty() && answer.back() == ';') answer.pop_back();
  return answer;
}

}  // namespace

const char* FamilyName(Family family) {
  switch (family) {
    case Family::kPactester:
      return "pactester";
    case Family::kChromium:
      return "Chromium";
    case Family::kFirefox:
      return "Firefox";
    case Family::kNode:
      return "Node";
    case Family::kLibproxy:
      return "libproxy";
    case Family::kWinHttp:
      return "WinHTTP";
  }
  return "?";
}

const char* Readings::Of(Family family) const {
  switch (family) {
    case Family::kPactester:
      return pactester;
    case Family::kChromium:
      return chromium;
    case Family::kFirefox:
      return firefox;
    case Family::kNode:
      return node;
    case Family::kLibproxy:
      return libproxy;
    case Family::kWinHttp:
      return winhttp;
  }
  return "?";
}

const std::vector<AnswerRow>& AnswerRows() {
  // The rows that stand for a list line have the converter's form, "PROXY
  // LINE; " and a second entry after it, so that a family that drops the
  // entry shows apart from one that drops the answer.
  static const std::vector<AnswerRow> rows = {
      {"the converter's answer",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128"}},
      {"port 0",
       "PROXY 127.0.0.1:0; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:0; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:0; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:0; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:0; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:0; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:0"}},
      {"port 1",
       "PROXY 127.0.0.1:1; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:1; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:1; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:1; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:1; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:1; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:1"}},
      {"port 65535",
       "PROXY 127.0.0.1:65535; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:65535; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:65535; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:65535; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:65535; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:65535; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:65535"}},
      {"port 65536",
       "PROXY 127.0.0.1:65536; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:65536; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3129", "DIRECT", "(fails)",
        "PROXY 127.0.0.1:65536; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:65536"}},
      {"port 99999",
       "PROXY 127.0.0.1:99999; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:99999; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3129", "DIRECT", "(fails)",
        "PROXY 127.0.0.1:99999; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:99999"}},
      {"an IPv4 octet of 256",
       "PROXY 256.1.1.1:80; PROXY 127.0.0.1:3129; ",
       "PROXY 256.1.1.1:80; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3129", "DIRECT", "(fails)",
        "PROXY 256.1.1.1:80; PROXY 127.0.0.1:3129", "PROXY 256.1.1.1:80"}},
      {"an IPv4 address and a dot",
       "PROXY 127.0.0.1.:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1.:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1.:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1.:3128"}},
      {"an octet of 256 and a dot",
       "PROXY 256.1.1.1.:80; PROXY 127.0.0.1:3129; ",
       "PROXY 256.1.1.1.:80; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3129", "DIRECT", "(fails)",
        "PROXY 256.1.1.1.:80; PROXY 127.0.0.1:3129", "PROXY 256.1.1.1.:80"}},
      {"a name that ends in a number and a dot",
       "PROXY example.123.:3128; PROXY 127.0.0.1:3129; ",
       "PROXY example.123.:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3129", "DIRECT", "(fails)",
        "PROXY example.123.:3128; PROXY 127.0.0.1:3129", "PROXY example.123.:3128"}},
      {"a hex number and a dot",
       "PROXY 0x7f.1.:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 0x7f.1.:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 0x7f.1.:3128; PROXY 127.0.0.1:3129", "PROXY 0x7f.1.:3128"}},
      {"two numbers and a dot",
       "PROXY 127.1.:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 127.1.:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.1.:3128; PROXY 127.0.0.1:3129", "PROXY 127.1.:3128"}},
      {"three numbers and a dot",
       "PROXY 127.0.1.:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.1.:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.1.:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.1.:3128"}},
      {"an octal last number and a dot",
       "PROXY 127.0.0.010.:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.010.:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.8:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.8:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.8:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.010.:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.010.:3128"}},
      {"an octal first number and a dot",
       "PROXY 0177.0.0.1.:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 0177.0.0.1.:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 0177.0.0.1.:3128; PROXY 127.0.0.1:3129", "PROXY 0177.0.0.1.:3128"}},
      {"a name and a dot",
       "PROXY proxy.example.:3128; PROXY 127.0.0.1:3129; ",
       "PROXY proxy.example.:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY proxy.example.:3128; PROXY 127.0.0.1:3129",
        "PROXY proxy.example.:3128; PROXY 127.0.0.1:3129",
        "PROXY proxy.example.:3128; PROXY 127.0.0.1:3129",
        "PROXY proxy.example.:3128; PROXY 127.0.0.1:3129", "PROXY proxy.example.:3128"}},
      {"0x and a letter that is no hex digit",
       "PROXY a.0xg:3128; PROXY 127.0.0.1:3129; ",
       "PROXY a.0xg:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY a.0xg:3128; PROXY 127.0.0.1:3129", "PROXY a.0xg:3128; PROXY 127.0.0.1:3129",
        "PROXY a.0xg:3128; PROXY 127.0.0.1:3129", "PROXY a.0xg:3128; PROXY 127.0.0.1:3129",
        "PROXY a.0xg:3128"}},
      {"IPv6 in brackets",
       "PROXY [2001:db8::1]:3128; PROXY 127.0.0.1:3129; ",
       "PROXY [2001:db8::1]:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY [2001:db8::1]:3128; PROXY 127.0.0.1:3129",
        "PROXY [2001:db8::1]:3128; PROXY 127.0.0.1:3129",
        "PROXY [2001:db8::1]:3128; PROXY 127.0.0.1:3129",
        "PROXY [2001:db8::1]:3128; PROXY 127.0.0.1:3129", "PROXY [2001:db8::1]:3128"}},
      {"bare IPv6",
       "PROXY 2001:db8::1:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 2001:db8::1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY [2001:db8::1]:3128; PROXY 127.0.0.1:3129", "DIRECT", "(fails)",
        "PROXY 2001:db8::1:3128; PROXY 127.0.0.1:3129", "PROXY 2001:db8::1:3128"}},
      {"no address in brackets",
       "PROXY [zz]:80; PROXY 127.0.0.1:3129; ",
       "PROXY [zz]:80; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3129", "DIRECT", "(fails)", "PROXY [zz]:80; PROXY 127.0.0.1:3129",
        "PROXY [zz]:80"}},
      {"a scheme before the host",
       "PROXY http://127.0.0.1:3128; PROXY 127.0.0.1:3129; ",
       "PROXY http://127.0.0.1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY http://127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY http://127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY http://127.0.0.1:3128"}},
      {"a host with _",
       "PROXY proxy_1.example:3128; PROXY 127.0.0.1:3129; ",
       "PROXY proxy_1.example:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY proxy_1.example:3128; PROXY 127.0.0.1:3129",
        "PROXY proxy_1.example:3128; PROXY 127.0.0.1:3129",
        "PROXY proxy_1.example:3128; PROXY 127.0.0.1:3129",
        "PROXY proxy_1.example:3128; PROXY 127.0.0.1:3129", "PROXY proxy_1.example:3128"}},
      {"a host with non-ASCII bytes",
       "PROXY pr\xC3\xB4xy.example:3128; PROXY 127.0.0.1:3129; ",
       "PROXY pr\xC3\xB4xy.example:3128; PROXY 127.0.0.1:3129",
       {"=", "DIRECT", "PROXY xn--prxy-wqa.example:3128; PROXY 127.0.0.1:3129",
        "PROXY pr\xC3"
        "\xB4"
        "xy.example:3128; PROXY 127.0.0.1:3129",
        "PROXY pr\xC3"
        "\xB4"
        "xy.example:3128; PROXY 127.0.0.1:3129",
        "PROXY pr??xy.example:3128"}},
      {"Punycode of a control",
       "PROXY xn--a.example:3128; PROXY 127.0.0.1:3129; ",
       "PROXY xn--a.example:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY xn--a.example:3128; PROXY 127.0.0.1:3129", "DIRECT", "(fails)",
        "PROXY xn--a.example:3128; PROXY 127.0.0.1:3129", "PROXY xn--a.example:3128"}},
      {"Punycode of ASCII alone",
       "PROXY xn--www-.example:3128; PROXY 127.0.0.1:3129; ",
       "PROXY xn--www-.example:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY xn--www-.example:3128; PROXY 127.0.0.1:3129", "DIRECT",
        "PROXY xn--www-.example:3128; PROXY 127.0.0.1:3129",
        "PROXY xn--www-.example:3128; PROXY 127.0.0.1:3129", "PROXY xn--www-.example:3128"}},
      {"an international name in Punycode",
       "PROXY xn--bcher-kva.example:3128; PROXY 127.0.0.1:3129; ",
       "PROXY xn--bcher-kva.example:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY xn--bcher-kva.example:3128; PROXY 127.0.0.1:3129",
        "PROXY xn--bcher-kva.example:3128; PROXY 127.0.0.1:3129",
        "PROXY xn--bcher-kva.example:3128; PROXY 127.0.0.1:3129",
        "PROXY xn--bcher-kva.example:3128; PROXY 127.0.0.1:3129",
        "PROXY xn--bcher-kva.example:3128"}},
      {"no port",
       "PROXY 127.0.0.1; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:80; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:80; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:80; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:80; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:80; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:80"}},
      {"a trailing tab",
       "PROXY 127.0.0.1:3128\t; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128\x09"}},
      {"the keyword HTTP",
       "PROXY 127.0.0.1:3128; HTTP 127.0.0.1:3130; PROXY 127.0.0.1:3129",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3130; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3130; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3130; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128"}},
      {"the keyword SOCKS",
       "PROXY 127.0.0.1:3128; SOCKS 127.0.0.1:1080; PROXY 127.0.0.1:3129",
       "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128"}},
      {"the keyword SOCKS4",
       "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
       "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS4 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128"}},
      {"an empty entry",
       "PROXY 127.0.0.1:3128;; PROXY 127.0.0.1:3129",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128"}},
      {"two spaces and a tab after the keyword",
       "PROXY  \t127.0.0.1:3128; PROXY 127.0.0.1:3129",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY :80; 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY \x09"
        "127.0.0.1:3128"}},
      {"a space before the proxy",
       "PROXY  127.0.0.1:3128; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY :80; 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128"}},
      {"a space after the proxy",
       "PROXY 127.0.0.1:3128 ; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128"}},
      {"an entry of spaces",
       "PROXY 127.0.0.1:3128; ; PROXY 127.0.0.1:3129; ",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129",
        "(nothing)", "PROXY 127.0.0.1:3128"}},
      {"lower-case keywords",
       "proxy 127.0.0.1:3128; direct",
       "PROXY 127.0.0.1:3128; DIRECT",
       {"=", "PROXY 127.0.0.1:3128; DIRECT", "PROXY 127.0.0.1:3128; DIRECT", "(nothing)",
        "PROXY 127.0.0.1:3128; DIRECT", "PROXY 127.0.0.1:3128"}},
      {"the keyword direct as a host",
       "PROXY direct; PROXY 127.0.0.1:3129; ",
       "PROXY direct:80; PROXY 127.0.0.1:3129",
       {"=", "PROXY direct:80; PROXY 127.0.0.1:3129", "PROXY direct:80; PROXY 127.0.0.1:3129",
        "PROXY direct:80; PROXY 127.0.0.1:3129", "PROXY direct:80; PROXY 127.0.0.1:3129",
        "PROXY direct:80"}},
      {"the keyword socks5 as a host",
       "PROXY socks5; PROXY 127.0.0.1:3129; ",
       "PROXY socks5:80; PROXY 127.0.0.1:3129",
       {"=", "PROXY socks5:80; PROXY 127.0.0.1:3129", "PROXY socks5:80; PROXY 127.0.0.1:3129",
        "PROXY socks5:80; PROXY 127.0.0.1:3129", "PROXY socks5:80; PROXY 127.0.0.1:3129",
        "PROXY socks5:80"}},
      {"SOCKS5 in mid-list",
       "PROXY 127.0.0.1:3128; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:3129",
       "PROXY 127.0.0.1:3128; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128"}},
      {"HTTPS in mid-list",
       "PROXY 127.0.0.1:3128; HTTPS 127.0.0.1:3443; PROXY 127.0.0.1:3129",
       "PROXY 127.0.0.1:3128; HTTPS 127.0.0.1:3443; PROXY 127.0.0.1:3129",
       {"=", "PROXY 127.0.0.1:3128; HTTPS 127.0.0.1:3443; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; HTTPS 127.0.0.1:3443; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; HTTPS 127.0.0.1:3443; PROXY 127.0.0.1:3129",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129", "PROXY 127.0.0.1:3128"}},
      {"DIRECT in mid-list",
       "PROXY 127.0.0.1:3128; DIRECT; PROXY 127.0.0.1:3129",
       "PROXY 127.0.0.1:3128; DIRECT",
       {"=", "PROXY 127.0.0.1:3128; DIRECT", "PROXY 127.0.0.1:3128; DIRECT",
        "PROXY 127.0.0.1:3128; DIRECT", "PROXY 127.0.0.1:3128; DIRECT", "PROXY 127.0.0.1:3128"}},
      {"DIRECT at the end",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129; DIRECT",
       "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129; DIRECT",
       {"=", "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129; DIRECT",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129; DIRECT",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129; DIRECT",
        "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129; DIRECT", "PROXY 127.0.0.1:3128"}},
      {"DIRECT alone", "DIRECT", "DIRECT", {"=", "DIRECT", "DIRECT", "DIRECT", "DIRECT", "DIRECT"}},
  };
  return rows;
}

const std::vector<ScriptRow>& ScriptRows() {
  static const std::vector<ScriptRow> rows = {
      {"var",
       " var p = \"PROXY 127.0.0.1:3128\";\n return p;\n",
       {"=", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128",
        "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128"}},
      {"let",
       " let p = \"PROXY 127.0.0.1:3128\";\n return p;\n",
       {"(fails)", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128",
        "PROXY 127.0.0.1:3128", "(fails)"}},
      {"const",
       " const p = \"PROXY 127.0.0.1:3128\";\n return p;\n",
       {"=", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128",
        "PROXY 127.0.0.1:3128", "(fails)"}},
      {"an arrow function",
       " var f = () => \"PROXY 127.0.0.1:3128\";\n return f();\n",
       {"(fails)", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128",
        "PROXY 127.0.0.1:3128", "(fails)"}},
      {"a template string",
       " var port = 3128;\n return `PROXY 127.0.0.1:${port}`;\n",
       {"(fails)", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128",
        "PROXY 127.0.0.1:3128", "(fails)"}},
      {"for each (Mozilla only)",
       " var p = \"\";\n for each (var e in [\"PROXY 127.0.0.1:3128\"]) p = e;\n return p;\n",
       {"=", "DIRECT", "DIRECT", "(nothing)", "(nothing)", "(fails)"}},
      {"an expression closure (Mozilla only)",
       " var f = function() \"PROXY 127.0.0.1:3128\";\n return f();\n",
       {"(fails)", "DIRECT", "DIRECT", "(nothing)", "(nothing)", "(fails)"}},
  };
  return rows;
}

std::string RowHost(std::size_t index) { return "row" + std::to_string(index) + ".test"; }

std::string AnswerTablePac(bool without_final_separator) {
  std::string pac = "function FindProxyForURL(url, host)\n{\n";
  for (std::size_t i = 0; i < AnswerRows().size(); ++i) {
    const std::string answer = AnswerRows()[i].answer;
    pac += " if (host == \"" + RowHost(i) + "\") return \"" +
           (without_final_separator ? WithoutFinalSeparator(answer) : answer) + "\";\n";
  }
  return pac + " return \"DIRECT\";\n}\n";
}

std::string ScriptPac(const ScriptRow& row) {
  return "function FindProxyForURL(url, host)\n{\n" + std::string(row.body) + "}\n";
}

}  // namespace clienttests
