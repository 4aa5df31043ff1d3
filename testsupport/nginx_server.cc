#include "testsupport/nginx_server.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "testsupport/http_get.h"
#include "testsupport/loopback_ports.h"
#include "testsupport/test_files.h"

namespace testsupport {
namespace {

// `text` as an nginx string in double quotes.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == '$') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ServerBlock(int port, const std::string& scratch, const std::string& root_dir,
                        NginxPlacement placement) {
  const std::string listen = "    listen 127.0.0.1:" + std::to_string(port) + ";\n";
  const std::string root = "    root " + Quoted(root_dir) + ";\n";
  const std::string include = "    include " + Quoted(SnippetServing(scratch, root_dir)) + ";\n";
  if (placement == NginxPlacement::kOwnServer) {
    return "  server {\n" + listen + "    server_name wpad wpad.example.org;\n" + root + include +
           "  }\n";
  }
  return "  server {\n" + listen + root +
         "    location ~ \\.(pac|dat)$ {\n      default_type text/plain;\n    }\n" + include +
         "  }\n";
}

// The whole configuration around the server blocks `servers`; every file
// nginx writes goes into `scratch`.
std::string Config(const std::string& scratch, const std::string& servers) {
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
  return config + servers + "}\n";
}

std::string Text(const std::string& name) { return ReadBytes(name).value_or(""); }

}  // namespace

std::string SnippetServing(const std::string& scratch_dir, const std::string& pac_dir) {
  const std::string line = "root /var/lib/quenvar;";
  std::string snippet = Text(QUENVAR_NGINX_SNIPPET);
  const std::size_t at = snippet.find(line);
  if (at == std::string::npos) return "";
  snippet.replace(at, line.size(), "root " + Quoted(pac_dir) + ";");
  std::error_code ignored;
  std::filesystem::create_directories(scratch_dir, ignored);
  const std::string name = scratch_dir + "/quenvar.conf";
  WriteBytes(name, snippet);
  return name;
}

namespace {

// One start of nginx on `port`, its configuration written; the files of an
// earlier start go, so that what is read is this one's.
ServerStart StartOn(const std::string& scratch, int port,
                    const std::function<std::string(int port)>& servers) {
  const std::string config_file = scratch + "/nginx.conf";
  const std::string output = scratch + "/nginx.out";
  const std::string error_log = scratch + "/error.log";
  const std::string pid_file = scratch + "/nginx.pid";
  // A folder that cannot be made makes nginx fail, with its own message.
  std::error_code ignored;
  std::filesystem::create_directories(scratch + "/temp", ignored);
  WriteBytes(config_file, Config(scratch, servers(port)));
  for (const std::string& name : {output, error_log, pid_file}) std::filesystem::remove(name);
  ServerStart start;
  // -e: the log for what goes wrong before the configuration is read.
  start.words = {"nginx", "-p", scratch, "-c", config_file, "-e", error_log};
  start.output = output;
  // nginx writes its pid file after it has bound the port, so a connection
  // accepted after that is nginx's own.
  start.ready = [pid_file, port] {
    return std::filesystem::exists(pid_file) && AcceptsConnections(port);
  };
  start.said = [output, error_log] { return Text(output) + Text(error_log); };
  return start;
}

}  // namespace

NginxServer::NginxServer(const std::string& scratch_dir, const std::string& root_dir,
                         NginxPlacement placement)
    : NginxServer(scratch_dir, [scratch_dir, root_dir, placement](int port) {
        return ServerBlock(port, scratch_dir, root_dir, placement);
      }) {}

NginxServer::NginxServer(const std::string& scratch_dir,
                         const std::function<std::string(int port)>& servers)
    : scratch_(scratch_dir),
      // SIGQUIT is graceful: nginx finishes the requests it has.
      process_({"nginx", "nginx-light", "Address already in use", SIGQUIT},
               [&](int port) { return StartOn(scratch_dir, port, servers); }) {}

std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string NginxServer::AccessLog() const {
  // nginx logs a request once it has sent the answer, so a client that has
  // its answer may be faster than the log line. nginx runs here as one
  // process that serves requests in turn: once a request made now is in the
  // log, so is every one answered before it. That request's own line is
  // left out.
  const std::string log_file = scratch_ + "/access.log";
  if (!ok()) return Text(log_file);
  const std::string mark = "/.access-log-mark-" + std::to_string(++log_marks_);
  HttpGet(port(), mark);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string log = Text(log_file);
  while (log.find(mark) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    log = Text(log_file);
  }
  std::istringstream lines(log);
  std::string without_mark;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("/.access-log-mark-") == std::string::npos) without_mark += line + "\n";
  }
  return without_mark;
}

}  // namespace testsupport
