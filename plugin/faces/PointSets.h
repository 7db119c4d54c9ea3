// The ten feature point sets of a Face, in the order every list, file and average of them uses, with the names the
// face listings write.
#pragma once

#include <vector>

#include "plugin/faces/Face.h"

namespace brivana {

struct PointSet {
  const char* name;
  std::vector<Pt> Face::*points;
};

inline constexpr PointSet kPointSets[] = {
    {"jaw", &Face::jaw},
    {"leftEye", &Face::leftEye},
    {"rightEye", &Face::rightEye},
    {"leftBrow", &Face::leftBrow},
    {"rightBrow", &Face::rightBrow},
    {"outerLips", &Face::outerLips},
    {"innerLips", &Face::innerLips},
    {"nose", &Face::nose},
    {"leftIris", &Face::leftIris},
    {"rightIris", &Face::rightIris},
};

}  // namespace brivana
