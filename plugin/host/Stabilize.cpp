#include "plugin/host/Stabilize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace brivana {

namespace {

constexpr float kMatchSpread = 0.35f;

using PointSet = std::vector<Pt> Face::*;
constexpr PointSet kFeatureSets[] = {&Face::jaw,       &Face::leftEye,   &Face::rightEye,  &Face::leftBrow,
                                     &Face::rightBrow, &Face::outerLips, &Face::innerLips, &Face::nose,
                                     &Face::leftIris,  &Face::rightIris};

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

}  // namespace

void StabilizeFaces(std::vector<Face>& faceList, const std::vector<std::vector<Face>>& neighbourLists,
                    const std::vector<float>& weights, float ownWeight) {
  const size_t lists = std::min(neighbourLists.size(), weights.size());
  std::vector<Match> matches;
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
    for (PointSet set : kFeatureSets) {
      std::vector<Pt>& own = f.*set;
      for (size_t j = 0; j < own.size(); ++j) {
        float sx = ownWeight * own[j].x, sy = ownWeight * own[j].y, total = ownWeight;
        for (const Match& m : matches) {
          const std::vector<Pt>& theirs = m.face->*set;
          if (theirs.size() != own.size()) continue;
          sx += m.weight * theirs[j].x;
          sy += m.weight * theirs[j].y;
          total += m.weight;
        }
        own[j] = {sx / total, sy / total};
      }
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
  std::stable_sort(order.begin(), order.end(),
                   [](const std::pair<float, size_t>& a, const std::pair<float, size_t>& b) { return a.first < b.first; });
  std::vector<Face> sorted;
  sorted.reserve(faceList.size());
  for (const auto& o : order) sorted.push_back(std::move(faceList[o.second]));
  faceList = std::move(sorted);
}

}  // namespace brivana
