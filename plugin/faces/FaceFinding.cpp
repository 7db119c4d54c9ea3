#include "plugin/faces/FaceFinding.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "plugin/faces/Detector.h"
#include "plugin/faces/FaceTasks.h"
#include "plugin/faces/Mesh.h"
#include "plugin/services/Parallel.h"

namespace brivana {
namespace {

constexpr float kAcceptScore = 0.5f;
constexpr float kDetectThreshold = 0.5f;
constexpr float kKeyPointLimit = 0.15f;  // mean landmark-to-key-point distance, in detection box widths
// A tracked box this close to the earlier one is replaced by it, so a still face keeps an identical crop.
constexpr float kSteadyShift = 0.04f, kSteadyScale = 0.06f, kSteadyAngle = 0.06f;
// A detection with this share of its box inside a found face, scoring below kSureScore, is a part
// of that face. Parts taken for faces score 0.5 to 0.75 on the portraits; whole faces 0.9 and more.
constexpr float kNestedShare = 0.5f, kSureScore = 0.8f;

float Distance(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }
float EyeDist(const std::vector<Pt>& m) { return Distance(m[kLeftEyeCorner], m[kRightEyeCorner]); }
Pt IrisMid(const std::vector<Pt>& m) {
  const Pt right = m[kRightIrisCentre], left = m[kLeftIrisCentre];
  return {(right.x + left.x) / 2, (right.y + left.y) / 2};
}

// True when the iris midpoint of `other` lies within half of `ruler`'s eye distance of `near`'s.
bool SameFace(const std::vector<Pt>& ruler, const std::vector<Pt>& near, const std::vector<Pt>& other) {
  return 0.5f * EyeDist(ruler) > Distance(IrisMid(near), IrisMid(other));
}

FaceBox SteadyBox(FaceBox b, const FaceBox& earlier) {
  if (earlier.size > 0 && std::hypot(b.cx - earlier.cx, b.cy - earlier.cy) < kSteadyShift * earlier.size &&
      std::fabs(b.size / earlier.size - 1) < kSteadyScale && std::fabs(b.angle - earlier.angle) < kSteadyAngle)
    return earlier;
  return b;
}

// The landmarks of a detection come from two crop passes, the second in the box of the first one's mesh, and are
// dropped (left empty) when the landmark model rejects either crop or the mesh strays from the detection's key
// points. The first pass, true when the second is to follow:
bool RefineFirst(Ort* ort, const Img& img, const Detection& d, std::vector<Pt>& l) {
  if (Mesh(ort, img, CropTransform(BoxOfDetection(d)), l) >= kAcceptScore) return true;
  l.clear();
  return false;
}

void RefineSecond(Ort* ort, const Img& img, const Detection& d, std::vector<Pt>& l) {
  if (Mesh(ort, img, CropTransform(BoxFromMesh(l)), l) < kAcceptScore) {
    l.clear();
    return;
  }
  const float e = (Distance(l[kRightIrisCentre], d.kps[0]) + Distance(l[kLeftIrisCentre], d.kps[1]) +
                   Distance(l[1], d.kps[2]) + Distance(l[61], d.kps[3]) + Distance(l[291], d.kps[4])) /
                  5;
  if (e / d.w > kKeyPointLimit) l.clear();
}

// The detector's passes over an image and the landmarks of what they find.
struct Search {
  Ort* ort;
  Img img;
  std::vector<Tile> tiles;
  std::vector<std::vector<Detection>> found;  // per pass
  std::atomic<int> passesLeft;
  std::vector<Detection> dets;        // suppressed, once every pass is in
  std::vector<std::vector<Pt>> sets;  // landmarks per detection, empty when dropped

  Search(Ort* ort, const Img& img)
      : ort(ort),
        img(img),
        tiles(DetectorTiles(img.width, img.height)),
        found(tiles.size()),
        passesLeft(static_cast<int>(tiles.size())) {}
};

// The refinement of detection i: the second pass, if any, goes ahead of every task waiting.
void Refine(FaceTasks& tasks, Search& s, size_t i) {
  if (RefineFirst(s.ort, s.img, s.dets[i], s.sets[i]))
    tasks.Add([&s, i] { RefineSecond(s.ort, s.img, s.dets[i], s.sets[i]); }, FaceTasks::kUrgent);
}

// Detector pass t. The pass that finishes last suppresses the candidates of all and adds the refinements ahead of
// everything waiting, since they are the longest chain of the work left.
void Pass(FaceTasks& tasks, Search& s, size_t t) {
  DetectInTile(s.ort, s.img, s.tiles[t], kDetectThreshold, s.found[t]);
  if (s.passesLeft.fetch_sub(1) != 1) return;
  s.dets = SuppressTiles(s.found);
  s.sets.resize(s.dets.size());
  for (size_t i = s.dets.size(); i-- > 0;)  // backwards, so that the first detection comes first
    tasks.Add([&tasks, &s, i] { Refine(tasks, s, i); }, FaceTasks::kUrgent | FaceTasks::kAdds);
}

void AddSearch(FaceTasks& tasks, Search& s) {
  for (size_t t = 0; t < s.tiles.size(); ++t) tasks.Add([&tasks, &s, t] { Pass(tasks, s, t); }, FaceTasks::kAdds);
}

void MapFromCanvas(std::vector<Pt>& points, float ox, float oy) {
  for (Pt& p : points) p = {(p.x - ox) * 2, (p.y - oy) * 2};
}

bool SameBox(const FaceBox& a, const FaceBox& b) {
  return a.cx == b.cx && a.cy == b.cy && a.size == b.size && a.angle == b.angle;
}

}  // namespace

bool NestedInFace(const Detection& d, const std::vector<Pt>& faceMesh) {
  if (d.score >= kSureScore || faceMesh.empty() || !(d.w > 0) || !(d.h > 0)) return false;
  float x0 = faceMesh[0].x, x1 = x0, y0 = faceMesh[0].y, y1 = y0;
  for (const Pt& p : faceMesh) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const float inter = std::max(0.0f, std::min(x1, d.x + d.w) - std::max(x0, d.x)) *
                      std::max(0.0f, std::min(y1, d.y + d.h) - std::max(y0, d.y));
  return inter >= kNestedShare * d.w * d.h;
}

bool TrackingBox(const Face& earlier, FaceBox& box) {
  if (earlier.mesh.size() != kMeshPoints) return false;
  box = SteadyBox(BoxFromMesh(earlier.mesh), earlier.box);
  return true;
}

// A sample at image position p reads the pixels floor(p - 0.5) and the next one, in both directions. The crop's
// extreme samples lie at its corners (the map is affine); one more pixel on each side covers the rounding of
// positions worked out in another order.
PixelRect CropReach(const Affine& toCrop, int w, int h) {
  const Affine toImage = InvertAffine(toCrop);
  const float last = kCropSide - 0.5f;
  float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (const Pt corner : {Pt{0.5f, 0.5f}, Pt{last, 0.5f}, Pt{0.5f, last}, Pt{last, last}}) {
    const Pt p = ApplyAffine(toImage, corner);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {0, 0, w, h};
    lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
    lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
  }
  // The left (top) neighbour of a sample; clamped in float first, so that far-off positions convert safely.
  const auto cell = [](float v, int size) {
    return static_cast<int>(std::floor(std::clamp(v - 0.5f, -2.0f, size + 2.0f)));
  };
  PixelRect r;
  r.x0 = std::max(0, cell(lo[0], w) - 1);
  r.y0 = std::max(0, cell(lo[1], h) - 1);
  r.x1 = std::min(w, cell(hi[0], w) + 3);  // the right neighbour is cell + 1, the margin cell + 2
  r.y1 = std::min(h, cell(hi[1], h) + 3);
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return {};
  return r;
}

PixelRect TrackingReach(const Face& earlier, int w, int h) {
  FaceBox box;
  return TrackingBox(earlier, box) ? CropReach(CropTransform(box), w, h) : PixelRect{};
}

uint64_t ImageKey(const uint8_t* data, int w, int h, int stride) {
  uint64_t k = ImageKeySeed(w, h);
  const int rowBytes = 4 * w;
  for (int y = 0; y < h; y += kImageKeyRowStep) {
    const uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
    for (int i = 0; i < rowBytes; i += kImageKeyByteStep) k = ImageKeyMix(k, row[i]);
  }
  return k;
}

std::vector<uint8_t> HalfSizeCanvas(const uint8_t* data, int w, int h, int stride) {
  std::vector<uint8_t> canvas(static_cast<size_t>(w) * h * 4, 128);
  const int ox = w / 4, oy = h / 4;
  ParallelRows(h / 2, [&](int y) {
    const uint8_t* r0 = data + static_cast<ptrdiff_t>(2 * y) * stride;
    const uint8_t* r1 = r0 + stride;
    uint8_t* out = canvas.data() + (static_cast<size_t>(oy + y) * w + ox) * 4;
    for (int x = 0; x < w / 2; ++x)
      for (int c = 0; c < 3; ++c)
        out[4 * x + c] =
            static_cast<uint8_t>((r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c] + 2) / 4);
  });
  return canvas;
}

std::vector<Face> DetectFacesOnnx(OrtLoader& loader, const uint8_t* data, int w, int h, int stride,
                                  const std::vector<Face>* prev, bool detect, const PixelMaker* make,
                                  std::vector<BegunCrop>* begun) {
  Ort* ort = GetOrt(loader);
  if (w < 32 || h < 32 || !ort) return {};
  const Img img{data, w, h, stride};
  const int n = prev ? static_cast<int>(prev->size()) : 0;
  std::vector<FaceBox> boxes(n);
  std::vector<uint8_t> tracked(n, 0), found(n, 0);
  std::vector<std::vector<Pt>> landmarks(n);
  for (int k = 0; k < n; ++k) {
    tracked[k] = TrackingBox((*prev)[k], boxes[k]);
    if (tracked[k] && make) (*make)(CropReach(CropTransform(boxes[k]), w, h));
  }
  const auto track = [&](int k) {
    if (!tracked[k]) return;
    BegunCrop* crop = begun && k < static_cast<int>(begun->size()) ? &(*begun)[k] : nullptr;
    if (crop && crop->steps.input && SameBox(crop->box, boxes[k])) {
      MeshInputFinish(img, crop->steps);
      found[k] = MeshOfInput(ort, crop->steps.input, crop->steps.toImage, landmarks[k]) >= kAcceptScore;
    } else {
      found[k] = Mesh(ort, img, CropTransform(boxes[k]), landmarks[k]) >= kAcceptScore;
    }
  };
  // Every result lands in its own place whichever thread makes it and whenever, so the faces do not depend on how
  // the work is spread.
  Search search(ort, img);
  const auto runSearch = [&](bool withTracking) {
    if (make) (*make)({0, 0, w, h});
    FaceTasks tasks;
    AddSearch(tasks, search);
    if (withTracking)
      for (int k = 0; k < n; ++k) tasks.Add([&track, k] { track(k); });
    tasks.Run();
  };
  // A frame that runs the detector anyway tracks its earlier faces beside the detector's passes; any other tracks
  // them first, since only a lost face calls the detector.
  const bool searchNow = n == 0 || detect;
  if (searchNow)
    runSearch(true);
  else
    ParallelRows(n, track);

  std::vector<Face> result;
  bool lost = false;
  for (int k = 0; k < n; ++k) {
    if (!found[k]) {
      lost = true;
      continue;
    }
    bool duplicate = false;
    for (const Face& f : result) duplicate = duplicate || SameFace(f.mesh, f.mesh, landmarks[k]);
    if (duplicate) continue;
    result.push_back(FaceFromMesh(landmarks[k]));
    result.back().box = boxes[k];
  }
  if (!searchNow) {
    if (!lost) return result;
    runSearch(false);
  }
  const std::vector<Detection>& dets = search.dets;
  const std::vector<std::vector<Pt>>& sets = search.sets;

  // One face may survive suppression twice with boxes that barely overlap; its irises give it away. A part of a
  // face taken for a smaller face does not: it lies inside the face.
  std::vector<size_t> fresh;
  for (size_t i = 0; i < sets.size(); ++i) {
    const std::vector<Pt>& l = sets[i];
    if (l.empty()) continue;
    bool duplicate = false;
    for (size_t m : fresh) duplicate = duplicate || SameFace(l, sets[m], l) || NestedInFace(dets[i], sets[m]);
    if (!duplicate) fresh.push_back(i);
  }
  const size_t refound = result.size();
  for (size_t i : fresh) {
    bool known = false;
    for (size_t k = 0; k < refound; ++k)
      known = known || SameFace(result[k].mesh, result[k].mesh, sets[i]) || NestedInFace(dets[i], result[k].mesh);
    if (!known) result.push_back(FaceFromMesh(sets[i]));
  }
  return result;
}

std::vector<Face> DetectFacesCached(FaceListCache& cache, OrtLoader& loader, const uint8_t* data, int w, int h,
                                    int stride, uint64_t* hashOut, const std::vector<Face>* prev, bool detect) {
  const uint64_t key = ImageKey(data, w, h, stride);
  if (hashOut) *hashOut = key;
  return DetectFacesCachedByKey(cache, loader, key, data, w, h, stride, prev, detect);
}

std::vector<Face> DetectFacesCachedByKey(FaceListCache& cache, OrtLoader& loader, uint64_t key, const uint8_t* data,
                                         int w, int h, int stride, const std::vector<Face>* prev, bool detect,
                                         const PixelMaker* make, std::vector<BegunCrop>* begun) {
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto hit = cache.lists.find(key);
    if (hit != cache.lists.end()) return hit->second;
  }

  std::vector<Face> faces = DetectFacesOnnx(loader, data, w, h, stride, prev, detect, make, begun);

  // Small faces: the detector sees them again at half size, in the middle of a grey canvas of the same size.
  if (faces.empty() && (!prev || detect || !prev->empty()) && w >= 64 && h >= 64) {
    if (make) (*make)({0, 0, w, h});
    const std::vector<uint8_t> canvas = HalfSizeCanvas(data, w, h, stride);
    faces = DetectFacesOnnx(loader, canvas.data(), w, h, 4 * w, nullptr, false);
    const float ox = static_cast<float>(w / 4), oy = static_cast<float>(h / 4);
    for (Face& f : faces) {
      for (std::vector<Pt>* set : {&f.jaw, &f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.outerLips,
                                   &f.innerLips, &f.nose, &f.leftIris, &f.rightIris, &f.mesh})
        MapFromCanvas(*set, ox, oy);
      f.box.cx = (f.box.cx - ox) * 2;
      f.box.cy = (f.box.cy - oy) * 2;
      f.box.size *= 2;
    }
  }

  std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.lists.count(key)) return faces;  // another thread searched the same image meanwhile
  cache.lists.emplace(key, faces);
  cache.ages.push_back(key);
  if (cache.ages.size() > kFaceListCacheEntries) {
    cache.lists.erase(cache.ages.front());
    cache.ages.pop_front();
  }
  return faces;
}

FaceListCache& ProcessFaceListCache() {
  static FaceListCache* cache = new FaceListCache;  // lives as long as the process
  return *cache;
}

std::vector<Face> DetectFacesCached(const uint8_t* data, int w, int h, int stride, uint64_t* hashOut,
                                    const std::vector<Face>* prev, bool detect) {
  return DetectFacesCached(ProcessFaceListCache(), ProcessOrtLoader(), data, w, h, stride, hashOut, prev, detect);
}

std::vector<Face> DetectFacesCachedByKey(uint64_t key, const uint8_t* data, int w, int h, int stride,
                                         const std::vector<Face>* prev, bool detect, const PixelMaker* make,
                                         std::vector<BegunCrop>* begun) {
  return DetectFacesCachedByKey(ProcessFaceListCache(), ProcessOrtLoader(), key, data, w, h, stride, prev, detect, make,
                                begun);
}

std::vector<Face> DetectFacesOnnx(const uint8_t* data, int w, int h, int stride, const std::vector<Face>* prev,
                                  bool detect) {
  return DetectFacesOnnx(ProcessOrtLoader(), data, w, h, stride, prev, detect);
}

}  // namespace brivana
