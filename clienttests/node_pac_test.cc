// Has Node's PAC stack, pac-proxy-agent and the pac-resolver it runs the
// script with (in QuickJS), use PAC files made by the built program. It is
// the client that reports each attempt, so the try on the dead proxy shows.
// The stack is driven by node/pac_client.js, named by QUENVAR_NODE_CLIENT
// at build time; its npm packages are installed beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clienttests/client_tools.h"
#include "clienttests/loopback_server.h"
#include "clienttests/served_pac.h"

namespace {

using clienttests::RequestLines;
using clienttests::RequestsStartingWith;

constexpr int kClientSeconds = 60;

class NodePac : public clienttests::ServedPacTest {
 protected:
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
  clienttests::DeadPort dead;
  clienttests::LoopbackServer proxy("text/html", clienttests::Page("the proxy"));
  ASSERT_NE(dead.port(), 0);
  ASSERT_NE(proxy.port(), 0);
  ASSERT_NO_FATAL_FAILURE(ServePac(clienttests::LoopbackList(dead.port(), proxy.port())));

  const std::vector<std::string> expected = {
      "failed PROXY 127.0.0.1:" + std::to_string(dead.port()) + " ECONNREFUSED",
      "used PROXY 127.0.0.1:" + std::to_string(proxy.port()),
      "status 200",
      "body \"" + clienttests::Page("the proxy") + "\"",
  };
  EXPECT_EQ(RunClient({"fetch", PacUrl(), "http://site.test/"}), expected);
  ExpectPacFetched("pac-proxy-agent");
  EXPECT_EQ(RequestsStartingWith(proxy, "GET http://site.test/ HTTP/1.1").size(), 1u)
      << "the proxy was asked:\n"
      << RequestLines(proxy);
}

TEST_F(NodePac, PlainHostNameUnderTheCommonRuleGoesDirect) {
  clienttests::LoopbackServer proxy("text/html", clienttests::Page("the proxy"));
  clienttests::LoopbackServer origin("text/html", clienttests::Page("the origin"));
  ASSERT_NE(proxy.port(), 0);
  ASSERT_NE(origin.port(), 0);
  ASSERT_NO_FATAL_FAILURE(ServePac("127.0.0.1:" + std::to_string(proxy.port()) + "\n"));

  // "localhost" is a plain host name that reaches the origin without a
  // name server.
  const std::string url = "http://localhost:" + std::to_string(origin.port()) + "/";
  const std::vector<std::string> expected = {
      "used DIRECT",
      "status 200",
      "body \"" + clienttests::Page("the origin") + "\"",
  };
  EXPECT_EQ(RunClient({"fetch", PacUrl(), url}), expected);
  EXPECT_TRUE(proxy.Requests().empty()) << "the proxy was asked:\n" << RequestLines(proxy);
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

  const std::vector<std::string> expected = {"result \"" + entries + "\""};
  EXPECT_EQ(RunClient({"resolve", File("long.pac"), "http://site.test/"}), expected);
}

}  // namespace
