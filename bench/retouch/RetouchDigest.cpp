// Prints a digest of the bits RetouchFace gives on real faces: every recorded face of the sample photos at its own
// size, and the astronaut brought to widths on both sides of the reduced path, each with the default controls and
// with every Look. A change meant to make the retouch faster without changing its result is checked by running
// this program built from the old and from the new code (the same build preset) and comparing what they print.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/retouch/ScaledFace.h"
#include "plugin/host/Looks.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "retouch/FaceFixture.h"
#include "retouch/RenderedFrame.h"

namespace brivana {
namespace {

// FNV-1a over the planes' bits.
uint64_t Digest(const Crop& c) {
  uint64_t h = 1469598103934665603ull;
  for (const std::vector<float>* p : {&c.Y, &c.Cb, &c.Cr}) {
    for (float v : *p) {
      uint32_t u;
      std::memcpy(&u, &v, sizeof u);
      for (int b = 0; b < 4; ++b) {
        h ^= (u >> (8 * b)) & 0xffu;
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

// The default controls first, then every Look.
std::vector<Settings> Looks() {
  std::vector<Settings> looks = {Settings()};
  for (int32_t look = kLookCustom + 1; look < kLookResetAll; ++look) looks.push_back(testing::LookSettings(look));
  return looks;
}

void PrintRun(const std::string& what, int look, Crop crop, const Face& face, const Settings& s) {
  RetouchFace(crop, face, s);
  std::printf("%-36s look %2d  %5d x %-5d %016llx\n", what.c_str(), look, crop.width, crop.height,
              static_cast<unsigned long long>(Digest(crop)));
}

}  // namespace
}  // namespace brivana

int main() {
  using namespace brivana;
  const std::vector<Settings> looks = Looks();
  const char* photos[] = {"astronaut", "obama-1080p", "obama_and_biden", "obama_partial_face", "two_people"};
  const char* endings[] = {".png", ".jpg", ".jpg", ".jpg", ".jpg"};
  int runs = 0;
  for (size_t k = 0; k < sizeof photos / sizeof *photos; ++k) {
    const testing::Photo photo = testing::LoadPhoto(testing::SamplePath(std::string(photos[k]) + endings[k]));
    const std::vector<Face> faces = testing::LoadFaces(testing::FixturePath(photos[k]));
    if (photo.width == 0 || faces.empty()) {
      std::printf("%s: no photo or no recorded faces\n", photos[k]);
      return 1;
    }
    for (size_t f = 0; f < faces.size(); ++f) {
      for (size_t l = 0; l < looks.size(); ++l) {
        const RegionBox box = FaceRegionBox(faces[f], looks[l]);
        const float b[4] = {box.x0, box.y0, box.x1, box.y1};
        const CropRect r = CropRectOf(b, photo.width, photo.height);
        PrintRun(std::string(photos[k]) + " face " + std::to_string(f), static_cast<int>(l), testing::CutCrop(photo, r),
                 FaceInCrop(faces[f], r.x0, r.y0), looks[l]);
        ++runs;
      }
    }
  }
  for (float width : {164.0f, 243.0f, 599.0f, 600.0f, 900.0f}) {
    for (size_t l = 0; l < looks.size(); ++l) {
      bench::Scene scene;
      if (!bench::RealScene(width, looks[l], scene)) return 1;
      PrintRun("astronaut at " + std::to_string(static_cast<int>(width)), static_cast<int>(l), scene.crop, scene.face,
               looks[l]);
      ++runs;
    }
  }
  std::printf("%d runs\n", runs);
  return 0;
}
