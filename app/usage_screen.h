#ifndef QUENVAR_APP_USAGE_SCREEN_H_
#define QUENVAR_APP_USAGE_SCREEN_H_

namespace app {

// Prints the ten lines of help, each followed by a line end.
void PrintUsageScreen();

}  // namespace app

#endif  // QUENVAR_APP_USAGE_SCREEN_H_
