// quenvar-publish --watch: publishes at its start, and again after every
// change of the list or the common file, until an end signal.
#ifndef QUENVAR_PUBLISH_WATCH_LOOP_H_
#define QUENVAR_PUBLISH_WATCH_LOOP_H_

#include "publish/publish_once.h"

namespace publish {

// Watches and publishes `request` until an end signal, which ends it
// between runs or after the run in progress; a refused publish leaves PAC
// as it was and the watch goes on. Tells a service manager that started it
// when it is ready and how the last publish ended. Returns the exit
// status: kPublished after an end signal, kFailed when the inputs' folders
// cannot be watched.
int WatchAndPublish(const Request& request);

}  // namespace publish

#endif  // QUENVAR_PUBLISH_WATCH_LOOP_H_
