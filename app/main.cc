#include "app/run_converter.h"

int main(int argc, char* argv[]) { return app::RunConverter(argc, argv); }
