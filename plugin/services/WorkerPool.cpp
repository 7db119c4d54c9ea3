// The process-wide worker pool: detached threads that take chunk indices from the oldest job with work left, while
// every submitter works on its own job so that each job finishes even when all workers are busy elsewhere.
#include "plugin/services/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

#include "plugin/platform/Platform.h"
#include "plugin/services/Parallel.h"

namespace brivana {

struct PoolJob {
  void (*body)(void*, int) = nullptr;
  void* context = nullptr;
  int32_t count = 0;
  std::atomic<int32_t> next{0};  // next index to hand out
  std::atomic<int32_t> done{0};  // indices finished or skipped
  int32_t active = 0;            // worker threads taking indices from this job; under the pool mutex
  // A body that throws must not end the host: the first exception is kept for the submitter and the indices not
  // yet started are skipped.
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // under the pool mutex
};

namespace {

thread_local bool inWorker = false;
std::atomic<WorkerPool*> processPool{nullptr};
std::atomic<int> processPoolWorkers{0};

void TakeIndices(WorkerPool& pool, PoolJob& job) {
  for (int32_t i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
    if (!job.failed.load(std::memory_order_relaxed)) {
      try {
        job.body(job.context, i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!job.error) job.error = std::current_exception();
        job.failed.store(true, std::memory_order_relaxed);
      }
    }
    if (job.done.fetch_add(1) + 1 == job.count) {
      std::lock_guard<std::mutex> lock(pool.mutex);
      pool.done.notify_all();
    }
  }
}

void WorkerLoop(WorkerPool& pool) {
  inWorker = true;
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    if (pool.stopping) return;
    PoolJob* job = nullptr;
    for (PoolJob* j : pool.jobs) {
      if (j->next.load() < j->count) {
        job = j;
        break;
      }
    }
    if (!job) {
      pool.work.wait(lock);
      continue;
    }
    ++job->active;
    lock.unlock();
    TakeIndices(pool, *job);
    lock.lock();
    --job->active;  // the submitter cannot remove the job before this
    lock.unlock();
    pool.done.notify_all();
    lock.lock();
  }
}

WorkerPool& ProcessPool() {
  // Thread-safe one-time construction. If it throws, the next parallel call tries again. Never destroyed: the
  // detached workers use it until the process ends.
  static WorkerPool* const pool = [] {
    const int workers = WorkerCountFor(platform::ProcessorCount());
    WorkerPool* p = CreateWorkerPool(workers).release();
    processPoolWorkers.store(workers);
    processPool.store(p);
    return p;
  }();
  return *pool;
}

}  // namespace

int WorkerCountFor(int processors) { return processors >= 2 ? processors - 1 : 1; }

std::unique_ptr<WorkerPool> CreateWorkerPool(int workers, const ThreadStarter& start) {
  auto pool = std::make_unique<WorkerPool>();
  WorkerPool* p = pool.get();
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<size_t>(std::max(workers, 0)));
    for (int w = 0; w < workers; ++w) {
      std::function<void()> run = [p] { WorkerLoop(*p); };
      threads.push_back(start ? start(std::move(run)) : std::thread(std::move(run)));
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(p->mutex);
      p->stopping = true;
    }
    p->work.notify_all();
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
    throw;
  }
  for (std::thread& t : threads) t.detach();
  return pool;
}

void RunJob(WorkerPool& pool, int count, void (*body)(void*, int), void* context) {
  if (count <= 0) return;
  PoolJob job;
  job.body = body;
  job.context = context;
  job.count = count;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.jobs.push_back(&job);
  }
  pool.work.notify_all();
  TakeIndices(pool, job);
  {
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.done.wait(lock, [&] { return job.done.load() == job.count && job.active == 0; });
    pool.jobs.erase(std::find(pool.jobs.begin(), pool.jobs.end(), &job));
  }
  // No other thread touches the job any more, so its error can be read without the lock.
  if (job.error) std::rethrow_exception(job.error);
}

void RunJob(int count, void (*body)(void*, int), void* context) {
  if (count <= 0) return;
  RunJob(ProcessPool(), count, body, context);
}

bool InWorker() { return inWorker; }

int ProcessPoolWorkers() { return processPool.load() ? processPoolWorkers.load() : 0; }

}  // namespace brivana
