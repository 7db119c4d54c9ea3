// Row and index loops spread over the process-wide worker pool. The calling thread takes part, and a loop started
// on a worker thread runs inline there, so nested loops never wait for the pool.
//
// If f throws, the loop still ends cleanly: pieces not yet started are skipped, every thread leaves the job, and
// the first exception is rethrown to the caller of ParallelRows / ParallelFor. What the other pieces wrote is then
// incomplete, so callers treat the output as lost.
#pragma once

#include <algorithm>
#include <cstdint>

namespace brivana {

// Most pieces a loop is cut into, whatever the number of rows or processors.
constexpr int kMaxChunks = 64;
// ParallelFor hands out blocks of this many consecutive indices; a loop of this size or less runs inline.
constexpr int kIndexBlock = 8192;

// Indices begin .. end-1.
struct IndexRange {
  int begin = 0, end = 0;
};

// Chunk c of ParallelRows(rows, ...), one of min(rows, kMaxChunks).
inline IndexRange RowsOfChunk(int rows, int c) {
  const int64_t chunks = std::min(rows, kMaxChunks);
  return {static_cast<int>(static_cast<int64_t>(c) * rows / chunks),
          static_cast<int>(static_cast<int64_t>(c + 1) * rows / chunks)};
}

inline int BlocksOf(int n) { return static_cast<int>((static_cast<int64_t>(n) + kIndexBlock - 1) / kIndexBlock); }
inline int ChunksOfFor(int n) { return std::min(BlocksOf(n), kMaxChunks); }

// Chunk c of ParallelFor(n, ...): whole blocks, the last block cut at n.
inline IndexRange IndicesOfChunk(int n, int c) {
  const int64_t blocks = BlocksOf(n), chunks = ChunksOfFor(n);
  const int64_t b0 = c * blocks / chunks, b1 = (c + 1) * blocks / chunks;
  return {static_cast<int>(b0 * kIndexBlock), static_cast<int>(std::min<int64_t>(n, b1 * kIndexBlock))};
}

// Runs body(context, 0) .. body(context, count - 1) on the process-wide pool and the calling thread, creating the
// pool on first use, and returns once all have finished and no worker is still inside the job. If a body throws,
// the indices not yet started are skipped and the first exception is rethrown here once the job is over.
void RunJob(int count, void (*body)(void* context, int index), void* context);

// True on the pool's worker threads.
bool InWorker();

template <class F>
void ParallelRows(int rows, F f) {
  if (rows <= 0) return;
  const int chunks = std::min(rows, kMaxChunks);
  struct Ctx {
    F* f;
    int rows;
  } ctx{&f, rows};
  auto chunk = [](void* p, int c) {
    auto* x = static_cast<Ctx*>(p);
    const IndexRange r = RowsOfChunk(x->rows, c);
    for (int row = r.begin; row < r.end; ++row) (*x->f)(row);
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
  if (n <= kIndexBlock || InWorker()) {
    for (int i = 0; i < n; ++i) f(i);
    return;
  }
  struct Ctx {
    F* f;
    int n;
  } ctx{&f, n};
  RunJob(
      ChunksOfFor(n),
      [](void* p, int c) {
    auto* x = static_cast<Ctx*>(p);
    const IndexRange r = IndicesOfChunk(x->n, c);
    for (int i = r.begin; i < r.end; ++i) (*x->f)(i);
      },
      &ctx);
}

// Calls f(begin, end) for the consecutive ranges of [0, count) that ParallelRows(count, ...) would hand out one
// index at a time, so that each range can set up its buffers once.
template <class F>
void ParallelRanges(int count, F f) {
  if (count <= 0) return;
  ParallelRows(std::min(count, kMaxChunks), [&](int p) {
    const IndexRange r = RowsOfChunk(count, p);
    f(r.begin, r.end);
  });
}

}  // namespace brivana
