// The run's standard streams, and the end signals that end it at once
// while it may, cleaning up what it made.
#ifndef QUENVAR_PUBLISH_OS_END_SIGNALS_H_
#define QUENVAR_PUBLISH_OS_END_SIGNALS_H_

namespace publish_os {

// Opens the null device as each of standard input, output and error that
// is not open, so that no file the run opens later takes its place and
// receives what is printed there. Nothing on Windows.
void OpenMissingStandardStreams();

// From now on, an end signal (interrupt, terminate, hang-up, quit; Ctrl+C,
// Ctrl+Break and closing the console on Windows) ends the run at once: the
// checker's group is killed, the temporary file and the lock removed,
// `message` written to standard error, and the process exits with
// `status`. Signals ignored at the start stay ignored.
void EndAtOnceOnSignals(const char* message, int status);

}  // namespace publish_os

#endif  // QUENVAR_PUBLISH_OS_END_SIGNALS_H_
