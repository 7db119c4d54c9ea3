// The After Effects path's tracked faces against the detector on every frame, on moving clips made from the sample
// photographs, with the real models: the same faces within a stated landmark tolerance, and two effect instances on
// two layers rendering at the same time each with the faces of its own layer only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Debian's stb, declarations only: the implementation is built into this program by its end-to-end test.
#include <stb/stb_image.h>

#include "host/HostFixture.h"
#include "plugin/faces/FaceFinding.h"
#include "plugin/host/Controls.h"
#include "plugin/host/FindFaces.h"
#include "plugin/host/RenderSeams.h"
#include "plugin/host/SmartFaces.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::Layout;

// Tracking re-fits the landmark mesh on the box of the frame before instead of the detector's box, so its points
// may sit a little apart from the detector's: on average at most 2% of the face width, and no single point more
// than 6% (on these clips they came to 0.7% and 3.1%). Faces taken from the other layer would differ in number or
// lie whole face widths away.
constexpr float kMeanTolerance = 0.02f;
constexpr float kPointTolerance = 0.06f;
constexpr int kFrames = 12;  // frame 8 brings the detector in while tracking

// A clip of the photograph sliding over a grey canvas by (dx, dy) pixels a frame.
struct MovingClip {
  std::string photo;
  int width, height, x0, y0, dx, dy;
};

hostemu::Clip MakeClip(const MovingClip& m) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* px = stbi_load((std::string(BRIVANA_SAMPLES_DIR) + "/" + m.photo).c_str(), &w, &h, &channels, 4);
  EXPECT_TRUE(px) << m.photo;
  std::vector<std::shared_ptr<hostemu::World>> frames;
  for (int i = 0; i < kFrames && px; ++i) {
    std::vector<uint8_t> rgba(static_cast<size_t>(m.width) * m.height * 4, 128);
    const int ox = m.x0 + i * m.dx, oy = m.y0 + i * m.dy;
    for (int y = std::max(0, oy); y < m.height && y - oy < h; ++y)
      for (int x = std::max(0, ox); x < m.width && x - ox < w; ++x)
        std::memcpy(&rgba[(static_cast<size_t>(y) * m.width + x) * 4],
                    &px[(static_cast<size_t>(y - oy) * w + (x - ox)) * 4], 4);
    auto world = hostemu::NewWorld(Layout::Argb8, m.width, m.height);
    hostemu::PutRgba8(*world, rgba.data());
    frames.push_back(world);
  }
  if (px) stbi_image_free(px);
  hostemu::Clip clip;
  clip.layout = Layout::Argb8;
  clip.width = m.width;
  clip.height = m.height;
  clip.frame = [frames](int64_t i) {
    return i >= 0 && i < int64_t(frames.size()) ? frames[static_cast<size_t>(i)] : nullptr;
  };
  return clip;
}

// The compositor's seam notes the rendered frame's own faces, by the layer and frame the rendering thread is on.
thread_local int tLayer = -1;
thread_local int64_t tFrame = -1;
std::mutex gSeenLock;
std::map<std::pair<int, int64_t>, std::vector<Face>> gSeen;

void NoteFaces(const PF_LayerDef&, PF_LayerDef&, Fmt, const Settings&, const Options&,
               const std::vector<std::vector<Face>>&, const std::vector<float>&, const std::vector<Face>* faces,
               OutputOffset) {
  std::lock_guard<std::mutex> held(gSeenLock);
  gSeen[{tLayer, tFrame}] = faces ? *faces : std::vector<Face>{};
}

std::unique_ptr<hostemu::Host> LayerHost(const hostemu::Clip& clip) {
  auto host = std::make_unique<hostemu::Host>(test::LinkedModule(), App::AfterEffects);
  EXPECT_EQ(host->GlobalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->ParamsSetup(), PF_Err_NONE);
  host->state().clip = clip;
  host->Param(kParamStabilize).def.u.pd.value = 2;  // Normal
  return host;
}

// Renders every frame of the layer in order on the calling thread; the faces the compositor got, by frame.
void RenderLayer(hostemu::Host& host, int layer) {
  tLayer = layer;
  auto out = hostemu::NewWorld(Layout::Argb8, host.state().clip.width, host.state().clip.height);
  for (int64_t i = 0; i < kFrames; ++i) {
    tFrame = i;
    EXPECT_EQ(host.RenderFrame(i, *out).err, PF_Err_NONE);
  }
}

std::vector<Face> Seen(int layer, int64_t frame) {
  std::lock_guard<std::mutex> held(gSeenLock);
  return gSeen[{layer, frame}];
}

float JawWidth(const Face& f) {
  float lo = 1e9f, hi = -1e9f;
  for (const Pt& p : f.jaw) {
    lo = std::min(lo, p.x);
    hi = std::max(hi, p.x);
  }
  return hi - lo;
}

Pt JawCentre(const Face& f) {
  Pt c{0, 0};
  for (const Pt& p : f.jaw) c = {c.x + p.x, c.y + p.y};
  const float n = std::max<float>(1, static_cast<float>(f.jaw.size()));
  return {c.x / n, c.y / n};
}

// How far the faces of `got` lie from those of `want`, in widths of the wanted face: each wanted face against the
// found face nearest to it, over the ten feature sets. False when the counts differ.
bool Distances(const std::vector<Face>& want, const std::vector<Face>& got, float& mean, float& worst) {
  mean = worst = 0;
  if (want.size() != got.size()) return false;
  double sum = 0;
  int count = 0;
  for (const Face& w : want) {
    const Pt c = JawCentre(w);
    const Face* nearest = nullptr;
    float best = 1e30f;
    for (const Face& g : got) {
      const Pt d = JawCentre(g);
      const float dist = std::hypot(d.x - c.x, d.y - c.y);
      if (dist < best) best = dist, nearest = &g;
    }
    const float width = JawWidth(w);
    auto sets = [](const Face& f) {
      return std::vector<const std::vector<Pt>*>{&f.jaw,       &f.leftEye,   &f.rightEye, &f.leftBrow, &f.rightBrow,
                                                 &f.outerLips, &f.innerLips, &f.nose,     &f.leftIris, &f.rightIris};
    };
    const auto a = sets(w), b = sets(*nearest);
    for (size_t s = 0; s < a.size(); ++s) {
      if (a[s]->size() != b[s]->size()) return false;
      for (size_t j = 0; j < a[s]->size(); ++j) {
        const float d = std::hypot((*a[s])[j].x - (*b[s])[j].x, (*a[s])[j].y - (*b[s])[j].y) / width;
        sum += d;
        ++count;
        worst = std::max(worst, d);
      }
    }
  }
  mean = count ? static_cast<float>(sum / count) : 0;
  return true;
}

const MovingClip kClips[] = {
    {"astronaut.png", 640, 560, 0, 0, 6, 2},        // one face drifting right and down
    {"two_people.jpg", 1200, 720, 70, 40, -5, -1},  // two faces drifting left and up
};

class SmartFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    SetRenderSeams({nullptr, NoteFaces});
    ForgetAllFoundFaces();
  }
  void TearDown() override { SetRenderSeams({}); }
  // Every layer rendered alone with the detector on every frame, as the path found faces before it tracked them:
  // the reference, as layers 100, 101, ...
  void RenderReference(const std::vector<hostemu::Clip>& clips) {
    SetRenderSeams({[](const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut, const std::vector<Face>*, bool) {
      return FindFaces(frame, fmt, hashOut, nullptr, true);
                    },
                    NoteFaces});
    for (size_t l = 0; l < clips.size(); ++l) {
      auto host = LayerHost(clips[l]);
      RenderLayer(*host, 100 + static_cast<int>(l));
    }
    SetRenderSeams({nullptr, NoteFaces});
    ForgetAllFoundFaces();
  }
  void ExpectLikeReference(int layer, size_t faces) {
    float meanWorst = 0, pointWorst = 0;
    for (int64_t i = 0; i < kFrames; ++i) {
      SCOPED_TRACE("layer " + std::to_string(layer) + ", frame " + std::to_string(i));
      const std::vector<Face> want = Seen(100 + layer, i), got = Seen(layer, i);
      ASSERT_EQ(want.size(), faces);
      float mean = 0, worst = 0;
      ASSERT_TRUE(Distances(want, got, mean, worst)) << got.size() << " faces instead of " << want.size();
      EXPECT_LE(mean, kMeanTolerance);
      EXPECT_LE(worst, kPointTolerance);
      meanWorst = std::max(meanWorst, mean);
      pointWorst = std::max(pointWorst, worst);
    }
    RecordProperty("layer" + std::to_string(layer) + "MeanFaceWidths", std::to_string(meanWorst));
    RecordProperty("layer" + std::to_string(layer) + "PointFaceWidths", std::to_string(pointWorst));
  }
};

TEST_F(SmartFaces, TrackedFacesOfAMovingClipMatchTheDetectorOnEveryFrame) {
  const hostemu::Clip clip = MakeClip(kClips[0]);
  RenderReference({clip});
  // Notes how face finding is asked for each frame (by its content key), to see that it does track.
  static std::mutex lock;
  static std::map<uint64_t, bool> firstAskTracked;
  firstAskTracked.clear();
  SetRenderSeams(
      {[](const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut, const std::vector<Face>* previous, bool detect) {
    uint64_t hash = 0;
    std::vector<Face> faces = FindFaces(frame, fmt, &hash, previous, detect);
    if (hashOut) *hashOut = hash;
    std::lock_guard<std::mutex> held(lock);
    EXPECT_TRUE(firstAskTracked.emplace(hash, previous && !detect).second) << "a frame searched twice";
    return faces;
       },
       NoteFaces});
  auto host = LayerHost(clip);
  RenderLayer(*host, 0);
  ExpectLikeReference(0, 1);
  // Every frame is searched once, followed from the one before it, except frames 0 and 8, which start their runs
  // with the detector.
  ASSERT_EQ(firstAskTracked.size(), static_cast<size_t>(kFrames));
  int tracked = 0;
  for (const auto& [hash, wasTracked] : firstAskTracked) tracked += wasTracked;
  EXPECT_EQ(tracked, kFrames - 2);
}

TEST_F(SmartFaces, TwoInstancesOnTwoLayersRenderingAtOnceEachGetTheirOwnLayersFaces) {
  const std::vector<hostemu::Clip> clips = {MakeClip(kClips[0]), MakeClip(kClips[1])};
  RenderReference(clips);
  auto first = LayerHost(clips[0]);
  auto second = LayerHost(clips[1]);
  std::thread a([&] { RenderLayer(*first, 0); });
  std::thread b([&] { RenderLayer(*second, 1); });
  a.join();
  b.join();
  ExpectLikeReference(0, 1);
  ExpectLikeReference(1, 2);
}

}  // namespace
}  // namespace brivana
