// The answers a PAC file's FindProxyForURL may give and whether the check
// takes each: one table for the grammar's own test and for the publisher's
// end-to-end check, which has a common file return each answer.
#ifndef QUENVAR_PUBLISH_PAC_ANSWER_CASES_H_
#define QUENVAR_PUBLISH_PAC_ANSWER_CASES_H_

#include <vector>

namespace publish {

struct PacAnswerCase {
  // Printable ASCII without '"' and '\', so that a script can return it as
  // it is written here.
  const char* answer;
  bool well_formed;
};

inline const std::vector<PacAnswerCase>& PacAnswerCases() {
  static const std::vector<PacAnswerCase> cases = {
      // What the converter's return line gives, and what common files add.
      {"PROXY 192.0.2.10:3128; PROXY 192.0.2.11:8080; ", true},
      {"PROXY 192.0.2.10:3128", true},
      {"DIRECT", true},
      {"PROXY proxy.example.org:80;DIRECT", true},
      {"PROXY [2001:db8::1]:3128; ", true},
      {"PROXY a:1; SOCKS4 b:1080 ;  SOCKS5 [::1]:1080; DIRECT;", true},
      {"PROXY proxy_1.example:0; PROXY 192.0.2.10:65535; PROXY 10.0.0.1", true},
      {"PROXY 192.0.2.9:9; SOCKS5 b:1999; SOCKS4 c:49", true},
      {"PROXY [::ffff:192.0.2.1]:80; PROXY [1:2:3:4:5:6:7:8]:80; PROXY [fe80::]:80", true},
      // A name that ends in a dot, or in a part that only looks like a
      // number, is a name to every client.
      {"PROXY proxy.example.:3128; PROXY a.0xg:3128", true},
      // An international name in Punycode, and labels that are none.
      {"PROXY xn--bcher-kva.example:3128", true},
      {"PROXY xn--a.example:3128; ", false},
      {"PROXY xn--www-.example:3128", false},
      // Every client passes over an empty entry, and takes PROXY without a
      // port for port 80.
      {"PROXY a:1;; PROXY b:2", true},
      {"PROXY a; ", true},
      // libproxy takes two spaces after a keyword for a proxy of no host,
      // and drops an answer with an entry of spaces.
      {"PROXY  a:1", false},
      {"PROXY a:1; ; PROXY b:1; ", false},
      // What some client reads otherwise: a keyword not in capitals (Node
      // knows none), HTTPS (libproxy passes over it), HTTP (Chromium passes
      // over it) and SOCKS (SOCKS5 to Node, SOCKS4 to the browsers).
      {"direct", false},
      {"  HTTPS a:443 ;  SOCKS5 b:1080;", false},
      {"HTTP a:1; SOCKS b:2; SOCKS4 c:3; proxy d:4", false},
      {"PROXY 192.0.2.9:9; SOCKS b:1999; HTTPS c:49", false},
      {"direct; Proxy a:1;HTTP b.example:2 ; HTTPS c:443;SOCKS d:1080; socks4 e:1;SOCKS5 "
       "[::1]:1080 ;",
       false},
      {"PROXY a:1; HTTP b:2", false},
      {"PROXY a:1; SOCKS b:2", false},
      {"PROXY a:1; Proxy b:2", false},
      // Ports above 65535, and hosts that are no address or name to some
      // client: an IPv4 number above 255, one with a leading 0, a name that
      // ends in a number, an IPv6 address without brackets or none in them.
      {"PROXY a:65536", false},
      {"PROXY a:99999; ", false},
      {"PROXY a:4294967377", false},
      {"PROXY 256.1.1.1:80; ", false},
      {"PROXY 010.0.0.1:80", false},
      {"PROXY 1.2.3:80", false},
      {"PROXY proxy.1:80", false},
      {"PROXY 0x7f.0.0.1:80", false},
      {"PROXY 256.1.1.1.:80; ", false},
      {"PROXY 127.0.0.1.:3128", false},
      {"PROXY 127.1.:3128", false},
      {"PROXY [zz]:80", false},
      {"PROXY [1:2:3:4:5:6:7:8:9]:80", false},
      {"PROXY [::1::2]:80", false},
      {"PROXY [1:2:3:4:5:6:7]:80", false},
      {"PROXY [1::2:3:4:5:6:7:8]:80", false},
      {"PROXY [1.2.3.4::]:80", false},
      {"PROXY [12345::]:80", false},
      {"PROXY a+b:80", false},
      // Nothing, or nothing but separators.
      {"", false},
      {"   ", false},
      {";", false},
      {" ;; ", false},
      // What a comment line or a '#' in the list makes of an entry.
      {"PROXY # backup proxies; PROXY a:1; ", false},
      {"PROXY a:1 # old; ", false},
      // A scheme before the host, a missing or wrong port, a missing host.
      {"PROXY http://a:1; ", false},
      {"PROXY a:; ", false},
      {"PROXY a:80x; ", false},
      {"PROXY 192.0.2.10:http", false},
      {"PROXY :80; ", false},
      {"PROXY []:80", false},
      {"PROXY [2001:db8::1; ", false},
      {"PROXY 2001:db8::1:3128", false},
      // Not a proxy keyword, or a keyword alone or twice.
      {"FTP a:21", false},
      {"PROXY", false},
      {"PROXYa:1", false},
      {"DIRECT a:1", false},
      {"DIRECT DIRECT", false},
      // A common script that returns a number or a word.
      {"5", false},
      {"4711.5", false},
      {"undefined", false},
  };
  return cases;
}

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PAC_ANSWER_CASES_H_
