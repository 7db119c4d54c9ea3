// Face finding's reading of what the two models answer, with any values in the tensors: the detector's score, box
// and key-point tensors of every stride decoded over a pass's tile and suppressed, each kept detection turned into
// its crop, a landmark mesh of any values mapped back through that crop into a face, that face's box for the next
// frame, and the faces retouched in a small frame as the compositor retouches found faces.
// What must hold: no crash, hang or sanitizer report; every decoded candidate scores above the threshold and at
// most 1, and suppression keeps them in score order.
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/faces/Detector.h"
#include "plugin/faces/Mesh.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/host/Process.h"
#include "tests/fuzz/FuzzBytes.h"

namespace {

constexpr int kStrides[3] = {8, 16, 32};
constexpr float kDetectThreshold = 0.5f;  // as face finding asks the detector
constexpr int kFrameSide = 96;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivana;
  using namespace brivana::fuzz;
  FuzzReader in(data, size);
  brivana::Tile tile;
  if (in.Flag()) {
    tile.x0 = in.Take<float>();
    tile.y0 = in.Take<float>();
    tile.scale = in.Take<float>();
  } else {
    // One of the passes face finding makes over an image of this size.
    const std::vector<brivana::Tile> tiles =
        DetectorTiles(1 + in.Take<uint16_t>() % 4096, 1 + in.Take<uint16_t>() % 4096);
    if (!tiles.empty()) tile = tiles[in.Below(static_cast<uint32_t>(tiles.size()))];
  }
  const uint32_t meshOffset = in.Take<uint16_t>();
  const uint8_t* rest = in.Rest();
  const size_t restSize = in.RestSize();

  std::vector<Detection> candidates;
  for (int s = 0; s < 3; ++s) {
    const size_t cells = static_cast<size_t>(kBlobSide / kStrides[s]) * (kBlobSide / kStrides[s]);
    // The four tensors of a stride start at different places of the input, so they are not copies of each other.
    auto tensor = [&](size_t values, size_t skip) {
      const size_t from = restSize == 0 ? 0 : (skip * 7 + s * 13) % restSize;
      return Repeated<float>(rest + from, restSize - from, values);
    };
    const std::vector<float> cls = tensor(cells, 0), obj = tensor(cells, 1), bbox = tensor(cells * 4, 2),
                             kps = tensor(cells * 10, 3);
    DecodeStride(kStrides[s], cls.data(), obj.data(), bbox.data(), kps.data(), tile, kDetectThreshold, candidates);
  }
  for (const Detection& d : candidates) Check(d.score > kDetectThreshold && d.score <= 1.0f);
  const std::vector<Detection> kept = Suppress(candidates);
  for (size_t i = 1; i < kept.size(); ++i) Check(kept[i - 1].score >= kept[i].score);

  std::vector<Face> faces;
  const size_t meshFrom = restSize == 0 ? 0 : meshOffset % restSize;
  const std::vector<float> points = Repeated<float>(rest + meshFrom, restSize - meshFrom, 3 * kMeshPoints);
  for (size_t i = 0; i < kept.size() && i < 3; ++i) {
    const Affine toImage = InvertAffine(CropTransform(BoxOfDetection(kept[i])));
    std::vector<Pt> mesh(kMeshPoints);
    for (int k = 0; k < kMeshPoints; ++k) mesh[k] = ApplyAffine(toImage, {points[3 * k], points[3 * k + 1]});
    Face face = FaceFromMesh(mesh);
    // The box the next frame tracks the face with, as face finding derives it.
    const Affine next = InvertAffine(CropTransform(BoxFromMesh(face.mesh)));
    (void)ApplyAffine(next, {128.0f, 128.0f});
    faces.push_back(std::move(face));
  }
  if (faces.empty()) return 0;

  std::vector<uint8_t> src(static_cast<size_t>(kFrameSide) * kFrameSide * 4, 0x80), dst(src.size());
  PF_LayerDef a{}, b{};
  a.data = reinterpret_cast<PF_PixelPtr>(src.data());
  b.data = reinterpret_cast<PF_PixelPtr>(dst.data());
  a.width = b.width = kFrameSide;
  a.height = b.height = kFrameSide;
  a.rowbytes = b.rowbytes = kFrameSide * 4;
  Options options;
  options.showFaceNumbers = true;
  Process(a, b, kFmtArgb8, Settings{}, options, {faces}, {1.0f}, &faces);
  return 0;
}
