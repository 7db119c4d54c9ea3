// Face measures in crop pixels, from which every retouch step takes its sizes, axes, sample points and polygons.
#pragma once

#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Settings.h"

namespace brivana {

struct FaceGeometry {
  float faceWidth = 0;   // max x minus min x over the jaw points
  float faceHeight = 1;  // browCenter to chin, at least 1
  Pt browCenter;         // mean of the 20 brow points
  Pt chin;               // the jaw point farthest from browCenter
  Pt down;               // unit vector from browCenter towards chin
  Pt across;             // (-down.y, down.x)
  Pt leftEyeCenter;
  Pt rightEyeCenter;
  Pt leftCheek;  // skin sample point under the left eye
  Pt rightCheek;
  Pt foreheadPoint;         // skin sample point above the brows
  std::vector<Pt> outline;  // closed: the 23 jaw points, then 15 points of a forehead arc
};

// foreheadHeight 0..1 sets the height of the forehead arc: 0.25, 0.55 (at 0.5) or 0.85 face heights above the brows.
FaceGeometry MeasureFace(const Face& face, float foreheadHeight);

// Scales the polygon about its mean point so that its mean radius grows by amount pixels (shrinks when negative).
std::vector<Pt> ExpandPolygon(const std::vector<Pt>& polygon, float amount);

// The band under the lower jaw line, reaching depth face heights down: the jaw points lower than 0.45 face heights
// under the brows, in jaw order, then their moved copies in reverse order. Empty when fewer than 2 jaw points lie
// low enough.
std::vector<Pt> NeckPolygon(const Face& face, const FaceGeometry& g, float depth);

// The upper lid of an eye outline as a polyline from the inner corner (nearer the other eye) to the outer corner;
// empty for an outline of fewer than 4 points.
std::vector<Pt> UpperLid(const std::vector<Pt>& eye, const FaceGeometry& g);

// The part of the frame a face's retouch may touch, in the coordinates of the face's points.
struct RegionBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

RegionBox FaceRegionBox(const Face& face, const Settings& settings);

}  // namespace brivana
