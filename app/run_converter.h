// One run of the converter, from the command-line words to the console report.
#ifndef QUENVAR_APP_RUN_CONVERTER_H_
#define QUENVAR_APP_RUN_CONVERTER_H_

#include <array>
#include <string>

namespace app {

// Slot 0 the program path, 1 the list file, 2 the PAC file, 3 the common file.
using ArgumentSlots = std::array<std::string, 4>;

// The stop: raised after the message that ends a run has been printed.
struct ENotValid {};

// Runs one conversion for the words of a command line, program path first,
// and reports on standard output. Returns the exit status: 0 on every path.
int RunConverter(int count, const char* const words[]);

// Prints "\nInternal program error!\n" without taking memory and ends the
// process with status 0. For std::set_terminate: when memory is so short
// that not even the exception reporting it can be made, the runtime ends
// the run here instead of through RunConverter's handler.
[[noreturn]] void EndOnInternalError();

}  // namespace app

#endif  // QUENVAR_APP_RUN_CONVERTER_H_
