#include "testsupport/server_process.h"

#include <chrono>
#include <utility>

#include "testsupport/loopback_ports.h"
#include "testsupport/spawn.h"

namespace testsupport {
namespace {

constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr int kPortAttempts = 5;

}  // namespace

ServerProcess::ServerProcess(ServerKind kind, const std::function<ServerStart(int port)>& start_on)
    : kind_(std::move(kind)) {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port == 0) {
      error_ = "no free port on 127.0.0.1";
      return;
    }
    if (StartOn(port, start_on(port))) return;
    if (error_.find(kind_.port_taken) == std::string::npos) return;
  }
}

ServerProcess::~ServerProcess() { Stop(); }

bool ServerProcess::StartOn(int port, const ServerStart& start) {
  SpawnOptions options;
  options.output_file = start.output;
  options.own_group = true;
  options.lifetime_seconds = kind_.lifetime_seconds;
  options.dies_with_parent = true;
  options.fallback_folder = "/usr/sbin";
  const Child child = Spawn(start.words, options);
  if (child.pid < 0) {
    error_ = "cannot fork to start " + kind_.program;
    return false;
  }
  pid_ = child.pid;
  ChildEnd end;
  bool ended = false;
  const bool ready = PollUntil(std::chrono::steady_clock::now() + kStartBound, [&] {
    ended = ChildEnded(child.pid, end);
    return ended || start.ready();
  });
  if (ended) {
    pid_ = -1;
    // A server killed by a signal gives 128 plus the signal's number.
    const int status = end.exit_status >= 0 ? end.exit_status : 128 + end.end_signal;
    error_ = kind_.program + " ended at start (" +
             (status == kNotStarted ? "not found: install the Debian package " + kind_.package
                                    : "exit status " + std::to_string(status)) +
             "):\n" + start.said();
    return false;
  }
  if (ready) {
    port_ = port;
    error_.clear();
    return true;
  }
  Stop();
  error_ = kind_.program + " did not accept connections within 10 s:\n" + start.said();
  return false;
}

void ServerProcess::Stop() {
  EndChild(pid_, true, kind_.stop_signal, std::chrono::steady_clock::now() + kStopBound);
  pid_ = -1;
  port_ = 0;
}

}  // namespace testsupport
