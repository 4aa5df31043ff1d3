// Runs a command several times and prints its best wall time in seconds and
// its peak resident memory in KiB, the figures bench/whole_run.sh compares.
// Timing the child directly keeps a shell's and GNU time's own start-up out
// of the figures, which matters for runs of a millisecond.
//
//   quenvar_time_runs RUNS OUTPUT [--fresh FILE] -- COMMAND [ARGUMENT...]
//
// The command's standard output goes to OUTPUT, opened and cut by the child
// inside the timed span, as `COMMAND > OUTPUT` in a shell does. With --fresh,
// FILE is removed before each run, outside the timed span. One untimed run
// comes first, so that every timed run finds the same caches and files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

struct Options {
  int runs = 0;
  const char* output = nullptr;
  const char* fresh = nullptr;
  char** command = nullptr;
};

struct Outcome {
  double seconds = 0;
  long peak_kib = 0;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "time_runs: %s\n", message.c_str());
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  if (argc < 5) Fail("usage: RUNS OUTPUT [--fresh FILE] -- COMMAND [ARGUMENT...]");
  options.runs = std::atoi(argv[1]);
  if (options.runs < 1) Fail("RUNS must be a positive number");
  options.output = argv[2];
  int next = 3;
  if (std::strcmp(argv[next], "--fresh") == 0 && next + 1 < argc) {
    options.fresh = argv[next + 1];
    next += 2;
  }
  if (next + 1 >= argc || std::strcmp(argv[next], "--") != 0) Fail("expected -- COMMAND");
  options.command = argv + next + 1;
  return options;
}

double Now() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) Fail("no monotonic clock");
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// In the child: standard output into the output file, then the command.
[[noreturn]] void StartCommand(const Options& options) {
  const int out = open(options.output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
  close(out);
  execvp(options.command[0], options.command);
  _exit(127);
}

// One run of the command; fails unless it exits with status 0.
Outcome RunOnce(const Options& options) {
  if (options.fresh != nullptr && unlink(options.fresh) != 0 && errno != ENOENT) {
    Fail(std::string("cannot remove ") + options.fresh);
  }
  const double start = Now();
  const pid_t child = fork();
  if (child < 0) Fail("cannot start a process");
  if (child == 0) StartCommand(options);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) Fail("lost the child process");
  const double end = Now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail(std::string(options.command[0]) + " did not exit with status 0");
  }
  return {end - start, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  RunOnce(options);
  Outcome best = RunOnce(options);
  for (int run = 1; run < options.runs; ++run) {
    const Outcome outcome = RunOnce(options);
    if (outcome.seconds < best.seconds) best.seconds = outcome.seconds;
    if (outcome.peak_kib > best.peak_kib) best.peak_kib = outcome.peak_kib;
  }
  std::printf("%.6f %ld\n", best.seconds, best.peak_kib);
  return 0;
}
