// A real photograph through After Effects' smart render with the real models, asked for parts of the output and
// rendered as previews at lower resolution: the faces are found on the whole layer, so a part is the same part of
// the whole render, and a preview is the whole render scaled down, within the differences measured below.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Debian's stb, declarations only: the implementation is built into this program by its end-to-end test.
#include <stb/stb_image.h>

#include "host/HostFixture.h"
#include "host/RenderRecorder.h"
#include "plugin/host/Controls.h"
#include "plugin/host/FindFaces.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::FrameResult;
using hostemu::Layout;
using hostemu::World;

// The astronaut photograph (512 x 512, one face) as an 8-bit After Effects clip; null without it.
std::shared_ptr<World> Photo() {
  int w = 0, h = 0, channels = 0;
  stbi_uc* px = stbi_load((std::string(BRIVANA_SAMPLES_DIR) + "/astronaut.png").c_str(), &w, &h, &channels, 4);
  if (!px) return nullptr;
  auto world = hostemu::NewWorld(Layout::Argb8, w, h, 16);
  hostemu::PutRgba8(*world, px);
  stbi_image_free(px);
  return world;
}

std::unique_ptr<hostemu::Host> PhotoHost(const std::shared_ptr<World>& photo) {
  auto host = std::make_unique<hostemu::Host>(test::LinkedModule(), App::AfterEffects);
  EXPECT_EQ(host->GlobalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->ParamsSetup(), PF_Err_NONE);
  hostemu::Clip clip;
  clip.layout = Layout::Argb8;
  clip.width = photo->world.width;
  clip.height = photo->world.height;
  clip.frame = [photo](int64_t i) { return i >= 0 && i < 10 ? photo : nullptr; };
  host->state().clip = clip;
  host->Param(kParamStabilize).def.u.pd.value = 2;  // Normal: the neighbours take the same road as the frame
  host->Param(kParamSmooth).def.u.fs_d.value = 100;
  host->Param(kParamShowFaceNumbers).def.u.bd.value = 1;
  return host;
}

std::shared_ptr<World> Render(hostemu::Host& host) {
  int w, h;
  host.RenderedSize(w, h);
  auto out = hostemu::NewWorld(Layout::Argb8, w, h);
  std::fill(out->bytes.begin(), out->bytes.end(), static_cast<uint8_t>(0x5A));
  const FrameResult r = host.RenderFrame(4, *out);
  EXPECT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(r.rectFaults, 0);
  return out;
}

CropRect FaceRect(const World& photo) {
  const std::vector<Face> faces = FindFaces(photo.world, kFmtArgb8, nullptr, nullptr, true);
  if (faces.empty()) return {};
  const RegionBox b = FaceRegionBox(faces[0], Settings{});
  const float box[4] = {b.x0, b.y0, b.x1, b.y1};
  return CropRectOf(box, photo.world.width, photo.world.height);
}

int ChannelDifference(const World& a, const World& b, int x, int y, int c) {
  return std::abs(static_cast<int>(hostemu::PixelAt(a, x, y)[c]) - static_cast<int>(hostemu::PixelAt(b, x, y)[c]));
}

TEST(SmartRegionsModels, PartsOfTheOutputAreThoseOfTheWholeRenderBitForBit) {
  const auto photo = Photo();
  if (!photo) GTEST_SKIP() << "astronaut photograph missing";
  const CropRect face = FaceRect(*photo);
  ASSERT_GT(face.x1 - face.x0, 100) << "no face found";
  auto host = PhotoHost(photo);
  const auto whole = Render(*host);
  const int cx = (face.x0 + face.x1) / 2, cy = (face.y0 + face.y1) / 2;
  // A viewer zoomed onto the face (under 64 pixels), the left half of the face, and a region cutting its top.
  const PF_LRect parts[] = {{cx - 20, cy - 20, cx + 20, cy + 20},
                            {0, 0, cx, photo->world.height},
                            {face.x0 - 10, face.y0 - 30, face.x1 + 10, face.y0 + 40}};
  for (const PF_LRect& part : parts) {
    SCOPED_TRACE(std::to_string(part.left) + "," + std::to_string(part.top));
    host->state().request = part;
    const auto out = Render(*host);
    int differ = 0, retouched = 0;
    for (int y = std::max(0, part.top); y < std::min(photo->world.height, part.bottom); ++y)
      for (int x = std::max(0, part.left); x < std::min(photo->world.width, part.right); ++x) {
        differ += std::memcmp(hostemu::PixelAt(*out, x, y), hostemu::PixelAt(*whole, x, y), 4) != 0;
        retouched += std::memcmp(hostemu::PixelAt(*whole, x, y), hostemu::PixelAt(*photo, x, y), 4) != 0;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(retouched, 100);  // the part shows retouched pixels, so a part retouched otherwise would show
  }
}

TEST(SmartRegionsModels, PreviewsAreTheWholeRenderScaledDownWithinTheMeasuredDifference) {
  // Over the face's region, per channel on the 8-bit scale, preview against the full render scaled down by block
  // means (as the host scales the layer). The faces are found on the smaller frame, so their landmarks move by a
  // fraction of a preview pixel and the edges of masks and strokes with them: single pixels differ by more, most by
  // little. Measured: at 1/2 mean 0.26, 99% within 5, at most 20; at 1/3 mean 0.98, 99% within 16, at most 31; the
  // retouch itself moves them by 2.2 on average there. At 1/4 this face is 22 preview pixels wide, under the
  // retouch's 24-pixel floor, and the preview shows it unretouched (mean 1.99, the retouch's own amount).
  struct Case {
    int n;
    double mean, p99;
  } cases[] = {{2, 0.5, 8}, {3, 1.5, 20}};
  const auto photo = Photo();
  if (!photo) GTEST_SKIP() << "astronaut photograph missing";
  const CropRect face = FaceRect(*photo);
  ASSERT_GT(face.x1 - face.x0, 100) << "no face found";
  auto host = PhotoHost(photo);
  host->Param(kParamShowFaceNumbers).def.u.bd.value = 0;  // fixed-size digits are drawn for legibility, not scaled
  // Smoothing hardly shows once scaled down; brightening and blush do, at any scale.
  host->Param(kParamBrightenSkin).def.u.fs_d.value = 100;
  host->Param(kParamBlush).def.u.fs_d.value = 100;
  const auto full = Render(*host);
  for (const Case& c : cases) {
    SCOPED_TRACE("1/" + std::to_string(c.n));
    host->state().downsampleX = host->state().downsampleY = c.n;
    const auto preview = Render(*host);
    const auto expected = hostemu::DownsampleWorld(*full, c.n, c.n);
    const auto untouched = hostemu::DownsampleWorld(*photo, c.n, c.n);
    std::vector<int> d;
    double retouch = 0;
    for (int y = face.y0 / c.n; y < face.y1 / c.n; ++y)
      for (int x = face.x0 / c.n; x < face.x1 / c.n; ++x)
        for (int k = 1; k < 4; ++k) {
          d.push_back(ChannelDifference(*preview, *expected, x, y, k));
          retouch += ChannelDifference(*expected, *untouched, x, y, k);
        }
    ASSERT_FALSE(d.empty());
    double mean = 0;
    for (int v : d) mean += v;
    mean /= d.size();
    retouch /= d.size();
    std::sort(d.begin(), d.end());
    const int p99 = d[d.size() * 99 / 100];
    RecordProperty("preview_1_" + std::to_string(c.n), std::to_string(mean) + " " + std::to_string(p99) + " " +
                                                           std::to_string(d.back()) + " " + std::to_string(retouch));
    const size_t found = FindFaces(untouched->world, kFmtArgb8, nullptr, nullptr, true).size();
    std::printf("1/%d: mean %.3f p99 %d max %d (retouch itself %.3f), faces %zu\n", c.n, mean, p99, d.back(), retouch,
                found);
    EXPECT_GT(retouch, 1.4 * c.mean) << "the retouch is too weak to tell a preview that misses it";
    EXPECT_LT(mean, c.mean);
    EXPECT_LE(p99, c.p99);
  }
}

}  // namespace
}  // namespace brivana
