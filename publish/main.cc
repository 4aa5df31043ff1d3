#include "publish/publish_run.h"

int main(int argc, char* argv[]) { return publish::RunPublish(argc, argv); }
