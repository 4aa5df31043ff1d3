#include "publish/list_diagnosis.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using publish::DescribeLineFault;
using publish::FindListEncodingFault;
using publish::FindListLineFault;

TEST(ListDiagnosis, NamesTheLineOfARefusedEntryAndWhy) {
  struct Case {
    const char* shape;
    std::string list;
    std::optional<std::string> message;  // for the list named proxies.txt
  };
  const std::vector<Case> cases = {
      {"every line fine", "192.0.2.10:80\n\nproxy.example.net:3128\n[2001:db8::1]:3128\n",
       std::nullopt},
      {"no port, taken as 80", "192.0.2.10\n", std::nullopt},
      {"port above 65535", "192.0.2.10:80\n192.0.2.11:65536\n",
       "proxies.txt, line 2 (\"192.0.2.11:65536\"): port out of range"},
      {"port of five nines", "\n\n192.0.2.11:99999",
       "proxies.txt, line 3 (\"192.0.2.11:99999\"): "
       "port out of range"},
      {"an octet of 256", "256.1.1.1:80\n",
       "proxies.txt, line 1 (\"256.1.1.1:80\"): a host that ends in a number and is no IPv4 "
       "address"},
      {"non-ASCII bytes", "a:1\npr\xC3\xB4xy.example:3128\n",
       "proxies.txt, line 2 (\"pr\\xC3\\xB4xy.example:3128\"): a byte no host name holds"},
      {"a trailing tab", "a:1\t\n",
       "proxies.txt, line 1 (\"a:1\\x09\"): a tab, which WinHTTP keeps in the proxy"},
      {"a port that is no number", "a:8o\n",
       "proxies.txt, line 1 (\"a:8o\"): a port that is not a number"},
      {"bare IPv6", "2001:db8::1:3128\n",
       "proxies.txt, line 1 (\"2001:db8::1:3128\"): an IPv6 address without brackets"},
      {"no address in brackets", "[zz]:80\n",
       "proxies.txt, line 1 (\"[zz]:80\"): no IPv6 address in the brackets"},
      {"a scheme", "socks5://192.0.2.10:1080\n",
       "proxies.txt, line 1 (\"socks5://192.0.2.10:1080\"): the scheme socks5:// before the host"},
      {"a comment line", "# backup\n",
       "proxies.txt, line 1 (\"# backup\"): a byte no host name holds"},
      {"a backslash and a quote", "a\\\"b:1\n",
       "proxies.txt, line 1 (\"a\\x5C\"b:1\"): a byte no host name holds"},
      {"a second entry in one line", "a:1; DIRECT\nb:1;c:2\n",
       "proxies.txt, line 2 (\"b:1;c:2\"): no DIRECT, PROXY, SOCKS4 or SOCKS5 before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::optional<publish::LineFault> fault = FindListLineFault(c.list);
    ASSERT_EQ(fault.has_value(), c.message.has_value());
    if (fault) {
      EXPECT_EQ(DescribeLineFault("proxies.txt", *fault), *c.message);
    }
  }
}

// Lines whose entry every client reads alike, but not as the list meant
// it: a keyword, which would be a proxy's name, a space at either end, and
// port 0, which no client can connect to.
TEST(ListDiagnosis, RefusesALineThatIsNoProxyAsTheListMeansIt) {
  constexpr char kKeyword[] =
      "a keyword alone, which clients take for a proxy's host name: each line is a proxy's "
      "HOST[:PORT], and keywords go in a common file, such as examples/common-direct-last.txt, "
      "which adds DIRECT after the list's proxies";
  struct Case {
    std::string list;
    std::optional<std::size_t> line;
    const char* why;
  };
  std::vector<Case> cases = {
      {"192.0.2.1:3128\n DIRECT \n", 2, kKeyword},
      {" 192.0.2.1:3128\n", 1, "a space at the start of the line"},
      {"192.0.2.1:3128 \n", 1, "a space at the end of the line"},
      {"a:1\n192.0.2.1:3128; \n", 2, "a space at the end of the line"},
      // A space inside the line leaves it to the entry's grammar.
      {"192.0.2.1:3128; ;192.0.2.2:3128\n", 1,
       "an entry of spaces only, which makes libproxy drop the answer"},
      {"192.0.2.1:0\n", 1, "port 0, which no client can connect to"},
      {"a:1\n[::1]:00\n", 2, "port 0, which no client can connect to"},
      {"a:1; SOCKS5 b:0\n", 1, "port 0, which no client can connect to"},
      // Ports with a 0 in them, names that start with a keyword, a keyword
      // with a port, and a list without a line end.
      {"a:10\nb:100\n[::1]:1000\n[::0]:80\nDIRECTION:80\nproxy.example\nsocks5:1080\nHTTP.example:"
       "80",
       std::nullopt, nullptr},
  };
  for (const char* keyword : {"DIRECT", "direct", "PROXY", "Proxy", "SOCKS", "socks", "SOCKS4",
                              "socks4", "SOCKS5", "Socks5", "HTTP", "http", "HTTPS", "hTtPs"}) {
    cases.push_back({std::string("192.0.2.1:3128\n") + keyword, 2, kKeyword});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(publish::EscapedLineText(c.list));
    const std::optional<publish::LineFault> fault = FindListLineFault(c.list);
    ASSERT_EQ(fault.has_value(), c.line.has_value()) << (fault ? fault->why : "");
    if (!fault) continue;
    EXPECT_EQ(fault->number, *c.line);
    EXPECT_EQ(fault->why, c.why);
  }
}

// The line that gave an answer's refused entry, as FindAnswerFault names
// the entry: not an earlier line refused for another entry, and none for an
// entry that no line gave.
TEST(ListDiagnosis, FindsTheLineThatGaveARefusedEntry) {
  const std::string list = "a:1\n# spare\n\nb:99999\nc:1;d:2\n";
  struct Case {
    const char* entry;
    std::optional<std::size_t> line;
  };
  const std::vector<Case> cases = {
      {"PROXY # spare", 2},
      {"PROXY b:99999", 4},
      {"d:2", 5},
      {"DIRECT DIRECT", std::nullopt},
      {"PROXY a:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::optional<publish::LineFault> fault = publish::FindListLineGiving(list, c.entry);
    ASSERT_EQ(fault.has_value(), c.line.has_value());
    if (fault) {
      EXPECT_EQ(fault->number, *c.line);
    }
  }
  EXPECT_EQ(publish::FindListLineGiving(list, "PROXY b:99999")->why, "port out of range");
  // The line found for an entry is named in the list's own words.
  const std::optional<publish::LineFault> spaced =
      publish::FindListLineGiving("a:1\n 192.0.2.1:3128\n", "PROXY  192.0.2.1:3128");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->number, 2u);
  EXPECT_EQ(spaced->why, "a space at the start of the line");
}

TEST(ListDiagnosis, EscapesControlNonAsciiAndBackslashBytesOnly) {
  EXPECT_EQ(publish::EscapedLineText(std::string("a\x01\x1F \x7F\x80\xFF~\\z", 10)),
            "a\\x01\\x1F \\x7F\\x80\\xFF~\\x5Cz");
  EXPECT_EQ(publish::EscapedLineText(std::string("\0", 1)), "\\x00");
}

TEST(ListDiagnosis, RefusesAByteOrderMarkAndUtf16WithTheWayToSavePlainly) {
  constexpr char kMarkOff[] = "sed -i '1s/^\\xEF\\xBB\\xBF//' proxies.txt";
  constexpr char kFromUtf16[] =
      "iconv -f UTF-16 -t UTF-8 -o proxies.txt.new proxies.txt && mv proxies.txt.new proxies.txt";
  constexpr char kFromLittleEndian[] =
      "iconv -f UTF-16LE -t UTF-8 -o proxies.txt.new proxies.txt && mv proxies.txt.new "
      "proxies.txt";
  constexpr char kFromBigEndian[] =
      "iconv -f UTF-16BE -t UTF-8 -o proxies.txt.new proxies.txt && mv proxies.txt.new "
      "proxies.txt";
  struct Case {
    const char* shape;
    std::string bytes;
    const char* names;    // what the message says the list is, or nothing
    const char* command;  // the Linux command that saves it plainly
  };
  const std::vector<Case> cases = {
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "192.0.2.10:80\r\n",
       "starts with the UTF-8 byte order mark", kMarkOff},
      {"UTF-16 little-endian mark",
       std::string("\xFF\xFE"
                   "a\0:\0"
                   "1\0",
                   8),
       "is in UTF-16 (it starts with FF FE)", kFromUtf16},
      {"UTF-16 big-endian mark",
       std::string("\xFE\xFF\0a\0:\0"
                   "1",
                   8),
       "is in UTF-16 (it starts with FE FF)", kFromUtf16},
      {"UTF-16 without a mark",
       std::string("a\0:\0"
                   "1\0\r\0\n\0",
                   10),
       "is in UTF-16 (every other byte is NUL)", kFromLittleEndian},
      {"UTF-16 big-endian without a mark",
       std::string("\0a\0:\0"
                   "1",
                   6),
       "is in UTF-16 (every other byte is NUL)", kFromBigEndian},
      {"a plain list", "192.0.2.10:80\r\n", nullptr, nullptr},
      {"the empty list", "", nullptr, nullptr},
      {"one character in UTF-16", std::string("a\0", 2), "is in UTF-16 (every other byte is NUL)",
       kFromLittleEndian},
      {"one NUL", std::string("\0", 1), nullptr, nullptr},
      {"a NUL now and then", std::string("a\0b:1\n", 6), nullptr, nullptr},
      {"the mark's first byte alone",
       "\xEF"
       "a:1\n",
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::optional<std::string> message = FindListEncodingFault("proxies.txt", c.bytes);
    ASSERT_EQ(message.has_value(), c.names != nullptr);
    if (!message) continue;
    EXPECT_EQ(message->rfind(std::string("proxies.txt ") + c.names, 0), 0u) << *message;
    // Notepad's and PowerShell's way, then Linux's, before the end.
    const std::string save =
        "save it as ANSI or as UTF-8 without a byte order mark (in Notepad: File, Save As, "
        "Encoding \"ANSI\" or \"UTF-8\", not \"UTF-8 with BOM\" or \"UTF-16\"; in PowerShell "
        "5: Set-Content -Encoding ASCII; on Linux: " +
        std::string(c.command) + ") and publish again";
    EXPECT_EQ(message->substr(message->find(": save it") + 2), save) << *message;
  }
}

// The Linux command names the list as one word of the shell, whatever its
// name holds.
TEST(ListDiagnosis, QuotesTheListsNameForTheShell) {
  struct Case {
    const char* list;
    const char* word;
  };
  const std::vector<Case> cases = {
      {"/etc/quenvar/proxies-2_a+b,c:d@e%f=g.txt", "/etc/quenvar/proxies-2_a+b,c:d@e%f=g.txt"},
      {"my list.txt", "'my list.txt'"},
      {"it's.txt", "'it'\\''s.txt'"},
      {"$HOME/*.txt", "'$HOME/*.txt'"},
      {"C:\\Quenvar\\proxies.txt", "'C:\\Quenvar\\proxies.txt'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const std::optional<std::string> message = FindListEncodingFault(c.list, "\xEF\xBB\xBF");
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find(std::string("//' ") + c.word + ") and publish again"),
              std::string::npos)
        << *message;
  }
  const std::optional<std::string> utf16 =
      FindListEncodingFault("my list.txt", std::string("\xFF\xFE"
                                                       "a\0",
                                                       4));
  ASSERT_TRUE(utf16.has_value());
  EXPECT_NE(utf16->find("; on Linux: iconv -f UTF-16 -t UTF-8 -o 'my list.txt.new' 'my list.txt' "
                        "&& mv 'my list.txt.new' 'my list.txt') and publish again"),
            std::string::npos)
      << *utf16;
}

// The list's first bytes come in a block longer than what was read: the
// byte past the end is not the list's, whatever it is.
TEST(ListDiagnosis, JudgesTheEncodingByTheBytesGivenAlone) {
  const std::string block("\0a\0bc", 5);
  // An even and an odd number of bytes, each followed by the "c".
  for (const std::string_view bytes :
       {std::string_view(block).substr(0, 4), std::string_view(block).substr(1, 3)}) {
    SCOPED_TRACE(bytes.size());
    const std::optional<std::string> message = FindListEncodingFault("proxies.txt", bytes);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->rfind("proxies.txt is in UTF-16 (every other byte is NUL)", 0), 0u)
        << *message;
  }
}

}  // namespace
