#include "testsupport/nginx_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "testsupport/http_get.h"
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
  std::string config = "worker_processes 1;\ndaemon off;\n";
  // nginx run by root hands the requests to workers of the "user"
  // directive (nobody by default), who cannot read a scratch folder made
  // for root alone; nginx run by another user keeps that user anyway.
  if (geteuid() == 0) config += "user root;\n";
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

// Runs in the forked child: only async-signal-safe calls, on `argv` and
// `output` made before the fork.
[[noreturn]] void RunNginx(char* const argv[], const char* output) {
  const int null_fd = open("/dev/null", O_RDONLY);
  const int out_fd = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (setpgid(0, 0) != 0 || null_fd < 0 || out_fd < 0 || dup2(null_fd, 0) < 0 ||
      dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) {
    _exit(127);
  }
#ifdef __linux__
  // nginx ends with the test even when the test process is killed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  signal(SIGPIPE, SIG_DFL);
  execvp(argv[0], argv);
  // /usr/sbin is on root's PATH but often not on other users'.
  execv("/usr/sbin/nginx", argv);
  _exit(127);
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
  std::vector<std::string> words = {"nginx", "-p", scratch_, "-c", config_file, "-e", error_log};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) RunNginx(argv.data(), output.c_str());
  if (child < 0) {
    error_ = "cannot fork to start nginx";
    return false;
  }
  // Also set here, so the group exists before any kill in Stop.
  setpgid(child, child);
  pid_ = child;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      pid_ = -1;
      error_ = "nginx ended at start (" +
               std::string(WIFEXITED(status) && WEXITSTATUS(status) == 127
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
  if (pid_ <= 0) return;
  kill(pid_, SIGQUIT);  // graceful: the workers finish the requests they have
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    // Waits without reaping: while the master is unreaped its id cannot be
    // reused, so the kill below reaches only what is left of its group.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid_ || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  port_ = 0;
}

}  // namespace testsupport
