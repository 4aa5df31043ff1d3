#include "publish/pac_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "publish/pac_answer_cases.h"

namespace {

TEST(PacAnswer, TellsProxyListsFromEverythingElse) {
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    EXPECT_EQ(publish::IsWellFormedPacAnswer(c.answer), c.well_formed) << '"' << c.answer << '"';
  }
}

// The grammar's edges, which the shared table leaves to this one: the
// bounds of each class of bytes, the numbers of an address, and which
// entry is refused and in what words, as the publisher's message gives
// them.
TEST(PacAnswer, NamesTheFirstEntrySomeClientReadsOtherwiseAndWhy) {
  constexpr char kNoAddress[] = "a host that ends in a number and is no IPv4 address";
  constexpr char kNotInBrackets[] = "no IPv6 address in the brackets";
  constexpr char kNoKeyword[] = "no DIRECT, PROXY, SOCKS4 or SOCKS5 before it";
  constexpr char kNotCapitals[] = "a keyword not in capitals";
  constexpr char kSpacesOnly[] = "an entry of spaces only, which makes libproxy drop the answer";
  constexpr char kNoIdn[] = "an xn-- label that is no international name IDNA allows";
  struct Case {
    const char* answer;
    const char* entry;  // the refused entry; nullptr when the answer is taken
    const char* why;
  };
  const std::vector<Case> cases = {
      // An empty entry is passed over, and the entries after it still count.
      {"PROXY a:80;; PROXY b:99999", "PROXY b:99999", "port out of range"},
      {";;PROXY a:80;;", nullptr, nullptr},
      {" ; ", "", "no entry at all"},
      // One of spaces is not, but spaces after the last ";" are.
      {"; ;PROXY a:80; ;", "", kSpacesOnly},
      {"PROXY a:1; ; PROXY b:1", "", kSpacesOnly},
      {"PROXY a:1;   ;", "", kSpacesOnly},
      {"PROXY a:1; ; PROXY b:99999", "", kSpacesOnly},
      {"PROXY a:1;;PROXY b:1;   ", nullptr, nullptr},
      // One space after the keyword; spaces after the proxy and before the
      // keyword are read alike.
      {"PROXY  a:1", "PROXY  a:1",
       "more than one space after PROXY, which libproxy reads as a proxy of no host"},
      {"PROXY a:1; SOCKS5   b:1", "SOCKS5   b:1",
       "more than one space after SOCKS5, which libproxy reads as a proxy of no host"},
      {"PROXY a:1 ; PROXY b:1   ;  SOCKS4 c:1", nullptr, nullptr},
      // The ends of the classes of a host name's bytes, and "-" among them.
      {"PROXY A:1; PROXY Z:1; PROXY a:1; PROXY z:1", nullptr, nullptr},
      {"PROXY a-b:1; PROXY 0_9:1", nullptr, nullptr},
      {"PROXY a@b:1", "PROXY a@b:1", "a byte no host name holds"},
      {"PROXY a[b:1", "PROXY a[b:1", "a byte no host name holds"},
      {"PROXY a`b:1", "PROXY a`b:1", "a byte no host name holds"},
      {"PROXY a{b:1", "PROXY a{b:1", "a byte no host name holds"},
      // IPv4 numbers: four of them, each 0 to 255 in 1 to 3 digits, none
      // with a leading 0, and nothing but digits.
      {"PROXY 0.0.0.0:1; PROXY 255.255.255.255:1", nullptr, nullptr},
      {"PROXY 01.1.1.1:80", "PROXY 01.1.1.1:80", kNoAddress},
      {"PROXY 192.0.2.01:80", "PROXY 192.0.2.01:80", kNoAddress},
      {"PROXY 1a.1.1.1:80", "PROXY 1a.1.1.1:80", kNoAddress},
      {"PROXY 1..1.1:80", "PROXY 1..1.1:80", kNoAddress},
      {"PROXY 1.2.3.4.5:80", "PROXY 1.2.3.4.5:80", kNoAddress},
      {"PROXY 1.1.1.1000:80", "PROXY 1.1.1.1000:80", kNoAddress},
      // 2^32, which a 32-bit count would take for 0.
      {"PROXY 1.1.1.4294967296:80", "PROXY 1.1.1.4294967296:80", kNoAddress},
      // What browsers take for a number in a name's last part: digits, or
      // 0x or 0X and more; a name that only holds digits elsewhere is a name.
      {"PROXY 5:80", "PROXY 5:80", kNoAddress},
      {"PROXY a.0x1:80", "PROXY a.0x1:80", kNoAddress},
      {"PROXY a.0X1:80", "PROXY a.0X1:80", kNoAddress},
      {"PROXY a.0x:80", "PROXY a.0x:80", kNoAddress},
      {"PROXY a5:80; PROXY 5a:80; PROXY a.0a:80; PROXY 0.a:80", nullptr, nullptr},
      // 0x and hex digits, upper or lower case, and nothing else after it.
      {"PROXY a.0XfF:80", "PROXY a.0XfF:80", kNoAddress},
      {"PROXY a.0x09afAF:80", "PROXY a.0x09afAF:80", kNoAddress},
      {"PROXY a.0xg:80; PROXY a.0x1g:80; PROXY a.0XG:80; PROXY a.x1:80", nullptr, nullptr},
      // One dot at the end is taken off before the last part is read, as
      // the browsers do, and a plain IPv4 address has none.
      {"PROXY 256.1.1.1.:80", "PROXY 256.1.1.1.:80", kNoAddress},
      {"PROXY example.123.:80", "PROXY example.123.:80", kNoAddress},
      {"PROXY 0x7f.1.:80", "PROXY 0x7f.1.:80", kNoAddress},
      {"PROXY 10.1.:80", "PROXY 10.1.:80", kNoAddress},
      {"PROXY 1.2.3.:80", "PROXY 1.2.3.:80", kNoAddress},
      {"PROXY 127.0.0.010.:80", "PROXY 127.0.0.010.:80", kNoAddress},
      {"PROXY 0127.0.0.1.:80", "PROXY 0127.0.0.1.:80", kNoAddress},
      {"PROXY a.0x.:80", "PROXY a.0x.:80", kNoAddress},
      {"PROXY 5.:80", "PROXY 5.:80", kNoAddress},
      {"PROXY 127.0.0.1.:80", "PROXY 127.0.0.1.:80", "an IPv4 address with a dot at its end"},
      {"PROXY 127.0.0.1.", "PROXY 127.0.0.1.", "an IPv4 address with a dot at its end"},
      {"PROXY proxy.example.:80; PROXY a.0xg.:80; PROXY a1.:80", nullptr, nullptr},
      // An xn-- label, its prefix in any case, must be Punycode of a label
      // that IDNA allows: not empty, with a code point above 127 (else it
      // would be written as itself), no "-" at either end, and no control,
      // noncharacter or code point that is no text.
      {"PROXY xn--bcher-kva.example:3128; PROXY XN--BCHER-KVA.example:1; PROXY a.Xn--bcher-kva:1",
       nullptr, nullptr},
      {"PROXY xn--ihqwcrb4cv8a8dqg056pqjye.example:1; PROXY xn--n28h:1", nullptr, nullptr},
      {"PROXY xn-bcher-kva:1; PROXY xn.example:1; PROXY axn--a:1", nullptr, nullptr},
      {"PROXY xn--a.example:3128", "PROXY xn--a.example:3128", kNoIdn},
      {"PROXY xn--www-.example:3128", "PROXY xn--www-.example:3128", kNoIdn},
      {"PROXY a.xn--5a:1", "PROXY a.xn--5a:1", kNoIdn},
      {"PROXY xn--.example:1", "PROXY xn--.example:1", kNoIdn},
      {"PROXY xn--a-:1", "PROXY xn--a-:1", kNoIdn},
      {"PROXY xn---bcher-4ya:1", "PROXY xn---bcher-4ya:1", kNoIdn},
      {"PROXY xn--bcher--3ya:1", "PROXY xn--bcher--3ya:1", kNoIdn},
      {"PROXY xn--266c:1", "PROXY xn--266c:1", kNoIdn},
      {"PROXY xn--a-u10i:1", "PROXY xn--a-u10i:1", kNoIdn},
      {"PROXY XN--0N7C:1", "PROXY XN--0N7C:1", kNoIdn},
      {"PROXY xn--ab_c:1", "PROXY xn--ab_c:1", kNoIdn},
      {"PROXY xn--ib9b:1", "PROXY xn--ib9b:1", kNoIdn},
      {"PROXY xn--en32g:1", "PROXY xn--en32g:1", kNoIdn},
      {"PROXY proxy.xn--99999999999999a.example:1", "PROXY proxy.xn--99999999999999a.example:1",
       kNoIdn},
      // IPv6: hex digits at the ends of their classes, and none beyond them.
      {"PROXY [A:F:a:f:0:9::]:80", nullptr, nullptr},
      {"PROXY [::g]:80", "PROXY [::g]:80", kNotInBrackets},
      {"PROXY [::G]:80", "PROXY [::G]:80", kNotInBrackets},
      // Seven groups around an empty run, eight without one, of which an
      // IPv4 address at the end counts two.
      {"PROXY [1:2:3:4:5:6:7::]:80; PROXY [::2:3:4:5:6:7:8]:80", nullptr, nullptr},
      {"PROXY [1:2:3:4:5:6:192.0.2.1]:80; PROXY [1:2:3:4:5::192.0.2.1]:80", nullptr, nullptr},
      {"PROXY [1:2:3:4:5:6:7:192.0.2.1]:80", "PROXY [1:2:3:4:5:6:7:192.0.2.1]:80", kNotInBrackets},
      {"PROXY [::1.2.3.256]:80", "PROXY [::1.2.3.256]:80", kNotInBrackets},
      {"PROXY [1:::2]:80", "PROXY [1:::2]:80", kNotInBrackets},
      // A scheme before the host, in any case and with or without a port;
      // none where what comes before "://" is no scheme's name.
      {"PROXY http://a:1", "PROXY http://a:1", "the scheme http:// before the host"},
      {"PROXY HTTPS://a", "PROXY HTTPS://a", "the scheme HTTPS:// before the host"},
      {"SOCKS5 socks5://[::1]:1080", "SOCKS5 socks5://[::1]:1080",
       "the scheme socks5:// before the host"},
      {"PROXY a:1; PROXY svn+ssh.2-x://b", "PROXY svn+ssh.2-x://b",
       "the scheme svn+ssh.2-x:// before the host"},
      {"PROXY 1http://a:1", "PROXY 1http://a:1", "an IPv6 address without brackets"},
      {"PROXY ://a", "PROXY ://a", "no host"},
      // What follows the host, and what is missing around it.
      {"PROXY [2001:db8::1", "PROXY [2001:db8::1", "an IPv6 address without its closing bracket"},
      {"PROXY fe80::1", "PROXY fe80::1", "an IPv6 address without brackets"},
      {"PROXY [::1]x80", "PROXY [::1]x80", "a byte no host name holds"},
      {"PROXY [::1]", nullptr, nullptr},
      {"SOCKS5 [::1]", "SOCKS5 [::1]", "no port"},
      {"SOCKS4 a", "SOCKS4 a", "no port"},
      {"PROXY a:", "PROXY a:", "a port that is not a number"},
      {"PROXY a:1; SOCKS4", "SOCKS4", "no proxy after SOCKS4"},
      {"PROXY a:1\t", "PROXY a:1\t", "a tab, which WinHTTP keeps in the proxy"},
      // Keywords: whole words, in capitals.
      {"HTTP a:1", "HTTP a:1", "the keyword HTTP, which Chromium and libproxy pass over"},
      {"HTTPS a:443", "HTTPS a:443", "an HTTPS proxy, which libproxy passes over"},
      {"SOCKS a:1", "SOCKS a:1",
       "the keyword SOCKS, which Node takes for SOCKS5 and the browsers for SOCKS4"},
      {"proxy a:1", "proxy a:1", kNotCapitals},
      {"Proxy a:1", "Proxy a:1", kNotCapitals},
      {"PROXY a:1; socks5 b:1", "socks5 b:1", kNotCapitals},
      {"direct", "direct", kNotCapitals},
      {"DIRECT a:1", "DIRECT a:1", "DIRECT followed by more"},
      {"PROX a:1", "PROX a:1", kNoKeyword},
      {"PROXYY a:1", "PROXYY a:1", kNoKeyword},
      {"QROXY a:1", "QROXY a:1", kNoKeyword},
      {"PRAXY a:1", "PRAXY a:1", kNoKeyword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.answer + "\"");
    const std::optional<publish::AnswerFault> fault = publish::FindAnswerFault(c.answer);
    ASSERT_EQ(fault.has_value(), c.entry != nullptr) << (fault ? fault->why : "");
    if (!fault) continue;
    EXPECT_EQ(fault->entry, c.entry);
    EXPECT_EQ(fault->why, c.why);
  }
}

}  // namespace
