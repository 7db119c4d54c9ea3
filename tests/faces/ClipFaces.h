// Face finding through moving clips made from the sample portraits (the clips the benchmarks play), for model tests
// that compare two ways of finding the same faces bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/faces/Face.h"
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

inline bool SameBits(const std::vector<Pt>& a, const std::vector<Pt>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Pt)) == 0);
}

// Whether two face lists hold the same faces in the same order, every point and box bit for bit.
inline testing::AssertionResult SameFaces(const std::vector<Face>& a, const std::vector<Face>& b) {
  if (a.size() != b.size()) return testing::AssertionFailure() << a.size() << " faces against " << b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const Face &x = a[i], &y = b[i];
    const bool same = SameBits(x.jaw, y.jaw) && SameBits(x.leftEye, y.leftEye) && SameBits(x.rightEye, y.rightEye) &&
                      SameBits(x.leftBrow, y.leftBrow) && SameBits(x.rightBrow, y.rightBrow) &&
                      SameBits(x.outerLips, y.outerLips) && SameBits(x.innerLips, y.innerLips) &&
                      SameBits(x.nose, y.nose) && SameBits(x.leftIris, y.leftIris) &&
                      SameBits(x.rightIris, y.rightIris) && SameBits(x.mesh, y.mesh) &&
                      std::memcmp(&x.box, &y.box, sizeof(FaceBox)) == 0;
    if (!same) return testing::AssertionFailure() << "face " << i << " differs";
  }
  return testing::AssertionSuccess();
}

}  // namespace brivana::test
