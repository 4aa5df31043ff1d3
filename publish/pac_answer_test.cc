#include "publish/pac_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AnswerCase {
  const char* answer;
  bool well_formed;
};

TEST(PacAnswer, TellsProxyListsFromEverythingElse) {
  const std::vector<AnswerCase> cases = {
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
      {"PROXY :80; ", false},
      {"PROXY []:80", false},
      {"PROXY [2001:db8::1; ", false},
      {"PROXY 2001:db8::1:3128", false},
      // Not a proxy keyword, or a keyword alone.
      {"FTP a:21", false},
      {"PROXY", false},
      {"PROXYa:1", false},
      {"DIRECT a:1", false},
      // A common script that returns a number or a word.
      {"5", false},
      {"undefined", false},
  };
  for (const AnswerCase& c : cases) {
    EXPECT_EQ(publish::IsWellFormedPacAnswer(c.answer), c.well_formed) << '"' << c.answer << '"';
  }
}

}  // namespace
