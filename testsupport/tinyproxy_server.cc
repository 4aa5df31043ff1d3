#include "testsupport/tinyproxy_server.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "testsupport/http_get.h"
#include "testsupport/server_process.h"
#include "testsupport/test_files.h"

namespace testsupport {
namespace {

constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);
// A port taken by someone else between its choice and tinyproxy's bind is
// tried again with another.
constexpr int kPortAttempts = 5;
// What tinyproxy prints when it cannot listen on its port.
constexpr char kCannotListen[] = "Could not create listening sockets";
// What it logs once it listens.
constexpr char kListening[] = "Starting main loop. Accepting connections.";
// What precedes each request line in its log.
constexpr char kRequestMark[] = "]: Request (file descriptor ";

std::string Config(const std::string& scratch, int port, int origin_port) {
  return "Port " + std::to_string(port) +
         "\n"
         "Listen 127.0.0.1\n"
         "Allow 127.0.0.1\n"
         "Timeout 30\n"
         "MaxClients 32\n"
         "LogFile \"" +
         scratch +
         "/tinyproxy.log\"\n"
         // Info: the start-up lines and every connection and request line.
         "LogLevel Info\n"
         "Upstream http 127.0.0.1:" +
         std::to_string(origin_port) + "\n";
}

std::string Text(const std::string& name) { return ReadBytes(name).value_or(""); }

}  // namespace

TinyproxyServer::TinyproxyServer(const std::string& scratch_dir, int origin_port,
                                 int lifetime_seconds)
    : scratch_(scratch_dir) {
  std::error_code failed;
  std::filesystem::create_directories(scratch_, failed);
  if (failed) {
    error_ = "cannot make " + scratch_ + ": " + failed.message();
    return;
  }
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port == 0) {
      error_ = "no free port on 127.0.0.1";
      return;
    }
    if (StartOn(port, origin_port, lifetime_seconds)) return;
    if (error_.find(kCannotListen) == std::string::npos) return;
  }
}

TinyproxyServer::~TinyproxyServer() { Stop(); }

std::string TinyproxyServer::Log() const { return Text(scratch_ + "/tinyproxy.log"); }

std::vector<std::string> TinyproxyServer::Requests() const {
  std::vector<std::string> requests;
  std::istringstream log(Log());
  for (std::string line; std::getline(log, line);) {
    const std::size_t mark = line.find(kRequestMark);
    if (mark == std::string::npos) continue;
    const std::size_t start = line.find("): ", mark);
    if (start != std::string::npos) requests.push_back(line.substr(start + 3));
  }
  return requests;
}

bool TinyproxyServer::StartOn(int port, int origin_port, int lifetime_seconds) {
  const std::string config_file = scratch_ + "/tinyproxy.conf";
  const std::string output = scratch_ + "/tinyproxy.out";
  const std::string log = scratch_ + "/tinyproxy.log";
  WriteBytes(config_file, Config(scratch_, port, origin_port));
  // Logs of an attempt before go, so that what is read below is this one's.
  std::filesystem::remove(log);
  std::filesystem::remove(output);
  const pid_t child =
      StartServerProcess({"tinyproxy", "-d", "-c", config_file}, output, lifetime_seconds);
  if (child < 0) {
    error_ = "cannot fork to start tinyproxy";
    return false;
  }
  pid_ = child;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    const int status = EndedServerStatus(child);
    if (status >= 0) {
      pid_ = -1;
      error_ = "tinyproxy ended at start (" +
               std::string(status == kServerNotStarted
                               ? "not found: install the Debian package tinyproxy-bin"
                               : "exit status " + std::to_string(status)) +
               "):\n" + Text(output) + Log();
      return false;
    }
    // It logs this line once it listens on the port.
    if (Log().find(kListening) != std::string::npos) {
      port_ = port;
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  Stop();
  error_ = "tinyproxy did not accept connections within 10 s:\n" + Text(output) + Log();
  return false;
}

void TinyproxyServer::Stop() {
  StopServerProcess(pid_, SIGTERM, kStopBound);
  pid_ = -1;
  port_ = 0;
}

}  // namespace testsupport
