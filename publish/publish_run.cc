#include "publish/publish_run.h"

#include <cstdio>

namespace publish {

int RunPublish(int, const char* const[]) {
  std::fputs("Usage: quenvar-publish [--no-check] LIST PAC [COMMON]\n", stderr);
  return kUsage;
}

}  // namespace publish
