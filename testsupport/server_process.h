// A test server (nginx, tinyproxy) run as a child process in the foreground,
// in a process group of its own, on a free port of 127.0.0.1, and stopped by
// the test. POSIX only.
#ifndef QUENVAR_TESTSUPPORT_SERVER_PROCESS_H_
#define QUENVAR_TESTSUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// How one server is started on a given port, and how it shows it is up.
struct ServerStart {
  std::vector<std::string> words;  // the program (on PATH or in /usr/sbin) and its words
  std::string output;              // the file that takes its standard output and error
  // True once the server accepts connections on the port.
  std::function<bool()> ready;
  // What the server has said so far, for the messages of a failed start.
  std::function<std::string()> said;
};

// What a kind of server is, beyond one start of it.
struct ServerKind {
  std::string program;  // for messages
  std::string package;  // the Debian package to name when it is not installed
  // Text of what it says when its port was taken meanwhile: it is then
  // started again on another port, at most five times.
  std::string port_taken;
  int stop_signal = 0;  // asks it to end; SIGKILL to its group follows after 5 s
  // Above 0, the server is also ended by SIGALRM after that long (for servers
  // that leave that signal at its default: tinyproxy does, nginx does not,
  // so nginx is bounded by the test process alone).
  int lifetime_seconds = 0;
};

class ServerProcess {
 public:
  // Starts the server by `start_on(port)` for a free port, and returns once
  // it is ready, or after at most 10 s with an error. The server is killed
  // when the test process ends, however it ends. Check ok() before use.
  ServerProcess(ServerKind kind, const std::function<ServerStart(int port)>& start_on);
  // Stops the server and waits for it.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // True when the server runs and accepts connections.
  bool ok() const { return error_.empty(); }
  // Why it did not start, with what it said; empty when ok().
  const std::string& error() const { return error_; }
  // The port it listens on at 127.0.0.1; 0 when it did not start.
  int port() const { return port_; }

 private:
  // One start on `port`; false with error_ set when it did not come up.
  bool StartOn(int port, const ServerStart& start);
  void Stop();

  ServerKind kind_;
  std::string error_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_SERVER_PROCESS_H_
