#include "clienttests/served_pac.h"

#include <optional>
#include <string>
#include <vector>

namespace clienttests {

std::string LoopbackList(int first_port, int second_port) {
  return "127.0.0.1:" + std::to_string(first_port) + "\n127.0.0.1:" + std::to_string(second_port) +
         "\n";
}

std::string Page(const std::string& name) {
  return "<html><body><p>served by " + name + "</p></body></html>";
}

void ServedPacTest::ServePac(const std::string& list) {
  Write("common.txt", "if (isPlainHostName(host)) return \"DIRECT\";\n");
  Write("proxies.txt", list);
  ASSERT_EQ(Run({"proxies.txt"}), testsupport::kOk);
  const std::optional<std::string> pac = Bytes("proxies.pac");
  ASSERT_TRUE(pac.has_value());
  pac_server_ = std::make_unique<LoopbackServer>("application/x-ns-proxy-autoconfig", *pac);
  ASSERT_NE(pac_server_->port(), 0);
}

std::string ServedPacTest::PacUrl() const {
  return "http://127.0.0.1:" + std::to_string(pac_server_->port()) + "/proxies.pac";
}

void ServedPacTest::ExpectPacFetched(const std::string& client) const {
  EXPECT_FALSE(RequestsStartingWith(*pac_server_, "GET /proxies.pac ").empty())
      << client << " did not fetch the PAC file; the PAC server was asked:\n"
      << RequestLines(*pac_server_);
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
