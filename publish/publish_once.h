// One publish of a request, reported as a run reports it: what the single
// run and the watch loop both do.
#ifndef QUENVAR_PUBLISH_PUBLISH_ONCE_H_
#define QUENVAR_PUBLISH_PUBLISH_ONCE_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace publish {

// What the command line asks for.
struct Request {
  bool check = true;
  bool dry_run = false;  // everything but the rename
  bool watch = false;    // publish again after each change of the inputs
  // How long the inputs must be quiet after a change before a watch
  // publishes again.
  std::chrono::milliseconds settle{200};
  // How long a run waits for another run's lock.
  std::chrono::seconds lock_wait{60};
  std::string list;
  std::string pac;
  std::string common;  // empty: the common.txt beside the list, if any
};

// How a publish ended.
struct Outcome {
  bool published = false;   // PAC holds this run's document (a dry run: would)
  std::size_t proxies = 0;  // published: the list's entries
  std::string failure;      // not published: the line printed, without the program's name
  bool busy = false;        // not published: another run held the lock all the while
};

// Publishes `request` once, printing its line on standard error when it
// fails, and says how it ended.
Outcome PublishAndReport(const Request& request);

// Prints `message` on standard error as the program's line, after its
// name, with each control character shown as \xHH.
void PrintLine(const std::string& message);

// The common file the request reads: the one it names, else the
// common.txt beside the list.
std::string CommonFileOf(const Request& request);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PUBLISH_ONCE_H_
