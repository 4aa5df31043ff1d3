// A test fixture for PAC clients that load the PAC file over HTTP: it has the
// program under test convert a list, with a common file that sends plain host
// names DIRECT, and serves the PAC file from a loopback server.
#ifndef QUENVAR_CLIENTTESTS_SERVED_PAC_H_
#define QUENVAR_CLIENTTESTS_SERVED_PAC_H_

#include <memory>
#include <string>
#include <vector>

#include "clienttests/loopback_server.h"
#include "testsupport/cli_fixture.h"

namespace clienttests {

// The list text "127.0.0.1:FIRST\n127.0.0.1:SECOND\n".
std::string LoopbackList(int first_port, int second_port);

// A page that says which server sent it: "served by NAME".
std::string Page(const std::string& name);

class ServedPacTest : public testsupport::CliTest {
 protected:
  // Writes common.txt with the plain host name rule and proxies.txt with
  // `list`, converts them into proxies.pac and serves that file. Check with
  // ASSERT_NO_FATAL_FAILURE: it fails the test when any step does.
  void ServePac(const std::string& list);

  // The address of the served PAC file.
  std::string PacUrl() const;

  // Fails the test when `client` did not fetch the PAC file.
  void ExpectPacFetched(const std::string& client) const;

  // Runs the browser `name` by `command` (settings of the form NAME=VALUE
  // first, then the browser and its words) with HOME and the XDG folders in
  // the scratch folder, in a process group of its own that is killed at the
  // end, for at most 90 s. Fails the test when the browser does not finish,
  // exits with other than 0, or did not fetch the PAC file.
  testsupport::ProgramResult RunBrowser(const std::string& name,
                                        const std::vector<std::string>& command);

  std::unique_ptr<LoopbackServer> pac_server_;
};

}  // namespace clienttests

#endif  // QUENVAR_CLIENTTESTS_SERVED_PAC_H_
