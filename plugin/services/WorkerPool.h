// The worker pool behind ParallelRows and ParallelFor. Render code uses Parallel.h; this header is for the pool's
// own tests and for diagnostics.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brivana {

struct PoolJob;

struct WorkerPool {
  std::mutex mutex;
  std::condition_variable work;  // a job with work left was added
  std::condition_variable done;  // a job finished its last index, or a worker left a job
  std::vector<PoolJob*> jobs;    // in submission order; the submitters own the jobs
  bool stopping = false;         // set only to take back a pool whose construction failed
};

// Worker threads for a machine with this many processors: one less, so that with the calling thread every
// processor has one thread, but never none.
int WorkerCountFor(int processors);

// Starts one thread running the given function; std::thread by default. Tests hand in one that fails.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// A pool with `workers` detached threads that serve it forever. If a thread cannot be started, the ones already
// running are stopped and joined before the error (std::system_error from std::thread) is rethrown, so no thread
// is left referring to a pool that never came to be.
std::unique_ptr<WorkerPool> CreateWorkerPool(int workers, const ThreadStarter& start = {});

// RunJob on a given pool (the process-wide one is created on the first call of the three-argument form).
void RunJob(WorkerPool& pool, int count, void (*body)(void* context, int index), void* context);

// Worker threads of the process-wide pool; 0 while it does not exist.
int ProcessPoolWorkers();

}  // namespace brivana
