// Real photographs through the whole effect, with the real models: the emulated host renders them in each of the
// five pixel layouts, and the result is checked against the face regions the effect itself reports.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "host/HostFixture.h"
#include "host/RenderRecorder.h"
#include "plugin/host/Controls.h"
#include "plugin/host/FaceCache.h"
#include "plugin/host/FindFaces.h"
#include "plugin/host/Stabilize.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"

// ONNX Runtime keeps a few process-wide allocations until exit; they are its own, not leaks of the effect.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime\n"; }

namespace brivana {
namespace {

using hostemu::App;
using hostemu::FrameResult;
using hostemu::Layout;
using hostemu::World;

struct Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Photo Load(const std::string& name) {
  Photo p;
  int channels = 0;
  stbi_uc* px = stbi_load((std::string(BRIVANA_SAMPLES_DIR) + "/" + name).c_str(), &p.width, &p.height, &channels, 4);
  if (!px) return p;
  p.rgba.assign(px, px + static_cast<size_t>(p.width) * p.height * 4);
  stbi_image_free(px);
  return p;
}

// A clip that shows the photograph in every frame.
hostemu::Clip StillClip(const Photo& photo, Layout layout) {
  auto world = hostemu::NewWorld(layout, photo.width, photo.height, 32);
  hostemu::PutRgba8(*world, photo.rgba.data());
  hostemu::Clip clip;
  clip.layout = layout;
  clip.width = photo.width;
  clip.height = photo.height;
  clip.frame = [world](int64_t i) { return i >= 0 && i < 30 ? world : nullptr; };
  return clip;
}

std::unique_ptr<hostemu::Host> PhotoHost(const Photo& photo, Layout layout, int stabilize) {
  const App app = layout == Layout::Bgra8 || layout == Layout::Bgra32f ? App::PremierePro : App::AfterEffects;
  auto host = std::make_unique<hostemu::Host>(test::LinkedModule(), app);
  EXPECT_EQ(host->GlobalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->ParamsSetup(), PF_Err_NONE);
  host->state().clip = StillClip(photo, layout);
  host->Param(kParamStabilize).def.u.pd.value = stabilize + 1;
  return host;
}

// The rectangles the effect retouches, from the faces it finds in the frame with the default controls.
std::vector<CropRect> FaceRects(const World& frame, Layout layout) {
  std::vector<Face> faces = FindFaces(frame.world, test::FmtOf(layout), nullptr, nullptr, true);
  std::vector<CropRect> rects;
  for (const Face& f : faces) {
    const RegionBox b = FaceRegionBox(f, Settings{});
    const float box[4] = {b.x0, b.y0, b.x1, b.y1};
    rects.push_back(CropRectOf(box, frame.world.width, frame.world.height));
  }
  return rects;
}

bool SamePixel(const World& a, const World& b, int x, int y) {
  return std::memcmp(hostemu::PixelAt(a, x, y), hostemu::PixelAt(b, x, y),
                     static_cast<size_t>(hostemu::BytesPerPixel(a.layout))) == 0;
}

// The photograph's top left part on a canvas of w x h, mid-grey where the photograph does not reach, shifted right
// by dx.
Photo OnCanvas(const Photo& photo, int w, int h, int dx) {
  Photo p;
  p.width = w;
  p.height = h;
  p.rgba.assign(static_cast<size_t>(w) * h * 4, 128);
  for (int y = 0; y < h && y < photo.height; ++y)
    for (int x = dx; x < w && x - dx < photo.width; ++x)
      std::memcpy(&p.rgba[(static_cast<size_t>(y) * w + x) * 4],
                  &photo.rgba[(static_cast<size_t>(y) * photo.width + x - dx) * 4], 4);
  return p;
}

// The faces a frame left in the classic render's cache, whatever their age.
std::vector<Face> CachedFaces(const FrameKey& key) {
  FaceCache& cache = ProcessFaceCache();
  std::lock_guard<std::mutex> held(cache.lock);
  auto it = cache.entries.find(key);
  return it == cache.entries.end() ? std::vector<Face>{} : it->second.faces;
}

std::vector<Pt> FeaturePoints(const std::vector<Face>& faces) {
  std::vector<Pt> pts;
  for (const Face& f : faces)
    for (const std::vector<Pt>* set : {&f.jaw, &f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.outerLips,
                                       &f.innerLips, &f.nose, &f.leftIris, &f.rightIris})
      pts.insert(pts.end(), set->begin(), set->end());
  return pts;
}

const Layout kLayouts[] = {Layout::Argb8, Layout::Argb16, Layout::Argb32f, Layout::Bgra8, Layout::Bgra32f};

TEST(EndToEnd, OnlyTheFaceRegionsChangeAndSmoothingShowsInThemInEveryLayout) {
  const Photo photo = Load("two_people.jpg");
  ASSERT_FALSE(photo.rgba.empty());
  for (Layout layout : kLayouts) {
    SCOPED_TRACE(hostemu::LayoutName(layout));
    auto host = PhotoHost(photo, layout, 0);
    const std::shared_ptr<World> input = host->state().clip.frame(0);
    const std::vector<CropRect> rects = FaceRects(*input, layout);
    ASSERT_EQ(rects.size(), 2u);
    auto output = hostemu::NewWorld(layout, photo.width, photo.height, 16);
    const FrameResult r = host->RenderFrame(0, *output);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.leftCheckedOut, 0);
    int outsideChanged = 0;
    std::vector<int> insideChanged(rects.size(), 0);
    for (int y = 0; y < photo.height; ++y)
      for (int x = 0; x < photo.width; ++x) {
        bool inside = false;
        const bool same = SamePixel(*input, *output, x, y);
        for (size_t i = 0; i < rects.size(); ++i) {
          if (x >= rects[i].x0 && x < rects[i].x1 && y >= rects[i].y0 && y < rects[i].y1) {
            inside = true;
            if (!same) ++insideChanged[i];
          }
        }
        if (!inside && !same) ++outsideChanged;
      }
    EXPECT_EQ(outsideChanged, 0);
    for (size_t i = 0; i < rects.size(); ++i) {
      const int area = (rects[i].x1 - rects[i].x0) * (rects[i].y1 - rects[i].y0);
      EXPECT_GT(insideChanged[i], area / 20) << "face " << i + 1 << " of " << area << " pixels";
    }
  }
}

TEST(EndToEnd, PremiereNeighbourHandedAsExactSizeEightBitArgbToAFloatRenderIsReadAsSuch) {
  // A Premiere Pro that ignores the request to match formats: 640x480 float BGRA renders with Stabilize Normal, and
  // the neighbour comes as 8-bit ARGB rows of exactly the frame's width, ending at a guard page.
  const Photo photo = OnCanvas(Load("astronaut.png"), 640, 480, 64);
  ASSERT_FALSE(photo.rgba.empty());
  auto host = PhotoHost(photo, Layout::Bgra32f, 1);
  host->state().faults.lacksMatchRenderFormat = true;
  auto output = hostemu::NewWorld(Layout::Bgra32f, 640, 480);
  const FrameResult r = host->RenderFrame(6, *output);
  ASSERT_EQ(r.err, PF_Err_NONE);
  // Nothing is cached yet: frame 6's faces are tracked from frame 5's, and so on back to frame 0, where the
  // detector starts each run of eight, so frames 0 to 5 are all checked out (and all come as 8-bit ARGB).
  EXPECT_EQ(r.NeighbourCheckouts(6), 6);
  EXPECT_EQ(r.leftCheckedOut, 0);
  const int64_t frame5Us = 208333;  // 5 / 24 s
  const std::vector<Face> asNeighbour = CachedFaces(FrameKey{host->state().filterInstanceId, frame5Us, 640, 480});
  ASSERT_EQ(asNeighbour.size(), 1u);
  // The same frame rendered itself, by another instance of the effect.
  auto other = PhotoHost(photo, Layout::Bgra32f, 0);
  ASSERT_EQ(other->RenderFrame(5, *output).err, PF_Err_NONE);
  const std::vector<Face> itself = CachedFaces(FrameKey{other->state().filterInstanceId, frame5Us, 640, 480});
  const std::vector<Pt> a = FeaturePoints(asNeighbour), b = FeaturePoints(itself);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x) << i;
    EXPECT_EQ(a[i].y, b[i].y) << i;
  }
}

TEST(EndToEnd, BottomUpAndPaddedFramesRenderAsTopDownOnesInEveryLayout) {
  const Photo photo = Load("astronaut.png");
  ASSERT_FALSE(photo.rgba.empty());
  for (Layout layout : kLayouts) {
    SCOPED_TRACE(hostemu::LayoutName(layout));
    auto plain = PhotoHost(photo, layout, 0);
    auto expected = hostemu::NewWorld(layout, photo.width, photo.height);
    ASSERT_EQ(plain->RenderFrame(0, *expected).err, PF_Err_NONE);
    auto shaped = PhotoHost(photo, layout, 0);
    shaped->state().rows = {12, true};
    auto output = hostemu::NewWorld(layout, photo.width, photo.height);
    ASSERT_EQ(shaped->RenderFrame(0, *output).err, PF_Err_NONE);
    EXPECT_TRUE(output->bytes == expected->bytes);
    const std::shared_ptr<World> input = plain->state().clip.frame(0);
    int retouched = 0;
    for (int y = 0; y < photo.height; ++y)
      for (int x = 0; x < photo.width; ++x) retouched += !SamePixel(*output, *input, x, y);
    EXPECT_GT(retouched, 1000);
  }
}

TEST(EndToEnd, TheSameFrameOnFourHostThreadsGivesTheBytesOfOne) {
  const Photo photo = Load("obama_and_biden.jpg");
  ASSERT_FALSE(photo.rgba.empty());
  for (Layout layout : {Layout::Bgra8, Layout::Argb32f}) {
    SCOPED_TRACE(hostemu::LayoutName(layout));
    auto host = PhotoHost(photo, layout, 1);
    // In Premiere Pro the first frame of the clip: it has no earlier frames, so what the cache holds when a render
    // starts (which depends on how long the others took) cannot change its faces.
    const int64_t frame = layout == Layout::Bgra8 ? 0 : 5;
    auto reference = hostemu::NewWorld(layout, photo.width, photo.height);
    ASSERT_EQ(host->RenderFrame(frame, *reference).err, PF_Err_NONE);
    std::vector<std::shared_ptr<World>> outputs;
    for (int t = 0; t < 4; ++t) outputs.push_back(hostemu::NewWorld(layout, photo.width, photo.height));
    std::vector<PF_Err> errors(4, PF_Err_NONE);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { errors[t] = host->RenderFrame(frame, *outputs[t]).err; });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(errors[t], PF_Err_NONE);
      EXPECT_TRUE(outputs[t]->bytes == reference->bytes) << "thread " << t;
    }
    EXPECT_FALSE(reference->bytes == host->state().clip.frame(frame)->bytes);  // the effect did something
  }
}

// The photograph at half its size (means of 2 x 2 pixels).
Photo Half(const Photo& photo) {
  Photo p;
  p.width = photo.width / 2;
  p.height = photo.height / 2;
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            sum += photo.rgba[(static_cast<size_t>(2 * y + dy) * photo.width + 2 * x + dx) * 4 + c];
        p.rgba[(static_cast<size_t>(y) * p.width + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
      }
  return p;
}

TEST(EndToEnd, AMovingClipOfTwoFacesComesOutTheSameOnOneFourAndEightHostThreads) {
  // The faces the classic render tracks and steadies against come from other frames, which other threads may or
  // may not have finished: the pixels must not depend on that.
  const Photo photo = Half(Load("obama_and_biden.jpg"));
  ASSERT_FALSE(photo.rgba.empty());
  constexpr int kFrames = 20;
  std::vector<std::shared_ptr<World>> frames;
  for (int i = 0; i < kFrames; ++i) {
    const Photo moved = OnCanvas(photo, photo.width, photo.height, 3 * i);
    frames.push_back(hostemu::NewWorld(Layout::Bgra8, moved.width, moved.height));
    hostemu::PutRgba8(*frames.back(), moved.rgba.data());
  }
  auto render = [&](int stabilize, int threads) {
    auto host = PhotoHost(photo, Layout::Bgra8, stabilize);
    host->state().clip.frame = [&frames](int64_t i) {
      return i >= 0 && i < static_cast<int64_t>(frames.size()) ? frames[static_cast<size_t>(i)] : nullptr;
    };
    std::vector<std::vector<uint8_t>> out(kFrames);
    host->RenderClip(0, kFrames, threads, [&](int64_t frame, const World& w, const FrameResult& r) {
      EXPECT_EQ(r.err, PF_Err_NONE);
      out[static_cast<size_t>(frame)].assign(w.bytes.begin(), w.bytes.end());
      return true;
    });
    return out;
  };
  for (int stabilize : {1, 2}) {
    SCOPED_TRACE(stabilize == 1 ? "Normal" : "Strong");
    const auto reference = render(stabilize, 1);
    for (int threads : {4, 8}) {
      const auto other = render(stabilize, threads);
      for (int i = 0; i < kFrames; ++i)
        EXPECT_TRUE(other[static_cast<size_t>(i)] == reference[static_cast<size_t>(i)])
            << threads << " threads, frame " << i;
    }
  }
}

}  // namespace
}  // namespace brivana
