#include "clienttests/served_pac.h"

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/loopback_network.h"

namespace clienttests {
namespace {

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string LoopbackList(int first_port, int second_port) {
  return "127.0.0.1:" + std::to_string(first_port) + "\n127.0.0.1:" + std::to_string(second_port) +
         "\n";
}

std::vector<std::string> AccessLogRequests(const std::string& log) {
  // A line of the combined format: ADDRESS - USER [TIME] "REQUEST" STATUS ...
  std::vector<std::string> requests;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('"');
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) {
      requests.push_back("(unread) " + line);
      continue;
    }
    const std::size_t status = close + 2;
    requests.push_back(line.substr(open + 1, close - open - 1) + " " +
                       line.substr(status, line.find(' ', status) - status));
  }
  return requests;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all.empty() ? "(nothing)\n" : all;
}

void ServedPacTest::IsolateNetwork(const std::string& client) {
  const std::string failure = testsupport::EnterLoopbackOnlyNetwork();
  if (!failure.empty()) {
    std::cout << "[ NOTE     ] no network of its own (" << failure << "): " << client
              << " runs in the machine's network\n";
  }
}

void ServedPacTest::ServePac(const std::string& list, const std::string& common) {
  Write("common.txt", common);
  Write("proxies.txt", list);
  MakeFolder("www");
  ASSERT_EQ(Run({"proxies.txt", "www/proxy.pac"}), testsupport::kOk);
  ASSERT_TRUE(Exists("www/proxy.pac"));
  // A server, with a log, of its own for each PAC file.
  pac_server_.reset();
  pac_server_ = std::make_unique<testsupport::NginxServer>(
      File("nginx-pac" + std::to_string(++pac_servers_)), File("www"));
  ASSERT_TRUE(pac_server_->ok()) << pac_server_->error();
}

std::string ServedPacTest::PacUrl() const { return pac_server_->Url("/proxy.pac"); }

void ServedPacTest::ExpectPacFetched(const std::string& client) const {
  const std::vector<std::string> requests = AccessLogRequests(pac_server_->AccessLog());
  bool fetched = false;
  for (const std::string& request : requests) {
    fetched = fetched || (StartsWith(request, "GET /proxy.pac HTTP/") && EndsWith(request, " 200"));
  }
  EXPECT_TRUE(fetched) << client << " did not fetch the PAC file; its server was asked:\n"
                       << Listed(requests);
}

void ServedPacTest::StartSite() {
  dead_ = std::make_unique<testsupport::ClosedPort>();
  ASSERT_NE(dead_->port(), 0);
  MakeFolder("site");
  origin_ = std::make_unique<testsupport::NginxServer>(File("nginx-origin"), File("site"));
  ASSERT_TRUE(origin_->ok()) << origin_->error();
  Write("site/page.html", SitePage());
  Write("site/seen.png", "seen");
  proxy_ = std::make_unique<testsupport::TinyproxyServer>(File("tinyproxy"), origin_->port());
  ASSERT_TRUE(proxy_->ok()) << proxy_->error();
}

std::string ServedPacTest::SitePage() const {
  return "<html><body><p>the page of the origin</p><img src=\"http://127.0.0.1:" +
         std::to_string(origin_->port()) + "/seen.png\"></body></html>";
}

std::vector<std::string> ServedPacTest::OriginRequestsFor(const std::string& path) const {
  std::vector<std::string> found;
  for (const std::string& request : AccessLogRequests(origin_->AccessLog())) {
    // METHOD TARGET VERSION STATUS
    std::istringstream words(request);
    std::string method;
    std::string target;
    words >> method >> target;
    if (EndsWith(target, path)) found.push_back(request);
  }
  return found;
}

void ServedPacTest::ExpectFetchedThroughTheProxy(const std::string& path) const {
  const std::string url = "http://site.test" + path;
  const std::vector<std::string> requests = proxy_->Requests();
  std::size_t sent = 0;
  for (const std::string& request : requests) sent += StartsWith(request, "GET " + url + " ");
  EXPECT_EQ(sent, 1u) << "the proxy was sent:\n" << Listed(requests);
  // tinyproxy adds the port (":80") to the URL it passes on.
  const std::vector<std::string> served = OriginRequestsFor(path);
  EXPECT_TRUE(served.size() == 1 && StartsWith(served[0], "GET http://site.test") &&
              EndsWith(served[0], " 200"))
      << "the origin was asked:\n"
      << Listed(served);
}

void ServedPacTest::ExpectFetchedDirect(const std::string& host, const std::string& path) const {
  EXPECT_EQ(OriginRequestsFor(path), std::vector<std::string>{"GET " + path + " HTTP/1.1 200"});
  for (const std::string& request : proxy_->Requests()) {
    EXPECT_EQ(request.find(host), std::string::npos) << "the proxy was sent: " << request;
  }
}

testsupport::ProgramResult ServedPacTest::RunBrowser(const std::string& name,
                                                     const std::vector<std::string>& command) {
  constexpr int kBrowserSeconds = 90;
  MakeFolder("home");
  std::vector<std::string> words = {"env", "HOME=" + File("home"),
                                    "XDG_CONFIG_HOME=" + File("home/config"),
                                    "XDG_CACHE_HOME=" + File("home/cache")};
  words.insert(words.end(), command.begin(), command.end());
  const testsupport::ProgramResult result =
      testsupport::RunProgramGroup(words, folder_.path().string(), kBrowserSeconds);
  EXPECT_FALSE(result.timed_out) << name << " did not finish within " << kBrowserSeconds << " s";
  EXPECT_EQ(result.exit_status, 0) << result.err;
  ExpectPacFetched(name);
  return result;
}

}  // namespace clienttests
