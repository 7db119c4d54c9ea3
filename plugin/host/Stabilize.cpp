#include "plugin/host/Stabilize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "plugin/faces/PointSets.h"

namespace brivana {

namespace {

constexpr float kMatchSpread = 0.35f;

Pt JawCentre(const Face& f) {
  if (f.jaw.empty()) return {0, 0};
  float sx = 0, sy = 0;
  for (const Pt& p : f.jaw) {
    sx += p.x;
    sy += p.y;
  }
  const float n = static_cast<float>(f.jaw.size());
  return {sx / n, sy / n};
}

// Jaw extent across times 0.35; negative without jaw points, so that nothing can be near enough.
float MatchSpread(const Face& f) {
  if (f.jaw.empty()) return -1.0f;
  float lo = f.jaw[0].x, hi = f.jaw[0].x;
  for (const Pt& p : f.jaw) {
    lo = std::min(lo, p.x);
    hi = std::max(hi, p.x);
  }
  return (hi - lo) * kMatchSpread;
}

float MeanJawX(const Face& f) {
  if (f.jaw.empty()) return 0.0f;
  float sum = 0;
  for (const Pt& p : f.jaw) sum += p.x;
  const float mean = sum / static_cast<float>(f.jaw.size());
  return std::isnan(mean) ? 0.0f : mean;  // a NaN would break the sort's ordering
}

struct Match {
  const Face* face;
  float weight;
};

// The neighbour's feature points moved, scaled and turned as a whole so that they fit the face's own best (least
// squares over the sets both have with the same count), in the face's set order; the points of a set the two do
// not share are left where they were. Empty when there is nothing to fit.
std::vector<Pt> AlignedOnto(const Face& neighbour, const Face& face) {
  double cgx = 0, cgy = 0, cfx = 0, cfy = 0;
  size_t n = 0;
  for (const PointSet& set : kPointSets) {
    const std::vector<Pt>&g = neighbour.*set.points, &f = face.*set.points;
    if (g.size() != f.size()) continue;
    for (size_t j = 0; j < f.size(); ++j) cgx += g[j].x, cgy += g[j].y, cfx += f[j].x, cfy += f[j].y, ++n;
  }
  if (n == 0) return {};
  cgx /= n, cgy /= n, cfx /= n, cfy /= n;
  // The similarity z (scale and turn as one complex number) minimising the sum of |z (g - cg) - (f - cf)|^2.
  double re = 0, im = 0, norm = 0;
  for (const PointSet& set : kPointSets) {
    const std::vector<Pt>&g = neighbour.*set.points, &f = face.*set.points;
    if (g.size() != f.size()) continue;
    for (size_t j = 0; j < f.size(); ++j) {
      const double ax = g[j].x - cgx, ay = g[j].y - cgy, bx = f[j].x - cfx, by = f[j].y - cfy;
      re += ax * bx + ay * by;
      im += ax * by - ay * bx;
      norm += ax * ax + ay * ay;
    }
  }
  if (!(norm > 0) || !std::isfinite(re) || !std::isfinite(im)) return {};
  const double zr = re / norm, zi = im / norm;
  std::vector<Pt> out;
  for (const PointSet& set : kPointSets) {
    const std::vector<Pt>&g = neighbour.*set.points, &f = face.*set.points;
    for (size_t j = 0; j < f.size(); ++j) {
      if (g.size() != f.size()) {
        out.push_back(f[j]);  // not averaged: the caller passes over sets of another count
        continue;
      }
      const double ax = g[j].x - cgx, ay = g[j].y - cgy;
      out.push_back({static_cast<float>(cfx + zr * ax - zi * ay), static_cast<float>(cfy + zr * ay + zi * ax)});
    }
  }
  return out;
}

}  // namespace

void StabilizeFaces(std::vector<Face>& faceList, const std::vector<std::vector<Face>>& neighbourLists,
                    const std::vector<float>& weights, float ownWeight) {
  const size_t lists = std::min(neighbourLists.size(), weights.size());
  std::vector<Match> matches;
  std::vector<std::vector<Pt>> aligned;
  for (Face& f : faceList) {
    const Pt c = JawCentre(f);
    const float spread = MatchSpread(f);
    matches.clear();
    for (size_t i = 0; i < lists; ++i) {
      const Face* best = nullptr;
      float bestDistance = 0;
      for (const Face& g : neighbourLists[i]) {
        const Pt gc = JawCentre(g);
        const float d = std::hypot(gc.x - c.x, gc.y - c.y);
        if (d < spread && (!best || d < bestDistance)) {
          best = &g;
          bestDistance = d;
        }
      }
      if (best) matches.push_back({best, weights[i]});
    }
    if (matches.empty()) continue;
    // Each neighbour's points are first laid onto this face where it is now: moved, scaled and turned as a whole
    // to fit it best. What is averaged is then the shape alone, and the face keeps following the current frame
    // however it moves; averaging the points where they lay in their own frames would trail a moving face.
    aligned.assign(matches.size(), {});
    for (size_t m = 0; m < matches.size(); ++m) aligned[m] = AlignedOnto(*matches[m].face, f);
    size_t offset = 0;
    for (const PointSet& set : kPointSets) {
      std::vector<Pt>& own = f.*set.points;
      for (size_t j = 0; j < own.size(); ++j) {
        float sx = ownWeight * own[j].x, sy = ownWeight * own[j].y, total = ownWeight;
        for (size_t m = 0; m < matches.size(); ++m) {
          if ((matches[m].face->*set.points).size() != own.size() || aligned[m].empty()) continue;
          sx += matches[m].weight * aligned[m][offset + j].x;
          sy += matches[m].weight * aligned[m][offset + j].y;
          total += matches[m].weight;
        }
        own[j] = {sx / total, sy / total};
      }
      offset += own.size();
    }
  }
}

void SettleFaces(std::vector<Face>& faceList, const std::vector<std::vector<Face>>& neighbourLists,
                 const std::vector<float>& weights, int32_t stabilize) {
  if (!neighbourLists.empty())
    StabilizeFaces(faceList, neighbourLists, weights, stabilize == 2 ? kOwnWeightStrong : kOwnWeightNormal);
  SortFacesLeftToRight(faceList);
}

void SortFacesLeftToRight(std::vector<Face>& faceList) {
  std::vector<std::pair<float, size_t>> order;
  order.reserve(faceList.size());
  for (size_t i = 0; i < faceList.size(); ++i) order.push_back({MeanJawX(faceList[i]), i});
  std::stable_sort(
      order.begin(), order.end(),
      [](const std::pair<float, size_t>& a, const std::pair<float, size_t>& b) { return a.first < b.first; });
  std::vector<Face> sorted;
  sorted.reserve(faceList.size());
  for (const auto& o : order) sorted.push_back(std::move(faceList[o.second]));
  faceList = std::move(sorted);
}

}  // namespace brivana
