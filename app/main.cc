#include <exception>

#include "app/run_converter.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
  // A closed console pipe or a file-size limit must make a write fail, not
  // end the run before it has said so.
  platform::IgnoreWriteSignals();
  std::set_terminate(app::EndOnInternalError);
  return app::RunConverter(argc, argv);
}
