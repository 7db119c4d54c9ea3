// Painting of masks from face geometry into float planes (pixel centres at +0.5).
#pragma once

#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/PlaneView.h"

namespace brivana {

// Sets every pixel whose centre lies inside the polygon (even-odd rule, closed implicitly) to value. Polygons of
// fewer than 3 vertices paint nothing.
void fillPolygon(PlaneView p, const std::vector<Pt>& poly, float value);

// Max-combines p with a soft ellipse: radii rx, ry along the unit axis (cos a, sin a) and its normal, 1 within 30 %
// of the radius, falling smoothly to 0 at the rim.
void stampEllipse(PlaneView p, Pt centre, Pt axis, float rx, float ry);

}  // namespace brivana
