// Has Node's PAC stack, pac-proxy-agent and the pac-resolver it runs the
// script with (in QuickJS), use PAC files made by the built program, served
// by nginx, and fetch through tinyproxy. It is the client that reports each
// attempt, so the try on the dead proxy shows. The test runs in a network of
// its own with loopback alone where it can.
// The stack is driven by node/pac_client.js, named by QUENVAR_NODE_CLIENT
// at build time; its npm packages are installed beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/served_pac.h"
#include "testsupport/test_files.h"

namespace {

constexpr int kClientSeconds = 60;

// `text` as a JSON string, as pac_client.js prints texts.
std::string Json(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return json + "\"";
}

class NodePac : public clienttests::ServedPacTest {
 protected:
  // Starts the site and serves a PAC file that lists a port that refuses
  // connections first and the proxy second, with a common file that sends
  // plain host names DIRECT; in a network of the test's own where it can be
  // had. Check with ASSERT_NO_FATAL_FAILURE.
  void ServeSiteAndPac() {
    IsolateNetwork("Node");
    ASSERT_NO_FATAL_FAILURE(StartSite());
    ASSERT_NO_FATAL_FAILURE(ServePac(clienttests::LoopbackList(dead_->port(), proxy_->port())));
  }

  // The lines pac_client.js prints for these words. Fails the test when Node
  // or the npm packages are missing, or the client fails.
  std::vector<std::string> RunClient(const std::vector<std::string>& words) {
    const std::string node = clienttests::FindOnPath("node");
    const std::string client = QUENVAR_NODE_CLIENT;
    if (node.empty()) {
      ADD_FAILURE() << clienttests::MissingClient("node", "nodejs");
      return {};
    }
    const std::filesystem::path modules =
        std::filesystem::path(client).parent_path() / "node_modules" / "pac-proxy-agent";
    if (!std::filesystem::is_directory(modules)) {
      ADD_FAILURE() << modules.string()
                    << " is missing: run npm ci in clienttests/node (bash tools/test.sh does so)";
      return {};
    }
    std::vector<std::string> command = {node, client};
    command.insert(command.end(), words.begin(), words.end());
    const testsupport::ProgramResult result =
        testsupport::RunProgramGroup(command, folder_.path().string(), kClientSeconds);
    EXPECT_FALSE(result.timed_out) << "Node did not finish within " << kClientSeconds << " s";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return clienttests::Lines(result.out);
  }
};

TEST_F(NodePac, TriesTheDeadEntryFirstThenFetchesThroughTheLiveOne) {
  ASSERT_NO_FATAL_FAILURE(ServeSiteAndPac());
  const std::vector<std::string> expected = {
      "failed PROXY 127.0.0.1:" + std::to_string(dead_->port()) + " ECONNREFUSED",
      "used PROXY 127.0.0.1:" + std::to_string(proxy_->port()),
      "status 200",
      "body " + Json(SitePage()),
  };
  EXPECT_EQ(RunClient({"fetch", PacUrl(), "http://site.test/page.html"}), expected);
  ExpectPacFetched("pac-proxy-agent");
  ExpectFetchedThroughTheProxy("/page.html");
}

TEST_F(NodePac, PlainHostNameUnderTheCommonRuleGoesDirect) {
  ASSERT_NO_FATAL_FAILURE(ServeSiteAndPac());
  // "localhost" is a plain host name that reaches the origin without a
  // name server.
  const std::string url = "http://localhost:" + std::to_string(origin_->port()) + "/page.html";
  const std::vector<std::string> expected = {
      "used DIRECT",
      "status 200",
      "body " + Json(SitePage()),
  };
  EXPECT_EQ(RunClient({"fetch", PacUrl(), url}), expected);
  ExpectFetchedDirect("localhost", "/page.html");
}

TEST_F(NodePac, AThousandLineListResolvesToThoseEntriesInOrder) {
  // Host names, addresses and ports of several shapes, with CR LF line ends
  // and a blank line now and then.
  std::string list;
  std::string entries;
  for (int i = 0; i < 1000; ++i) {
    const std::string line =
        i % 3 == 0 ? "proxy-" + std::to_string(i) + ".example.net:" + std::to_string(3128 + i)
                   : "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "." +
                         std::to_string(1 + i % 7) + ":" + std::to_string(8000 + i % 100);
    list += line + (i % 2 == 0 ? "\r\n" : "\n");
    if (i % 97 == 0) list += "\r\n";
    entries += "PROXY " + line + "; ";
  }
  Write("long.txt", list);
  ASSERT_EQ(Run({"long.txt", "long.pac"}), testsupport::kOk);

  const std::vector<std::string> expected = {"result " + Json(entries)};
  EXPECT_EQ(RunClient({"resolve", File("long.pac"), "http://site.test/"}), expected);
}

// pac-resolver gives the list's answer without its final "; " under the
// common file for libproxy, as it gives the rest.
TEST_F(NodePac, CommonFileForLibproxyTakesOnlyTheFinalSeparatorOff) {
  Write("libproxy.txt",
        testsupport::ReadBytes(QUENVAR_EXAMPLES_DIR "/common-for-libproxy.txt").value_or(""));
  Write("list.txt", "192.0.2.10:80\r\n192.0.2.11:8080\r\n");
  ASSERT_EQ(Run({"list.txt", "list.pac", "libproxy.txt"}), testsupport::kOk);
  EXPECT_EQ(
      RunClient({"resolve", File("list.pac"), "http://site.test/"}),
      std::vector<std::string>{"result " + Json("PROXY 192.0.2.10:80; PROXY 192.0.2.11:8080")});
  EXPECT_EQ(RunClient({"resolve", File("list.pac"), "http://intranet/"}),
            std::vector<std::string>{"result " + Json("DIRECT")});
}

// Under the common file that ends the answer in DIRECT, a list whose every
// proxy is down still gets the page: the agent tries the proxy, then goes
// direct.
TEST_F(NodePac, CommonFileWithDirectLastGoesDirectWhenEveryProxyIsDown) {
  IsolateNetwork("Node");
  ASSERT_NO_FATAL_FAILURE(StartSite());
  const std::optional<std::string> common =
      testsupport::ReadBytes(QUENVAR_EXAMPLES_DIR "/common-direct-last.txt");
  ASSERT_TRUE(common.has_value());
  const std::string dead = "127.0.0.1:" + std::to_string(dead_->port());
  ASSERT_NO_FATAL_FAILURE(ServePac(dead + "\n", *common));
  // 127.0.0.1 is no plain host name, so the list's answer holds for it.
  const std::string url = "http://127.0.0.1:" + std::to_string(origin_->port()) + "/page.html";
  const std::vector<std::string> expected = {
      "failed PROXY " + dead + " ECONNREFUSED",
      "used DIRECT",
      "status 200",
      "body " + Json(SitePage()),
  };
  EXPECT_EQ(RunClient({"fetch", PacUrl(), url}), expected);
  // The agent names the whole URL in the request line even when it goes
  // direct; the proxy, which is never reached, was sent nothing.
  EXPECT_EQ(OriginRequestsFor("/page.html").size(), 1u);
  EXPECT_EQ(proxy_->Requests(), std::vector<std::string>{});
}

}  // namespace
