// Videos in the tools tests: whether ffmpeg is at hand, and a video's frames as brivana decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/brivana/ImageSequence.h"
#include "tools/brivana/ProcessPipe.h"
#include "tools/brivana/Video.h"

namespace brivana::test {

inline bool HaveFfmpeg() {
  std::string out;
  return cli::RunAndRead({"ffmpeg", "-version"}, out) == 0 && cli::RunAndRead({"ffprobe", "-version"}, out) == 0;
}

// All frames of a video (or numbered pictures), decoded as the tool decodes them, at 8 bits.
inline std::vector<std::vector<uint8_t>> Frames(const std::string& path, int rate = 25) {
  cli::VideoInfo info;
  std::string error;
  const bool ok =
      cli::IsSequenceName(path) ? cli::ProbeSequence(path, rate, 1, info, error) : cli::ProbeVideo(path, info, error);
  std::vector<std::vector<uint8_t>> frames;
  cli::VideoReader reader;
  if (!ok || !reader.Open(path, info, 8, error)) {
    ADD_FAILURE() << error;
    return frames;
  }
  std::vector<uint8_t> frame;
  while (reader.Next(frame)) frames.push_back(frame);
  EXPECT_TRUE(reader.Close(error)) << error;
  return frames;
}

}  // namespace brivana::test
