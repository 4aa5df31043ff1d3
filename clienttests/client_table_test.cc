// Hands every answer and common-file construct of the answer table to each
// family of PAC clients and checks that the family reads it as the table
// says; and checks that the publisher's check accepts exactly the answers
// that every family reads alike, as written. Each family's test prints its
// measured column ("[ TABLE    ]" lines). The clients but WinHTTP run in a
// network of the test's own with loopback alone where it can be had, and
// every proxy the answers name is a closed port of 127.0.0.1 or a name that
// resolves to nothing (or, for Firefox, to 127.0.0.1), so each client tries
// one entry after another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clienttests/answer_table.h"
#include "clienttests/client_logs.h"
#include "clienttests/client_tools.h"
#include "clienttests/served_pac.h"
#include "publish/pac_answer.h"
#include "publish/pac_size.h"
#include "testsupport/test_files.h"

namespace {

using clienttests::ChromiumProxyLists;
using clienttests::ChromiumReading;
using clienttests::Family;
using clienttests::FirefoxReading;
using clienttests::LibproxyReading;
using clienttests::NodeReadings;
using clienttests::WinHttpReading;

constexpr int kClientSeconds = 90;

// `text` with every byte outside printable ASCII as \xHH, for the printed table.
std::string Escaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      escaped += c;
    } else {
      escaped += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
    }
  }
  return escaped;
}

// The first entry of a reading.
std::string FirstEntry(const std::string& reading) { return reading.substr(0, reading.find("; ")); }

// True when `family`'s reading of the row is the row's entries as written.
// Wine's WinHTTP names only the first entry, which must then be the first
// as written.
bool ReadsAsWritten(Family family, const clienttests::AnswerRow& row) {
  const std::string reading = row.readings.Of(family);
  switch (family) {
    case Family::kPactester:
      return reading == "=";
    case Family::kWinHttp:
      return reading == FirstEntry(row.as_written);
    default:
      return reading == row.as_written;
  }
}

TEST(ClientTableCheck, AcceptsExactlyTheAnswersEveryFamilyReadsAsWritten) {
  for (const clienttests::AnswerRow& row : clienttests::AnswerRows()) {
    bool every_family = true;
    std::string otherwise;
    for (const Family family : clienttests::kFamilies) {
      if (ReadsAsWritten(family, row)) continue;
      every_family = false;
      otherwise += std::string(" ") + clienttests::FamilyName(family);
    }
    const std::optional<publish::AnswerFault> fault = publish::FindAnswerFault(row.answer);
    std::cout << "[ VERDICT  ] " << row.what << " | "
              << (fault ? "refused: " + fault->why : std::string("accepted")) << "\n";
    EXPECT_EQ(publish::IsWellFormedPacAnswer(row.answer), every_family)
        << row.what << ": read otherwise by" << (otherwise.empty() ? " none" : otherwise);
  }
}

class ClientTable : public clienttests::ServedPacTest {
 protected:
  // Writes `pac` into www/proxy.pac and has nginx serve the folder www, in
  // place of an earlier server. Check with ASSERT_NO_FATAL_FAILURE.
  void Serve(const std::string& pac) {
    MakeFolder("www");
    Write("www/proxy.pac", pac);
    pac_server_.reset();
    pac_server_ = std::make_unique<testsupport::NginxServer>(
        File("nginx" + std::to_string(++pac_servers_)), File("www"));
    ASSERT_TRUE(pac_server_->ok()) << pac_server_->error();
  }

  // The hosts of the answer rows.
  static std::vector<std::string> RowHosts() {
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < clienttests::AnswerRows().size(); ++i) {
      hosts.push_back(clienttests::RowHost(i));
    }
    return hosts;
  }

  // `client`'s full name, or the empty text after failing the test.
  static std::string Find(const std::string& client, const std::string& package) {
    const std::string found = clienttests::FindOnPath(client);
    if (found.empty()) ADD_FAILURE() << clienttests::MissingClient(client, package);
    return found;
  }

  // Each family's readings of the served PAC file for `hosts` (http://HOST/).
  std::vector<std::string> ReadAll(Family family, const std::vector<std::string>& hosts) {
    switch (family) {
      case Family::kPactester:
        return PactesterReadings(hosts);
      case Family::kChromium:
        return ChromiumReadings(hosts);
      case Family::kFirefox:
        return FirefoxReadings(hosts);
      case Family::kNode:
        return NodeReadingsOf(hosts);
      case Family::kLibproxy:
        return LibproxyReadings(hosts);
      case Family::kWinHttp:
        return WinHttpReadings(hosts);
    }
    return {};
  }

  std::vector<std::string> PactesterReadings(const std::vector<std::string>& hosts) {
    const std::string pactester = Find("pactester", "libpacparser1");
    std::vector<std::string> readings;
    for (const std::string& host : hosts) {
      const testsupport::ProgramResult result = testsupport::RunProgram(
          {pactester, "-p", File("www/proxy.pac"), "-u", "http://" + host + "/", "-c", "127.0.0.1"},
          folder_.path().string(), 30);
      std::string answer = result.out;
      if (!answer.empty() && answer.back() == '\n') answer.pop_back();
      readings.push_back(result.exit_status != 0 ? "(fails)" : answer);
    }
    return readings;
  }

  std::vector<std::string> ChromiumReadings(const std::vector<std::string>& hosts) {
    const std::string chromium = Find("chromium", "chromium");
    std::string page = "<html><body>";
    for (const std::string& host : hosts) page += "<img src=\"http://" + host + "/\">";
    Write("www/page.html", page + "</body></html>");
    // Every name but 127.0.0.1 is unknown, so that each proxy and each
    // DIRECT request fails at once.
    std::vector<std::string> command = clienttests::ChromiumCommand(
        chromium, File("profile"), PacUrl(), "EXCLUDE 127.0.0.1, MAP * ~NOTFOUND");
    command.push_back("--log-net-log=" + File("net.json"));
    command.push_back("--dump-dom");
    command.push_back(pac_server_->Url("/page.html"));
    RunBrowser("Chromium", command);
    const std::map<std::string, std::string> lists =
        ChromiumProxyLists(Bytes("net.json").value_or(""));
    std::vector<std::string> readings;
    for (const std::string& host : hosts) {
      const auto list = lists.find(host);
      if (list == lists.end()) {
        readings.push_back("(not asked)");
        continue;
      }
      readings.push_back(ChromiumReading(list->second));
    }
    return readings;
  }

  // One Firefox run for each host, as its log does not say which request
  // gave up which proxy. Firefox never ends the load of a picture under some
  // answers (a port above 65535): a run that has not ended after 12 s reads
  // "(hangs)".
  std::vector<std::string> FirefoxReadings(const std::vector<std::string>& hosts) {
    constexpr int kFirefoxSeconds = 12;
    const std::string firefox = Find("firefox-esr", "firefox-esr");
    MakeFolder("home");
    std::vector<std::string> readings;
    for (const std::string& host : hosts) {
      const std::string profile = "ff" + std::to_string(runs_++);
      MakeFolder(profile);
      // A page of 127.0.0.1, which Firefox never asks a proxy for, with a
      // picture of the host: the page loads whatever the picture does.
      Write("www/" + profile + ".html",
            "<html><body><img src=\"http://" + host + "/\"></body></html>");
      Write(profile + "/user.js", clienttests::FirefoxPacPrefs(PacUrl()));
      const std::string log = File(profile + ".log");
      const testsupport::ProgramResult result = testsupport::RunProgramGroup(
          {"env", "HOME=" + File("home"), "XDG_CONFIG_HOME=" + File("home/config"),
           "XDG_CACHE_HOME=" + File("home/cache"), "MOZ_CRASHREPORTER_DISABLE=1",
           "MOZ_REMOTE_SETTINGS_DEVTOOLS=1", "MOZ_LOG=proxy:5,sync", "MOZ_LOG_FILE=" + log, firefox,
           "--headless", "--no-remote", "--profile", File(profile), "--screenshot",
           File(profile + ".png"), pac_server_->Url("/" + profile + ".html")},
          folder_.path().string(), kFirefoxSeconds);
      if (result.timed_out) {
        readings.push_back("(hangs)");
        continue;
      }
      EXPECT_EQ(result.exit_status, 0) << result.err;
      // The parent process writes its log under the name with ".moz_log" added.
      readings.push_back(FirefoxReading(testsupport::ReadBytes(log + ".moz_log").value_or("")));
    }
    return readings;
  }

  std::vector<std::string> NodeReadingsOf(const std::vector<std::string>& hosts) {
    const std::string node = Find("node", "nodejs");
    std::vector<std::string> command = {node, QUENVAR_NODE_CLIENT, "attempts", PacUrl()};
    for (const std::string& host : hosts) command.push_back("http://" + host + "/");
    const testsupport::ProgramResult result =
        testsupport::RunProgramGroup(command, folder_.path().string(), kClientSeconds);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return NodeReadings(result.out);
  }

  std::vector<std::string> LibproxyReadings(const std::vector<std::string>& hosts) {
    const std::string proxy = Find("proxy", "libproxy-tools");
    const std::string stdbuf = Find("stdbuf", "coreutils");
    std::vector<std::string> command = {
        "env", "-i", "PX_CONFIG_ORDER=envvar", "http_proxy=pac+" + PacUrl(), stdbuf, "-oL", proxy};
    for (const std::string& host : hosts) command.push_back("http://" + host + "/");
    const testsupport::ProgramResult result =
        testsupport::RunProgram(command, folder_.path().string(), kClientSeconds);
    const std::vector<std::string> lines = clienttests::Lines(result.out);
    // The tool may crash at its end, after its answers (see libproxy_test.cc).
    EXPECT_EQ(lines.size(), hosts.size()) << result.err;
    std::vector<std::string> readings;
    for (const std::string& line : lines) readings.push_back(LibproxyReading(line));
    return readings;
  }

  std::vector<std::string> WinHttpReadings(const std::vector<std::string>& hosts) {
    const char* probe = std::getenv("QUENVAR_WINHTTP_PROBE");
    if (probe == nullptr) {
      ADD_FAILURE() << "QUENVAR_WINHTTP_PROBE names winhttp_probe.exe of the Windows build";
      return {};
    }
    std::vector<std::string> readings;
    for (const std::string& host : hosts) {
      std::vector<std::string> words = LauncherWords();
      words.insert(words.end(), {probe, PacUrl(), "http://" + host + "/"});
      const testsupport::ProgramResult result =
          testsupport::RunProgram(words, folder_.path().string(), kClientSeconds);
      EXPECT_FALSE(result.timed_out)
          << "the probe did not finish within " << kClientSeconds << " s";
      // A script that WinHTTP cannot run gives ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT.
      readings.push_back(result.exit_status == 0 ? WinHttpReading(clienttests::Lines(result.out))
                                                 : "(fails)");
      if (result.exit_status != 0) std::cout << "[ NOTE     ] the probe: " << result.err;
    }
    return readings;
  }

  // Measures `family` on every row and checks each reading against the
  // table; prints the measured column.
  void ExpectTheTablesReadings(Family family) {
    const std::string name = clienttests::FamilyName(family);
    // Not WinHTTP: Wine makes its sockets in the Wine server, which another
    // test may have started in the machine's network, where this test's
    // servers would then be out of its reach.
    if (family != Family::kWinHttp) IsolateNetwork(name);
    // libproxy drops every answer that ends in a separator; the table gives
    // it the answers as examples/common-for-libproxy.txt hands them on.
    ASSERT_NO_FATAL_FAILURE(Serve(clienttests::AnswerTablePac(family == Family::kLibproxy)));
    const std::vector<std::string> readings = ReadAll(family, RowHosts());
    const auto& rows = clienttests::AnswerRows();
    ASSERT_EQ(readings.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::cout << "[ TABLE    ] " << name << " | " << rows[i].what << " | " << Escaped(readings[i])
                << "\n";
      EXPECT_EQ(readings[i], Expected(rows[i].readings.Of(family), rows[i].answer, family))
          << name << ", " << rows[i].what;
    }
    for (const clienttests::ScriptRow& row : clienttests::ScriptRows()) {
      ASSERT_NO_FATAL_FAILURE(Serve(clienttests::ScriptPac(row)));
      const std::vector<std::string> reading = ReadAll(family, {"script.test"});
      ASSERT_EQ(reading.size(), 1u);
      std::cout << "[ TABLE    ] " << name << " | " << row.what << " | " << Escaped(reading[0])
                << "\n";
      EXPECT_EQ(reading[0], Expected(row.readings.Of(family), clienttests::kScriptAnswer, family))
          << name << ", " << row.what;
    }
  }

  // The table's reading, with pactester's "=" as the answer itself.
  static std::string Expected(const std::string& reading, const std::string& answer,
                              Family family) {
    return family == Family::kPactester && reading == "=" ? answer : reading;
  }

  int runs_ = 0;
};

// A PAC file of `size` bytes that answers "PROXY 127.0.0.1:3128" for every
// host: the function, then a comment that fills it up.
std::string PacFileOfSize(std::size_t size) {
  std::string pac = "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:3128\"; }\n";
  const std::string line = "// " + std::string(76, 'x') + "\n";
  while (pac.size() + line.size() <= size) pac += line;
  pac += "//";
  pac.append(size - pac.size() - 1, 'x');
  return pac + "\n";
}

// Chromium's fetcher takes a PAC file of up to 1 MiB and goes direct
// without one larger, as the publisher's size limit says.
TEST_F(ClientTable, ChromiumTakesAPacFileOfOneMebibyteAndIgnoresALargerOne) {
  IsolateNetwork("Chromium");
  const std::string largest = PacFileOfSize(publish::kMostPacBytes);
  const std::string larger = PacFileOfSize(publish::kMostPacBytes + 1);
  ASSERT_EQ(largest.size(), publish::kMostPacBytes);
  ASSERT_EQ(larger.size(), publish::kMostPacBytes + 1);
  ASSERT_NO_FATAL_FAILURE(Serve(largest));
  EXPECT_EQ(ChromiumReadings({"site.test"}), std::vector<std::string>{"PROXY 127.0.0.1:3128"});
  ASSERT_NO_FATAL_FAILURE(Serve(larger));
  EXPECT_EQ(ChromiumReadings({"site.test"}), std::vector<std::string>{"DIRECT"});
}

TEST_F(ClientTable, Pactester) { ExpectTheTablesReadings(Family::kPactester); }
TEST_F(ClientTable, Chromium) { ExpectTheTablesReadings(Family::kChromium); }
TEST_F(ClientTable, Firefox) { ExpectTheTablesReadings(Family::kFirefox); }
TEST_F(ClientTable, Node) { ExpectTheTablesReadings(Family::kNode); }
TEST_F(ClientTable, Libproxy) { ExpectTheTablesReadings(Family::kLibproxy); }
// Run from the Windows build tree, which builds the probe.
TEST_F(ClientTable, WinHttp) { ExpectTheTablesReadings(Family::kWinHttp); }

}  // namespace
