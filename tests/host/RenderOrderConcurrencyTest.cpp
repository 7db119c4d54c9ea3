// A moving clip rendered through the classic path (Premiere Pro, with the face cache) and the smart path (After
// Effects, several frames at once as its multi-frame rendering does) by the real compositor on 1, 4 and 8 host
// threads, in order, backwards and shuffled: every frame must come out byte for byte the same. Face
// finding is replaced by a stand-in that behaves as tracking does where it matters here: faces found with other
// earlier faces come out with other points.
//
// Set BRIVANA_SOAK_FRAMES to render that many frames on 8 threads instead of the short clip, against a render on
// one thread; the resident memory is printed along the way.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/RenderRecorder.h"
#include "plugin/host/SmartFaces.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::Layout;

constexpr int kWidth = 160, kHeight = 120;

// Two faces drifting across the frame; tracked faces keep a quarter of the earlier faces' points.
std::vector<Face> TracingFinder(const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut, const std::vector<Face>* previous,
                                bool) {
  const int index = test::FrameOfPixels(frame, fmt);
  if (hashOut) *hashOut = 9000 + static_cast<uint64_t>(index);
  const float drift = static_cast<float>(index % 40);
  std::vector<Face> faces = {test::DrawnFace(40 + drift, 50 + 0.3f * drift, 36), test::DrawnFace(120 - drift, 60, 30)};
  if (!previous) return faces;
  for (size_t i = 0; i < faces.size() && i < previous->size(); ++i) {
    const Face& p = (*previous)[i];
    Face& f = faces[i];
    for (auto [set, earlier] : {std::pair{&f.jaw, &p.jaw},
                                {&f.leftEye, &p.leftEye},
                                {&f.rightEye, &p.rightEye},
                                {&f.leftBrow, &p.leftBrow},
                                {&f.rightBrow, &p.rightBrow},
                                {&f.outerLips, &p.outerLips},
                                {&f.innerLips, &p.innerLips},
                                {&f.nose, &p.nose},
                                {&f.leftIris, &p.leftIris},
                                {&f.rightIris, &p.rightIris}}) {
      for (size_t k = 0; k < set->size() && k < earlier->size(); ++k) {
        (*set)[k].x = 0.75f * (*set)[k].x + 0.25f * (*earlier)[k].x;
        (*set)[k].y = 0.75f * (*set)[k].y + 0.25f * (*earlier)[k].y;
      }
    }
  }
  return faces;
}

// Skin-toned frames with a texture that moves, each telling its index in its first pixel. Made afresh for every
// request, so that a long clip holds no memory.
hostemu::Clip TexturedClip(Layout layout, int frames) {
  hostemu::Clip clip;
  clip.layout = layout;
  clip.width = kWidth;
  clip.height = kHeight;
  const Fmt fmt = test::FmtOf(layout);
  clip.frame = [=](int64_t i) -> std::shared_ptr<hostemu::World> {
    if (i < 0 || i >= frames) return nullptr;
    auto w = hostemu::NewWorld(layout, kWidth, kHeight, 8);
    const PF_LayerDef& l = w->world;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const float t = static_cast<float>((x * 7 + y * 13 + static_cast<int>(i % 1000) * 3) % 29) / 29;
        WritePixel(reinterpret_cast<uint8_t*>(l.data) + static_cast<size_t>(y) * l.rowbytes +
                       static_cast<size_t>(x) * BytesPerPixel(fmt),
                   fmt, 0.72f + 0.1f * t, 0.52f + 0.08f * t, 0.42f + 0.06f * t);
      }
    WritePixel(l.data, fmt, static_cast<float>(i % 256) / 255, static_cast<float>(i / 256) / 255, 0);
    return w;
  };
  return clip;
}

// A host for the clip. The smart path's faces live in a cache shared by every layer of the process, keyed by
// content: it is emptied so that each render of the clip finds its faces itself rather than taking an earlier
// render's.
std::unique_ptr<hostemu::Host> ClipHost(Layout layout, int stabilize, int frames, App app = App::PremierePro) {
  ForgetSmartFaces(ProcessSmartFaceCache());
  auto host = test::StartedHost(app, layout, stabilize, 1, kWidth, kHeight);
  host->state().clip = TexturedClip(layout, frames);
  host->state().timeStep = 1001;
  host->state().timeScale = 30000;
  // Beauty Ad: skin, reshape and makeup, so that the faces' points show in the pixels.
  host->Param(kParamLook).def.u.pd.value = 6;
  EXPECT_EQ(host->UserChangedParam(kParamLook), PF_Err_NONE);
  return host;
}

// Resident memory of this process in kilobytes, where the system tells it (0 elsewhere).
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  return 0;
}

// A 64-bit digest of each output frame's pixels.
using Frames = std::vector<uint64_t>;

uint64_t Digest(const hostemu::World& w) {
  const PF_LayerDef& l = w.world;
  const size_t rowBytes = static_cast<size_t>(l.width) * BytesPerPixel(test::FmtOf(w.layout));
  uint64_t h = 0xcbf29ce484222325ull;
  for (int y = 0; y < l.height; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(l.data) + static_cast<ptrdiff_t>(y) * l.rowbytes;
    for (size_t i = 0; i < rowBytes; ++i) h = (h ^ row[i]) * 0x100000001b3ull;
  }
  return h;
}

// Renders the clip as the host renders ahead on `threads` threads, frame after frame.
Frames RenderAhead(hostemu::Host& host, int frames, int threads, bool showMemory = false) {
  Frames out(static_cast<size_t>(frames));
  int failures = 0;
  host.RenderClip(0, frames, threads, [&](int64_t frame, const hostemu::World& w, const hostemu::FrameResult& r) {
    if (r.err != PF_Err_NONE || r.leftCheckedOut != 0) ++failures;
    out[static_cast<size_t>(frame)] = Digest(w);
    if (showMemory && (frame + 1) % 100 == 0)
      std::printf("frame %lld: resident %ld kB\n", static_cast<long long>(frame + 1), ResidentKb());
    return true;
  });
  EXPECT_EQ(failures, 0);
  return out;
}

// Renders the frames in the given order, each thread taking the next frame of the list.
Frames RenderInOrder(hostemu::Host& host, const std::vector<int>& order, int threads) {
  Frames out(order.size());
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  auto work = [&] {
    for (size_t i = next++; i < order.size(); i = next++) {
      auto world = hostemu::NewWorld(host.state().clip.layout, kWidth, kHeight);
      const hostemu::FrameResult r = host.RenderFrame(order[i], *world);
      if (r.err != PF_Err_NONE || r.leftCheckedOut != 0) ++failures;
      out[static_cast<size_t>(order[i])] = Digest(*world);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(failures.load(), 0);
  return out;
}

void ExpectSameFrames(const Frames& reference, const Frames& other, const std::string& how) {
  ASSERT_EQ(reference.size(), other.size()) << how;
  int differing = 0;
  for (size_t i = 0; i < reference.size(); ++i)
    if (reference[i] != other[i]) {
      if (differing++ < 5) ADD_FAILURE() << how << ": frame " << i << " differs";
    }
  EXPECT_EQ(differing, 0) << how;
}

struct StandInFinder {
  StandInFinder() { SetRenderSeams({TracingFinder, nullptr}); }
  ~StandInFinder() { SetRenderSeams({}); }
};

TEST(RenderOrder, AMovingClipComesOutTheSameOnOneFourAndEightThreadsInAnyOrder) {
  StandInFinder finder;
  constexpr int kFrames = 24;
  const struct {
    App app;
    int stabilize;
    Layout layout;
  } cases[] = {
      {App::PremierePro, 0, Layout::Bgra8},  {App::PremierePro, 1, Layout::Bgra8},
      {App::PremierePro, 2, Layout::Bgra8},  {App::PremierePro, 2, Layout::Bgra32f},
      {App::AfterEffects, 0, Layout::Argb8}, {App::AfterEffects, 2, Layout::Argb16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app == App::PremierePro ? "Premiere Pro" : "After Effects") + ", Stabilize " +
                 std::to_string(c.stabilize) + ", " + hostemu::LayoutName(c.layout));
    auto host = [&] { return ClipHost(c.layout, c.stabilize, kFrames, c.app); };
    const Frames reference = RenderAhead(*host(), kFrames, 1);
    for (int threads : {4, 8})
      ExpectSameFrames(reference, RenderAhead(*host(), kFrames, threads), std::to_string(threads) + " threads");
    std::vector<int> order(kFrames);
    for (int i = 0; i < kFrames; ++i) order[static_cast<size_t>(i)] = kFrames - 1 - i;
    ExpectSameFrames(reference, RenderInOrder(*host(), order, 2), "backwards");
    std::shuffle(order.begin(), order.end(), std::mt19937(7 + c.stabilize));
    ExpectSameFrames(reference, RenderInOrder(*host(), order, 8), "shuffled");
  }
}

// The faces the compositor was handed for each frame, by frame (the smart path hands them all).
std::mutex gOwnLock;
std::map<int, std::vector<Face>> gOwn;

void NoteOwnFaces(const PF_LayerDef& src, PF_LayerDef&, Fmt fmt, const Settings&, const Options&,
                  const std::vector<std::vector<Face>>&, const std::vector<float>&, const std::vector<Face>* faces,
                  OutputOffset) {
  std::lock_guard<std::mutex> held(gOwnLock);
  gOwn[test::FrameOfPixels(src, fmt)] = faces ? *faces : std::vector<Face>{};
}

bool SamePoints(const std::vector<Face>& a, const std::vector<Face>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (auto [x, y] : {std::pair{&a[i].jaw, &b[i].jaw}, {&a[i].leftEye, &b[i].leftEye}, {&a[i].nose, &b[i].nose}}) {
      if (x->size() != y->size()) return false;
      for (size_t k = 0; k < x->size(); ++k)
        if ((*x)[k].x != (*y)[k].x || (*x)[k].y != (*y)[k].y) return false;
    }
  return true;
}

TEST(RenderOrder, AfterEffectsFindsTheSameFacesForEveryFrameAtOffNormalAndStrongOnFourThreads) {
  // Steadying changes which frames a render looks at, never the faces it finds on them: Off, rendering each frame
  // alone, and Strong, rendering four neighbours with it, give every frame the very same points.
  SetRenderSeams({TracingFinder, NoteOwnFaces});
  constexpr int kFrames = 20;
  std::map<int, std::vector<Face>> byMode[3];
  for (int stabilize : {0, 1, 2}) {
    {
      std::lock_guard<std::mutex> held(gOwnLock);
      gOwn.clear();
    }
    RenderAhead(*ClipHost(Layout::Argb8, stabilize, kFrames, App::AfterEffects), kFrames, 4);
    std::lock_guard<std::mutex> held(gOwnLock);
    byMode[stabilize] = gOwn;
  }
  SetRenderSeams({});
  for (int stabilize : {1, 2}) {
    ASSERT_EQ(byMode[stabilize].size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
      EXPECT_TRUE(SamePoints(byMode[0][i], byMode[stabilize][i])) << "Stabilize " << stabilize << ", frame " << i;
  }
}

TEST(RenderOrder, SoakOnEightThreadsMatchesOneThread) {
  const char* asked = std::getenv("BRIVANA_SOAK_FRAMES");
  const int frames = asked ? std::max(1, std::atoi(asked)) : 48;
  StandInFinder finder;
  const Frames reference = RenderAhead(*ClipHost(Layout::Bgra8, 2, frames), frames, 1);
  if (asked) std::printf("reference done: resident %ld kB\n", ResidentKb());
  ExpectSameFrames(reference, RenderAhead(*ClipHost(Layout::Bgra8, 2, frames), frames, 8, asked != nullptr),
                   "8 threads");
}

}  // namespace
}  // namespace brivana
