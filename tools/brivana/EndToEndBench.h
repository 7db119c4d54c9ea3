// brivana bench's end-to-end rows: a clip decoded by ffmpeg, rendered through the effect and encoded again, as
// brivana render runs it, beside the effect alone and ffmpeg alone on the same frames in the same run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brivana::cli {

// One run: frames/s on the wall clock, and CPU ms per frame of this process's threads (host, effect, its workers,
// ONNX Runtime) and of the ffmpeg programs it ran (-1 where the system does not say).
struct RunRate {
  double fps = 0, cpuMs = 0, ffmpegCpuMs = -1;
};

struct EndToEndTimes {
  // The effect alone on frames already in memory, through the host's clip render: every frame's memory mapped
  // afresh (as before freed frames were kept) and kept frames reused (now).
  RunRate effectFresh, effect;
  // ffmpeg alone: the clip decoded into host frames, and host frames from memory encoded.
  RunRate decode, encode;
  // End to end: stages one after another with memory mapped afresh, overlapped with it, overlapped reusing it (now).
  RunRate sequentialFresh, overlappedFresh, overlapped;
};

// The frames (8-bit RGBA, rows packed) are first encoded into a temporary H.264 clip; each run of the effect then
// starts on a fresh effect instance, after calling fresh (which empties the caches that would otherwise remember
// the faces of the run before). False with a message when ffmpeg or the effect fails.
bool MeasureEndToEnd(const std::vector<std::vector<uint8_t>>& frames, int width, int height, int threads,
                     const std::function<void()>& fresh, EndToEndTimes& times, std::string& error);

}  // namespace brivana::cli
