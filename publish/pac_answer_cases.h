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
      {"direct", true},
      {"PROXY proxy.example.org:80;DIRECT", true},
      {"  HTTPS a:443 ;  SOCKS5 b:1080;", true},
      {"HTTP a:1; SOCKS b:2; SOCKS4 c:3; proxy d:4", true},
      {"PROXY [2001:db8::1]:3128; ", true},
      {"PROXY  a:1", true},
      {"PROXY 192.0.2.9:9; SOCKS b:1999; HTTPS c:49", true},
      {"direct; Proxy a:1;HTTP b.example:2 ; HTTPS c:443;SOCKS d:1080; socks4 e:1;SOCKS5 "
       "[::1]:1080 ;",
       true},
      // Nothing, or nothing but separators.
      {"", false},
      {"   ", false},
      {";", false},
      {"PROXY a:1;; PROXY b:2", false},
      // What a comment line or a '#' in the list makes of an entry.
      {"PROXY # backup proxies; PROXY a:1; ", false},
      {"PROXY a:1 # old; ", false},
      // A scheme before the host, a missing or wrong port, a missing host.
      {"PROXY http://a:1; ", false},
      {"PROXY a; ", false},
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
