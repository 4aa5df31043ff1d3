#include "testsupport/tinyproxy_server.h"

#include <signal.h>

#include <filesystem>
#include <sstream>

#include "testsupport/test_files.h"

namespace testsupport {
namespace {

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

// One start of tinyproxy on `port`, its configuration written; the files of
// an earlier start go, so that what is read is this one's.
ServerStart StartOn(const std::string& scratch, int port, int origin_port) {
  const std::string config_file = scratch + "/tinyproxy.conf";
  const std::string output = scratch + "/tinyproxy.out";
  const std::string log = scratch + "/tinyproxy.log";
  // A folder that cannot be made makes tinyproxy fail, with its own message.
  std::error_code ignored;
  std::filesystem::create_directories(scratch, ignored);
  WriteBytes(config_file, Config(scratch, port, origin_port));
  for (const std::string& name : {output, log}) std::filesystem::remove(name);
  ServerStart start;
  start.words = {"tinyproxy", "-d", "-c", config_file};
  start.output = output;
  // It logs this line once it listens on the port.
  start.ready = [log] { return Text(log).find(kListening) != std::string::npos; };
  start.said = [output, log] { return Text(output) + Text(log); };
  return start;
}

}  // namespace

TinyproxyServer::TinyproxyServer(const std::string& scratch_dir, int origin_port,
                                 int lifetime_seconds)
    : scratch_(scratch_dir),
      process_({"tinyproxy", "tinyproxy-bin", kCannotListen, SIGTERM, lifetime_seconds},
               [&](int port) { return StartOn(scratch_dir, port, origin_port); }) {}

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

}  // namespace testsupport
