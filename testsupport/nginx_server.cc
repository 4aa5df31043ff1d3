#include "testsupport/nginx_server.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "testsupport/http_get.h"
#include "testsupport/server_process.h"
#include "testsupport/test_files.h"

namespace testsupport {
namespace {

constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);
// A port taken by someone else between its choice and nginx's bind is
// tried again with another.
constexpr int kPortAttempts = 5;

// `text` as an nginx string in double quotes.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == '$') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ServerBlock(int port, const std::string& root_dir, NginxPlacement placement) {
  const std::string listen = "    listen 127.0.0.1:" + std::to_string(port) + ";\n";
  const std::string root = "    root " + Quoted(root_dir) + ";\n";
  const std::string include = "    include " + Quoted(QUENVAR_NGINX_SNIPPET) + ";\n";
  if (placement == NginxPlacement::kOwnServer) {
    return "  server {\n" + listen + "    server_name wpad wpad.example.org;\n" + root + include +
           "  }\n";
  }
  return "  server {\n" + listen + root +
         "    location ~ \\.(pac|dat)$ {\n      default_type text/plain;\n    }\n" + include +
         "  }\n";
}

// The whole configuration; every file nginx writes goes into `scratch`.
std::string Config(const std::string& scratch, int port, const std::string& root_dir,
                   NginxPlacement placement) {
  // One process and no workers: the process that the test starts, and that
  // the kernel kills when the test process dies, is all of nginx. It also
  // keeps the user who started it, who can read the scratch folder.
  std::string config = "daemon off;\nmaster_process off;\n";
  config += "pid " + Quoted(scratch + "/nginx.pid") + ";\n" + "lock_file " +
            Quoted(scratch + "/nginx.lock") + ";\n" + "error_log " +
            Quoted(scratch + "/error.log") + " info;\n" +
            "events {\n  worker_connections 64;\n}\n" + "http {\n" + "  access_log " +
            Quoted(scratch + "/access.log") + ";\n";
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config += std::string("  ") + kind + "_temp_path " + Quoted(scratch + "/temp/" + kind) + ";\n";
  }
  // Types by file name extension as a site has them, one for .pac among them.
  config += "  types {\n    text/html html;\n    text/plain pac;\n  }\n";
  config += "  default_type application/octet-stream;\n";
  return config + ServerBlock(port, root_dir, placement) + "}\n";
}

std::string Text(const std::string& name) { return ReadBytes(name).value_or(""); }

}  // namespace

NginxServer::NginxServer(const std::string& scratch_dir, const std::string& root_dir,
                         NginxPlacement placement)
    : scratch_(scratch_dir) {
  std::error_code failed;
  std::filesystem::create_directories(scratch_ + "/temp", failed);
  if (failed) {
    error_ = "cannot make " + scratch_ + "/temp: " + failed.message();
    return;
  }
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port == 0) {
      error_ = "no free port on 127.0.0.1";
      return;
    }
    if (StartOn(port, root_dir, placement)) return;
    if (error_.find("Address already in use") == std::string::npos) return;
  }
}

NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::AccessLog() const { return Text(scratch_ + "/access.log"); }

bool NginxServer::StartOn(int port, const std::string& root_dir, NginxPlacement placement) {
  const std::string config_file = scratch_ + "/nginx.conf";
  const std::string output = scratch_ + "/nginx.out";
  const std::string error_log = scratch_ + "/error.log";
  const std::string pid_file = scratch_ + "/nginx.pid";
  WriteBytes(config_file, Config(scratch_, port, root_dir, placement));
  // Logs of an attempt before go, so that what is read below is this one's.
  std::filesystem::remove(error_log);
  std::filesystem::remove(output);
  std::filesystem::remove(pid_file);
  // -e: the log for what goes wrong before the configuration is read.
  const pid_t child =
      StartServerProcess({"nginx", "-p", scratch_, "-c", config_file, "-e", error_log}, output);
  if (child < 0) {
    error_ = "cannot fork to start nginx";
    return false;
  }
  pid_ = child;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    const int status = EndedServerStatus(child);
    if (status >= 0) {
      pid_ = -1;
      error_ = "nginx ended at start (" +
               std::string(status == kServerNotStarted
                               ? "not found: install the Debian package nginx-light"
                               : "see its log") +
               "):\n" + Text(output) + Text(error_log);
      return false;
    }
    // The master writes its pid file after it has bound the port, so a
    // connection accepted after that is nginx's own.
    if (std::filesystem::exists(pid_file) && AcceptsConnections(port)) {
      port_ = port;
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  Stop();
  error_ = "nginx did not accept connections within 10 s:\n" + Text(output) + Text(error_log);
  return false;
}

void NginxServer::Stop() {
  // SIGQUIT is graceful: the workers finish the requests they have.
  StopServerProcess(pid_, SIGQUIT, kStopBound);
  pid_ = -1;
  port_ = 0;
}

}  // namespace testsupport
