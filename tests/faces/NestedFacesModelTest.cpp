// Faces that lie in or beside other faces, with the real models: a part of a large face that the detector takes for
// a small face is no face of its own, while faces side by side stay apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "plugin/host/FindFaces.h"
#include "tools/brivana/ClipMaker.h"
#include "tools/brivana/Pictures.h"
#include "tools/hostemu/HostWorlds.h"

namespace brivana {
namespace {

size_t FacesIn(const char* name, int width, int height, float size, float dx) {
  cli::Picture picture;
  std::string error;
  EXPECT_TRUE(cli::ReadPicture(std::string(BRIVANA_SAMPLES_DIR) + "/" + name, picture, error)) << error;
  picture = cli::AtBits(picture, 8);
  cli::Placement at;
  at.scale = size * std::min(static_cast<float>(width) / picture.width, static_cast<float>(height) / picture.height);
  at.dx = dx;
  const std::vector<uint8_t> rgba = cli::PlacedFrame(picture, width, height, at);
  auto world = hostemu::NewWorld(hostemu::Layout::Argb8, width, height);
  hostemu::PutRgba8(*world, rgba.data());
  return FindFaces(world->world, kFmtArgb8, nullptr, nullptr, true).size();
}

TEST(NestedFaces, PartsOfAFaceAreNoFacesAndFacesSideBySideStay) {
  struct Case {
    const char* picture;
    float size, dx;
    size_t faces, orFaces;
  } cases[] = {
      // A 1024 x 720 window on the portrait scaled to 1280 x 720: the detector also sees the smile as a face (0.62)
      // and, at -40, a narrow strip of the cheek (0.64).
      {"obama-1080p.jpg", 1.25f, 0, 1, 1},
      {"obama-1080p.jpg", 1.25f, -40, 1, 1},
      {"obama-1080p.jpg", 1.25f, -64, 1, 1},
      {"two_people.jpg", 1.0f, 0, 2, 2},
      // The third, small face looking down lies near the landmark model's threshold: found in some frames only.
      {"obama_and_biden.jpg", 1.0f, 0, 2, 3},
  };
  for (const Case& c : cases) {
    const size_t found = FacesIn(c.picture, 1024, 720, c.size, c.dx);
    EXPECT_TRUE(found == c.faces || found == c.orFaces) << c.picture << " at " << c.dx << ": " << found;
  }
}

}  // namespace
}  // namespace brivana
