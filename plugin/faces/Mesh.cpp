#include "plugin/faces/Mesh.h"

#include <algorithm>
#include <cmath>

#include "plugin/faces/SparePool.h"
#include "plugin/services/Parallel.h"

namespace brivana {
namespace {

constexpr int kJaw[] = {356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152,
                        148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127};
constexpr int kEye33[] = {33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7};
constexpr int kEye263[] = {263, 466, 388, 387, 386, 385, 384, 398, 362, 382, 381, 380, 374, 373, 390, 249};
constexpr int kBrow33[] = {70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
constexpr int kBrow263[] = {300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
constexpr int kOuterLips[] = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185};
constexpr int kInnerLips[] = {78,  95,  88,  178, 87,  14,  317, 402, 318, 324,
                              308, 415, 310, 311, 312, 13,  82,  81,  80,  191};
constexpr int kNose[] = {168, 6, 197, 195, 5, 4, 1, 2, 98, 327, 64, 294, 48, 278};
constexpr int kIris33 = 468, kIris263 = 473;

// Crops in use at once: one per face being tracked or refined, on every thread face finding runs on.
SparePool<float>& CropPool() {
  static SparePool<float>* pool = new SparePool<float>(16);  // lives as long as the process
  return *pool;
}

template <size_t N>
std::vector<Pt> Pick(const std::vector<Pt>& mesh, const int (&indices)[N]) {
  std::vector<Pt> out(N);
  for (size_t i = 0; i < N; ++i) out[i] = mesh[indices[i]];
  return out;
}

}  // namespace

Affine CropTransform(const FaceBox& box) {
  const float k = kCropSide / box.size;
  const float c = std::cos(box.angle), s = std::sin(box.angle);
  Affine m;
  m.a = c * k;
  m.b = s * k;
  m.c = -s * k;
  m.d = c * k;
  m.tx = kCropSide / 2 - (m.a * box.cx + m.b * box.cy);
  m.ty = kCropSide / 2 - (m.c * box.cx + m.d * box.cy);
  return m;
}

Affine InvertAffine(const Affine& m) {
  const float det = m.a * m.d - m.b * m.c;
  if (det == 0.0f || !std::isfinite(det)) return Affine{};
  Affine r;
  r.a = m.d / det;
  r.b = -m.b / det;
  r.c = -m.c / det;
  r.d = m.a / det;
  r.tx = -(r.a * m.tx + r.b * m.ty);
  r.ty = -(r.c * m.tx + r.d * m.ty);
  return r;
}

Pt ApplyAffine(const Affine& m, Pt p) { return {m.a * p.x + m.b * p.y + m.tx, m.c * p.x + m.d * p.y + m.ty}; }

FaceBox BoxOfDetection(const Detection& d) {
  FaceBox box;
  box.angle = std::atan2(d.kps[1].y - d.kps[0].y, d.kps[1].x - d.kps[0].x);
  box.cx = d.x + d.w / 2;
  box.cy = d.y + d.h / 2;
  box.size = 1.5f * std::max(d.w, d.h);
  return box;
}

FaceBox BoxFromMesh(const std::vector<Pt>& mesh) {
  FaceBox box;
  if (mesh.size() < kMeshPoints) return box;
  box.angle = std::atan2(mesh[263].y - mesh[33].y, mesh[263].x - mesh[33].x);
  float mx = 0, my = 0;
  for (const Pt& p : mesh) {
    mx += p.x;
    my += p.y;
  }
  mx /= mesh.size();
  my /= mesh.size();
  const float c = std::cos(box.angle), s = std::sin(box.angle);
  float minU = 1e9f, minV = 1e9f, maxU = -1e9f, maxV = -1e9f;
  for (const Pt& p : mesh) {
    const float dx = p.x - mx, dy = p.y - my;
    const float u = dx * c + dy * s, v = -dx * s + dy * c;
    minU = std::min(minU, u);
    maxU = std::max(maxU, u);
    minV = std::min(minV, v);
    maxV = std::max(maxV, v);
  }
  box.size = 1.5f * std::max(maxU - minU, maxV - minV);
  const float cu = (minU + maxU) / 2, cv = (minV + maxV) / 2;
  box.cx = mx + cu * c - cv * s;
  box.cy = my + cu * s + cv * c;
  return box;
}

void MeshInput(const Img& img, const Affine& toImage, float* input) {
  ParallelRows(kCropSide, [&](int row) {
    float* dst = input + row * kCropSide * 3;
    for (int col = 0; col < kCropSide; ++col) {
      const Pt p = ApplyAffine(toImage, {col + 0.5f, row + 0.5f});
      const std::array<float, 3> v = SampleBilinear(img, p.x, p.y);
      dst[col * 3 + 0] = v[0] / 255.0f;
      dst[col * 3 + 1] = v[1] / 255.0f;
      dst[col * 3 + 2] = v[2] / 255.0f;
    }
  });
}

float Mesh(Ort* ort, const Img& img, const Affine& toCrop, std::vector<Pt>& out) {
  const Affine toImage = InvertAffine(toCrop);
  Spare<float> input(CropPool(), kCropValues);
  MeshInput(img, toImage, input.data());

  static constexpr const char* kOutputs[2] = {"Identity", "Identity_1"};
  const int64_t shape[4] = {1, kCropSide, kCropSide, 3};
  std::vector<OrtValue*> outputs;
  if (!RunModel(ort, ort->landmarks, "input_12", input.data(), shape, kOutputs, 2, outputs)) {
    ReleaseValues(*ort, outputs);
    return 0.0f;
  }
  const float* points = OutputData(*ort, outputs[0], 3 * kMeshPoints);
  const float* logit = points ? OutputData(*ort, outputs[1], 1) : nullptr;
  if (!logit) {
    ReleaseValues(*ort, outputs);
    return 0.0f;
  }
  const float score = 1.0f / (1.0f + std::exp(-logit[0]));
  out.resize(kMeshPoints);
  for (int i = 0; i < kMeshPoints; ++i) out[i] = ApplyAffine(toImage, {points[3 * i], points[3 * i + 1]});
  ReleaseValues(*ort, outputs);
  return score;
}

Face FaceFromMesh(const std::vector<Pt>& mesh) {
  Face f;
  if (mesh.size() < kMeshPoints) return f;
  const bool swapped = mesh[33].x > mesh[263].x;
  f.jaw = Pick(mesh, kJaw);
  f.leftEye = swapped ? Pick(mesh, kEye263) : Pick(mesh, kEye33);
  f.rightEye = swapped ? Pick(mesh, kEye33) : Pick(mesh, kEye263);
  f.leftBrow = swapped ? Pick(mesh, kBrow263) : Pick(mesh, kBrow33);
  f.rightBrow = swapped ? Pick(mesh, kBrow33) : Pick(mesh, kBrow263);
  f.outerLips = Pick(mesh, kOuterLips);
  f.innerLips = Pick(mesh, kInnerLips);
  f.nose = Pick(mesh, kNose);
  f.leftIris = {mesh[swapped ? kIris263 : kIris33]};
  f.rightIris = {mesh[swapped ? kIris33 : kIris263]};
  f.mesh = mesh;
  f.box = BoxFromMesh(mesh);
  return f;
}

}  // namespace brivana
