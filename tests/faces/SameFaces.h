// Face lists compared bit for bit, for tests that find the same faces in two ways.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugin/faces/Face.h"

namespace brivana::test {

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
