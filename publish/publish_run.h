// One run of quenvar-publish: converts a list into a new file beside the PAC
// file and, once it is whole, checked and different, puts it in PAC's place
// in one step.
#ifndef QUENVAR_PUBLISH_PUBLISH_RUN_H_
#define QUENVAR_PUBLISH_PUBLISH_RUN_H_

namespace publish {

// The exit statuses.
// PAC holds this run's document (a dry run: would hold it), or the help or
// version asked for is on standard output.
inline constexpr int kPublished = 0;
inline constexpr int kFailed = 1;  // PAC is as it was; the reason is on standard error
inline constexpr int kUsage = 2;   // a wrong command line; the usage is on standard error

// Runs quenvar-publish for the words of a command line, program path first,
// and returns the exit status.
int RunPublish(int count, const char* const words[]);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_PUBLISH_RUN_H_
