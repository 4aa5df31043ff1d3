// The README's server block for the PAC file, with the shipped snippet, as
// real nginx serves it next to a site that comes first in the configuration
// (and so would be the default server without default_server): reached by
// name and by address, as DHCP option 252 URLs often give it, with
// Cache-Control: no-cache, and 304 to a conditional GET until a publish
// changes the document. (tools/systemd_boot_test.sh serves the snippet from
// Debian's own default site, over IPv4 and IPv6.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/cli_fixture.h"
#include "testsupport/http_get.h"
#include "testsupport/nginx_server.h"
#include "testsupport/run_program.h"
#include "testsupport/test_files.h"

namespace {

using testsupport::HttpResponse;
using testsupport::ReadBytes;

constexpr char kPacType[] = "application/x-ns-proxy-autoconfig";

// GET `path` from 127.0.0.1:`port` with the Host field `host` and the extra
// header lines `fields` ("Name: value").
HttpResponse Get(int port, const std::string& path, const std::string& host,
                 const std::vector<std::string>& fields = {}) {
  testsupport::HttpRequest request;
  request.host = host;
  request.headers = fields;
  return testsupport::HttpGet(port, path, request);
}

// The README's server block for the PAC file, without the four spaces that
// make it a code block; "" when the README has none.
std::string ReadmeServerBlock() {
  return testsupport::CodeBlockLines(ReadBytes(QUENVAR_SOURCE_DIR "/README.md").value_or(""),
                                     "server {\n    listen 80 default_server;", "}");
}

// `text` with the one `from` in it replaced by `to`; "" when `from` is not
// there, which fails the start of nginx.
std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return "";
  return text.substr(0, at) + to + text.substr(at + from.size());
}

class ServingTest : public testsupport::CliTest {
 protected:
  // Starts nginx with a site first (www.example.org, root `site`) and the
  // PAC server block `block` after it, on one port of 127.0.0.1 and [::1],
  // the snippet serving the scratch folder's www. `block` is the README's
  // (with `listen 80` and `listen [::]:80` as there) or a change of it.
  void StartNginx(const std::string& block) {
    for (const char* line : {"listen 80", "listen [::]:80", "include snippets/quenvar.conf;"}) {
      ASSERT_NE(block.find(line), std::string::npos) << "no `" << line << "` in\n" << block;
    }
    MakeFolder("site");
    const std::string snippet = testsupport::SnippetServing(File("snippet"), File("www"));
    const std::string site = File("site");
    nginx_.emplace(File("nginx"), [=](int port) {
      const std::string listen = "listen 127.0.0.1:" + std::to_string(port);
      std::string pac_server = Replaced(block, "listen 80", listen);
      pac_server = Replaced(pac_server, "listen [::]:80", "listen [::1]:" + std::to_string(port));
      pac_server =
          Replaced(pac_server, "include snippets/quenvar.conf;", "include " + snippet + ";");
      return "  server {\n    " + listen + ";\n    server_name www.example.org;\n    root " + site +
             ";\n  }\n" + pac_server;
    });
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
  }

  int port() const { return nginx_->port(); }

  // Publishes proxies.txt with `list` into www/proxy.pac with quenvar-publish.
  void Publish(const std::string& list) {
    if (!Exists("www")) MakeFolder("www");
    Write("proxies.txt", list);
    const testsupport::ProgramResult result = testsupport::RunProgram(
        {QUENVAR_PUBLISH_EXE, "proxies.txt", "www/proxy.pac"}, folder_.path().string());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_EQ(result.err, "");
  }

  // Puts a link at `name` to a file whose owner is not the link's, and
  // returns that file's bytes: as root, a file of root's behind a link of
  // user 65534's, as the owner of the PAC folder could plant one; as anyone
  // else, root's /etc/passwd behind the user's own link.
  std::string PlantLinkToAnotherOwnersFile(const std::string& name) {
    std::string target = "/etc/passwd";
    if (geteuid() == 0) {
      Write("root-only.txt", "root's own text, not for clients\n");
      target = File("root-only.txt");
    }
    std::filesystem::remove(File(name));
    std::filesystem::create_symlink(target, File(name));
    if (geteuid() == 0) {
      EXPECT_EQ(lchown(File(name).c_str(), 65534, 65534), 0);
    }
    return ReadBytes(target).value_or("");
  }

  std::optional<testsupport::NginxServer> nginx_;
};

TEST_F(ServingTest, ThePacServerAnswersByAddressAndByName) {
  const std::string block = ReadmeServerBlock();
  ASSERT_NE(block, "") << "no server block with `listen 80 default_server;` in README.md";
  ASSERT_NO_FATAL_FAILURE(Publish("192.0.2.10:3128\n"));
  ASSERT_NO_FATAL_FAILURE(StartNginx(block));
  const std::string pac = ReadBytes(File("www/proxy.pac")).value_or("");
  ASSERT_NE(pac.find("PROXY 192.0.2.10:3128; "), std::string::npos);
  struct Case {
    std::string host;
    int status;
  };
  const std::string address = "127.0.0.1:" + std::to_string(port());
  const std::vector<Case> cases = {
      {address, 200},      // http://ADDRESS/proxy.pac, as DHCP may hand it out
      {"127.0.0.1", 200},  // the address without the port
      {"wpad.example.org", 200},
      {"wpad", 200},
      {"www.example.org", 404},  // the site, which has no PAC file
  };
  for (const Case& c : cases) {
    for (const char* path : {"/proxy.pac", "/wpad.dat"}) {
      SCOPED_TRACE(c.host + path);
      const HttpResponse response = Get(port(), path, c.host);
      ASSERT_EQ(response.error, "");
      EXPECT_EQ(response.status, c.status);
      if (c.status != 200) continue;
      EXPECT_EQ(response.Header("Content-Type"), kPacType);
      EXPECT_EQ(response.body, pac);
    }
  }
}

// Why the README says default_server: without it the site, which comes
// first, is the default server, and a URL with the address gets its 404.
TEST_F(ServingTest, WithoutDefaultServerTheAddressReachesTheOtherSite) {
  const std::string block =
      Replaced(Replaced(ReadmeServerBlock(), "listen 80 default_server;", "listen 80;"),
               "listen [::]:80 default_server;", "listen [::]:80;");
  ASSERT_NE(block, "");
  ASSERT_NO_FATAL_FAILURE(Publish("192.0.2.10:3128\n"));
  ASSERT_NO_FATAL_FAILURE(StartNginx(block));
  EXPECT_EQ(Get(port(), "/proxy.pac", "127.0.0.1:" + std::to_string(port())).status, 404);
  EXPECT_EQ(Get(port(), "/proxy.pac", "wpad.example.org").status, 200);
}

TEST_F(ServingTest, AConditionalGetGets304UntilAPublishChangesTheDocument) {
  ASSERT_NO_FATAL_FAILURE(Publish("192.0.2.10:3128\n"));
  ASSERT_NO_FATAL_FAILURE(StartNginx(ReadmeServerBlock()));
  for (const char* path : {"/proxy.pac", "/wpad.dat"}) {
    SCOPED_TRACE(path);
    const HttpResponse first = Get(port(), path, "wpad.example.org");
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.Header("Cache-Control"), "no-cache");
    const std::vector<std::string> validators = {
        "If-Modified-Since: " + first.Header("Last-Modified"),
        "If-None-Match: " + first.Header("ETag")};
    ASSERT_NE(first.Header("Last-Modified"), "");
    ASSERT_NE(first.Header("ETag"), "");
    const HttpResponse again = Get(port(), path, "wpad.example.org", validators);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(again.body, "");
  }
  // The validators of the first document, after a publish of a longer one
  // (nginx's times have whole seconds, its ETag holds the time and the size:
  // the size tells the two apart within one second).
  const HttpResponse old = Get(port(), "/proxy.pac", "wpad.example.org");
  ASSERT_NO_FATAL_FAILURE(Publish("192.0.2.10:3128\n192.0.2.11:3128\n"));
  const std::string changed = ReadBytes(File("www/proxy.pac")).value_or("");
  ASSERT_NE(changed.find("PROXY 192.0.2.11:3128; "), std::string::npos);
  for (const char* path : {"/proxy.pac", "/wpad.dat"}) {
    SCOPED_TRACE(path);
    const HttpResponse response = Get(port(), path, "wpad.example.org",
                                      {"If-Modified-Since: " + old.Header("Last-Modified"),
                                       "If-None-Match: " + old.Header("ETag")});
    ASSERT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(response.body, changed);
  }
}

// The snippet's disable_symlinks: a link in the PAC file's place, which the
// PAC folder's owner could make, to a file of another owner is not served
// under either name (nginx answers 403); the published file, a regular one,
// is, byte for byte.
TEST_F(ServingTest, ALinkToAFileOfAnotherOwnerIsNotServed) {
  ASSERT_NO_FATAL_FAILURE(Publish("192.0.2.10:3128\n"));
  ASSERT_NO_FATAL_FAILURE(StartNginx(ReadmeServerBlock()));
  const std::string pac = ReadBytes(File("www/proxy.pac")).value_or("");
  ASSERT_NE(pac.find("PROXY 192.0.2.10:3128; "), std::string::npos);
  for (const char* path : {"/proxy.pac", "/wpad.dat"}) {
    SCOPED_TRACE(path);
    const HttpResponse response = Get(port(), path, "wpad.example.org");
    ASSERT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, pac);
  }
  const std::string hidden = PlantLinkToAnotherOwnersFile("www/proxy.pac");
  ASSERT_NE(hidden, "");
  for (const char* path : {"/proxy.pac", "/wpad.dat"}) {
    SCOPED_TRACE(path);
    const HttpResponse response = Get(port(), path, "wpad.example.org");
    ASSERT_EQ(response.error, "");
    EXPECT_TRUE(response.status == 403 || response.status == 404) << response.status;
    EXPECT_EQ(response.body.find(hidden), std::string::npos);
  }
}

}  // namespace
