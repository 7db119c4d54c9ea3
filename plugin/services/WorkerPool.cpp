// Serial placeholder until the worker pool lands: runs every index on the calling thread.
#include "plugin/services/Parallel.h"

namespace brivana {

void RunJob(int count, void (*body)(void*, int), void* context) {
  for (int i = 0; i < count; ++i) body(context, i);
}

bool InWorker() { return false; }

}  // namespace brivana
