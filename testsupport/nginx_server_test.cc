// nginx with the shipped snippet serves the PAC file the program wrote as
// /proxy.pac and /wpad.dat, byte for byte, with the PAC content type, and
// leaves the rest of the site as it was.
#include "testsupport/nginx_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/cli_fixture.h"
#include "testsupport/http_get.h"
#include "testsupport/loopback_ports.h"

namespace {

using testsupport::HttpGet;
using testsupport::HttpResponse;
using testsupport::NginxPlacement;
using testsupport::NginxServer;

constexpr char kPacType[] = "application/x-ns-proxy-autoconfig";

using NginxSnippet = testsupport::CliTest;

TEST_F(NginxSnippet, ServesThePacFileAsProxyPacAndWpadDat) {
  struct Case {
    const char* name;
    NginxPlacement placement;
    const char* other_dat_type;  // what the rest of the site gives for a .dat file
  };
  const std::vector<Case> cases = {
      {"in a site's server", NginxPlacement::kSiteServer, "text/plain"},
      {"in a server of its own", NginxPlacement::kOwnServer, "application/octet-stream"},
  };
  MakeFolder("www");
  Write("list.txt", "192.0.2.10:3128\n192.0.2.11:8080\n");
  Write("common.txt", "\nif (isPlainHostName(host)) return \"DIRECT\";\n");
  ASSERT_EQ(Run({"list.txt", File("www/proxy.pac"), "common.txt"}), testsupport::kOk);
  const std::optional<std::string> pac = Bytes("www/proxy.pac");
  ASSERT_TRUE(pac.has_value());
  ASSERT_NE(pac->find("PROXY 192.0.2.11:8080; "), std::string::npos);
  Write("www/index.html", "<p>site</p>");
  Write("www/other.dat", "data");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port = 0;
    {
      NginxServer nginx(File(std::string("nginx-") + c.name), File("www"), c.placement);
      ASSERT_TRUE(nginx.ok()) << nginx.error();
      port = nginx.port();
      for (const char* path : {"/proxy.pac", "/wpad.dat"}) {
        SCOPED_TRACE(path);
        const HttpResponse response = HttpGet(port, path);
        ASSERT_EQ(response.error, "");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.Header("Content-Type"), kPacType);
        EXPECT_EQ(response.body, *pac);
      }
      const HttpResponse page = HttpGet(port, "/index.html");
      EXPECT_EQ(page.status, 200);
      EXPECT_EQ(page.Header("Content-Type"), "text/html");
      const HttpResponse other = HttpGet(port, "/other.dat");
      EXPECT_EQ(other.status, 200);
      EXPECT_EQ(other.Header("Content-Type"), c.other_dat_type);
      EXPECT_EQ(other.body, "data");
      const std::string log = nginx.AccessLog();
      EXPECT_NE(log.find("\"GET /proxy.pac HTTP/1.0\" 200 "), std::string::npos) << log;
      EXPECT_NE(log.find("\"GET /wpad.dat HTTP/1.0\" 200 "), std::string::npos) << log;
    }
    EXPECT_FALSE(testsupport::AcceptsConnections(port)) << "nginx still runs after the fixture";
  }
}

// Without a PAC file both names are missing, rather than some other file.
TEST_F(NginxSnippet, NoPacFileGivesNotFoundForBothNames) {
  MakeFolder("www");
  Write("www/index.html", "<p>site</p>");
  NginxServer nginx(File("nginx"), File("www"));
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  for (const char* path : {"/proxy.pac", "/wpad.dat"}) {
    SCOPED_TRACE(path);
    const HttpResponse response = HttpGet(nginx.port(), path);
    ASSERT_EQ(response.error, "");
    EXPECT_EQ(response.status, 404);
  }
}

// What a publisher's check of the served file asks: whether it changed
// since the time it was served, and the file by its whole URL.
TEST_F(NginxSnippet, AnswersAConditionalGetAndARequestByUrl) {
  MakeFolder("www");
  Write("www/proxy.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }");
  NginxServer nginx(File("nginx"), File("www"), NginxPlacement::kOwnServer);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const HttpResponse first = HttpGet(nginx.port(), "/proxy.pac");
  ASSERT_EQ(first.error, "");
  const std::string modified = first.Header("Last-Modified");
  ASSERT_NE(modified, "");

  testsupport::HttpRequest conditional;
  conditional.headers = {"If-Modified-Since: " + modified};
  const HttpResponse unchanged = HttpGet(nginx.port(), "/proxy.pac", conditional);
  ASSERT_EQ(unchanged.error, "");
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");

  const HttpResponse by_url = testsupport::HttpGetUrl(nginx.Url("/proxy.pac"));
  ASSERT_EQ(by_url.error, "");
  EXPECT_EQ(by_url.body, first.body);
}

}  // namespace
