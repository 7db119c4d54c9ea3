// brivana bench's end-to-end rows: a clip decoded by ffmpeg, rendered through the effect and encoded again, as
// brivana render runs it, beside the effect alone on the same frames in the same run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brivana::cli {

struct EndToEndTimes {
  double effectFps = 0;      // the effect alone on frames already in memory
  double sequentialFps = 0;  // decode, render and encode one after another
  double overlappedFps = 0;  // the three overlapped, as brivana render runs them
};

// The frames (8-bit RGBA, rows packed) are first encoded into a temporary H.264 clip; each of the three runs then
// starts on a fresh effect instance, after calling fresh (which empties the caches that would otherwise remember
// the faces of the run before). False with a message when ffmpeg or the effect fails.
bool MeasureEndToEnd(const std::vector<std::vector<uint8_t>>& frames, int width, int height, int threads,
                     const std::function<void()>& fresh, EndToEndTimes& times, std::string& error);

}  // namespace brivana::cli
