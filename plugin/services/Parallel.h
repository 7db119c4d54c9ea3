// Row and index loops spread over the process-wide worker pool. The calling thread takes part, and a loop started
// on a worker thread runs inline there, so nested loops never wait for the pool.
#pragma once

#include <algorithm>
#include <cstdint>

namespace brivana {

// Runs body(0) .. body(count - 1) on the pool and the calling thread and returns once all have finished and no
// worker is still inside the job. If a body throws, the job still completes and the first exception is rethrown
// here.
void RunJob(int count, void (*body)(void* context, int index), void* context);

// True on the pool's worker threads.
bool InWorker();

template <class F>
void ParallelRows(int rows, F f) {
  if (rows <= 0) return;
  const int chunks = std::min(rows, 64);
  struct Ctx { F* f; int rows; int chunks; } ctx{&f, rows, chunks};
  auto chunk = [](void* p, int c) {
    auto* x = static_cast<Ctx*>(p);
    const int begin = static_cast<int>(int64_t(c) * x->rows / x->chunks);
    const int end = static_cast<int>(int64_t(c + 1) * x->rows / x->chunks);
    for (int r = begin; r < end; ++r) (*x->f)(r);
  };
  if (rows == 1 || InWorker()) {
    for (int c = 0; c < chunks; ++c) chunk(&ctx, c);
    return;
  }
  RunJob(chunks, chunk, &ctx);
}

template <class F>
void ParallelFor(int n, F f) {
  if (n <= 0) return;
  constexpr int kBlock = 8192;
  const int blocks = static_cast<int>((int64_t(n) + kBlock - 1) / kBlock);
  const int chunks = std::min(blocks, 64);
  if (n <= kBlock || InWorker()) {
    for (int i = 0; i < n; ++i) f(i);
    return;
  }
  struct Ctx { F* f; int n; int blocks; int chunks; } ctx{&f, n, blocks, chunks};
  RunJob(chunks, [](void* p, int c) {
    auto* x = static_cast<Ctx*>(p);
    const int b0 = static_cast<int>(int64_t(c) * x->blocks / x->chunks);
    const int b1 = static_cast<int>(int64_t(c + 1) * x->blocks / x->chunks);
    const int end = static_cast<int>(std::min<int64_t>(x->n, int64_t(b1) * kBlock));
    for (int i = b0 * kBlock; i < end; ++i) (*x->f)(i);
  }, &ctx);
}

}  // namespace brivana
