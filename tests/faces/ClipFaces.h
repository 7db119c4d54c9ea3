// Moving clips made from the sample portraits (the clips the benchmarks play), for model tests that compare two ways
// of finding the same faces bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/faces/SameFaces.h"
#include "tools/brivana/ClipMaker.h"
#include "tools/brivana/Pictures.h"

namespace brivana::test {

// A face-finding image size, so that frames go to face finding as they are.
inline constexpr int kClipWidth = 1280, kClipHeight = 720;

// The first `count` frames of the clip of a sample portrait, kClipWidth x kClipHeight RGBA.
inline std::vector<std::vector<uint8_t>> ClipOf(const char* sample, int count) {
  cli::Picture picture;
  std::string error;
  EXPECT_TRUE(cli::ReadPicture(std::string(BRIVANA_SAMPLES_DIR) + "/" + sample, picture, error)) << error;
  picture = cli::AtBits(picture, 8);
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < count; ++f) frames.push_back(cli::ClipFrame(picture, kClipWidth, kClipHeight, f));
  return frames;
}

}  // namespace brivana::test
