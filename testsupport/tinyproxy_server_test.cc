// tinyproxy as the client tests run it: it hands requests on to the origin
// and logs them, and it ends with the fixture or, at the latest, after its
// lifetime.
#include "testsupport/tinyproxy_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/cli_fixture.h"
#include "testsupport/http_get.h"
#include "testsupport/loopback_ports.h"
#include "testsupport/nginx_server.h"

namespace {

using testsupport::AcceptsConnections;
using testsupport::TinyproxyServer;

using TinyproxyFixture = testsupport::CliTest;

TEST_F(TinyproxyFixture, HandsRequestsToTheOriginAndLogsThem) {
  MakeFolder("site");
  Write("site/page.html", "<p>page</p>");
  testsupport::NginxServer origin(File("nginx"), File("site"));
  ASSERT_TRUE(origin.ok()) << origin.error();
  int port = 0;
  {
    TinyproxyServer proxy(File("tinyproxy"), origin.port());
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    port = proxy.port();
    const testsupport::HttpResponse page = testsupport::HttpGet(port, "http://site.test/page.html");
    ASSERT_EQ(page.error, "");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>page</p>");
    EXPECT_EQ(proxy.Requests(), std::vector<std::string>{"GET http://site.test/page.html HTTP/1.0"})
        << proxy.Log();
    EXPECT_NE(origin.AccessLog().find("/page.html HTTP/1."), std::string::npos)
        << origin.AccessLog();
  }
  EXPECT_FALSE(AcceptsConnections(port)) << "tinyproxy still runs after the fixture";
}

TEST_F(TinyproxyFixture, EndsByItselfAfterItsLifetime) {
  const testsupport::ClosedPort origin;
  TinyproxyServer proxy(File("tinyproxy"), origin.port(), 1);
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (AcceptsConnections(proxy.port()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(AcceptsConnections(proxy.port())) << "tinyproxy outlived its lifetime of 1 s";
}

}  // namespace
