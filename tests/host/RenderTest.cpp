// The three render commands under the emulated After Effects and Premiere Pro, with face finding and the
// compositor replaced by recorders (host/RenderRecorder.h).
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/RenderRecorder.h"
#include "plugin/host/FaceCache.h"
#include "plugin/services/SpeedReport.h"
#include "plugin/services/SpeedSources.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::Checkout;
using hostemu::FrameResult;
using hostemu::Layout;
using test::FinderCall;
using test::ProcessCall;
using test::RecordingSeams;
using test::StartedHost;
using test::TheRecorder;

constexpr int kOff = 0, kNormal = 1, kStrong = 2;

FrameResult Render(hostemu::Host& host, int64_t frame) {
  auto output = hostemu::NewWorld(host.state().clip.layout, host.state().clip.width, host.state().clip.height);
  return host.RenderFrame(frame, *output);
}

std::vector<int64_t> FramesOf(const FrameResult& r, Checkout::Kind kind) {
  std::vector<int64_t> frames;
  for (const Checkout& c : r.checkouts)
    if (c.kind == kind) frames.push_back(c.frame);
  return frames;
}

std::vector<A_long> IdsOf(const FrameResult& r, Checkout::Kind kind) {
  std::vector<A_long> ids;
  for (const Checkout& c : r.checkouts)
    if (c.kind == kind) ids.push_back(c.id);
  return ids;
}

const ProcessCall& OnlyProcess() {
  EXPECT_EQ(TheRecorder().processes.size(), 1u);
  static ProcessCall none;
  return TheRecorder().processes.empty() ? none : TheRecorder().processes.back();
}

// Counter changes over one stretch of a test.
struct Counters {
  int tracked, reused, fetched, afterWaiting;
  static Counters Now() {
    SpeedStats& s = Speed();
    return {s.facesTracked.load(), s.neighboursReused.load(), s.neighboursFetched.load(),
            s.neighboursAfterWaiting.load()};
  }
  Counters Since(const Counters& before) const {
    return {tracked - before.tracked, reused - before.reused, fetched - before.fetched,
            afterWaiting - before.afterWaiting};
  }
};

int64_t TimeUs(int64_t frame, A_long step, A_u_long scale) {
  return std::llround(static_cast<double>(frame * step) * 1000000.0 / scale);
}

// ---- Stabilize Off ------------------------------------------------------------------------------------------------

TEST(Render, StabilizeOffChecksOutNoNeighbourOnEitherHostAndHandsOverNoLists) {
  for (App app : {App::AfterEffects, App::PremierePro}) {
    SCOPED_TRACE(app == App::PremierePro ? "Premiere Pro" : "After Effects");
    RecordingSeams seams;
    auto host = StartedHost(app, app == App::PremierePro ? Layout::Bgra8 : Layout::Argb8, kOff);
    const FrameResult r = Render(*host, 40);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.NeighbourCheckouts(40), 0);
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_EQ(r.badCheckins, 0);
    const ProcessCall& p = OnlyProcess();
    EXPECT_EQ(p.frame, 40);
    EXPECT_TRUE(p.neighbours.empty());
    EXPECT_TRUE(p.weights.empty());
    EXPECT_EQ(host->OutstandingSuites(), 0);
  }
}

TEST(Render, BottomUpAndPaddedFramesOfEveryLayoutReachTheEffectAndTheOutputComesBack) {
  struct Case {
    App app;
    Layout layout;
  } hosts[] = {{App::AfterEffects, Layout::Argb8},
               {App::AfterEffects, Layout::Argb16},
               {App::AfterEffects, Layout::Argb32f},
               {App::PremierePro, Layout::Bgra8},
               {App::PremierePro, Layout::Bgra32f}};
  const hostemu::RowShape shapes[] = {{0, true}, {12, false}, {12, true}};
  for (const Case& h : hosts) {
    for (const hostemu::RowShape& shape : shapes) {
      SCOPED_TRACE(std::string(hostemu::LayoutName(h.layout)) + ", padding " + std::to_string(shape.padding) +
                   (shape.bottomUp ? ", bottom-up" : ""));
      RecordingSeams seams;
      auto host = StartedHost(h.app, h.layout, kNormal);
      host->state().rows = shape;
      auto output = hostemu::NewWorld(h.layout, 80, 64);
      const FrameResult r = host->RenderFrame(20, *output);
      ASSERT_EQ(r.err, PF_Err_NONE);
      const ProcessCall& p = OnlyProcess();
      EXPECT_EQ(p.frame, 20);
      EXPECT_EQ(p.neighbours, h.app == App::PremierePro ? std::vector<int>{19} : (std::vector<int>{19, 21}));
      EXPECT_EQ(p.srcRowbytes < 0, shape.bottomUp);
      EXPECT_EQ(p.dstRowbytes < 0, shape.bottomUp);
      // The compositor's mark reaches the host's output, in the output's own row order.
      EXPECT_EQ(test::FrameOfPixels(output->world, test::FmtOf(h.layout)), 20);
      EXPECT_EQ(r.leftCheckedOut, 0);
    }
  }
}

// ---- After Effects: smart pre-render and smart render --------------------------------------------------------------

// Pre-render check-outs that ask for pixels, by frame.
std::vector<int64_t> DeclaredFrames(const FrameResult& r) {
  std::vector<int64_t> frames;
  for (const Checkout& c : r.checkouts)
    if (c.kind == Checkout::PreRenderLayer && c.rect.left < c.rect.right) frames.push_back(c.frame);
  return frames;
}

TEST(SmartRender, StrongChecksOutFourNeighboursAndTheirRunAndWeighsThem) {
  RecordingSeams seams;
  auto host = StartedHost(App::AfterEffects, Layout::Argb16, kStrong);
  host->state().timeStep = 2;  // frames at even times: neighbours are whole time steps away
  const FrameResult r = Render(*host, 10);
  ASSERT_EQ(r.err, PF_Err_NONE);
  // The frame, then its neighbours, each after a look at its extent without pixels, every check-out under an id of
  // its own; frame 8 starts the run of frame 10 and its earliest neighbour.
  EXPECT_EQ(DeclaredFrames(r), (std::vector<int64_t>{10, 8, 9, 11, 12}));
  EXPECT_EQ(FramesOf(r, Checkout::PreRenderLayer).size(), 10u);
  std::vector<A_long> ids = IdsOf(r, Checkout::PreRenderLayer);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(FramesOf(r, Checkout::LayerPixels), (std::vector<int64_t>{10, 9, 8, 11, 12}));
  EXPECT_EQ(r.leftCheckedOut, 0);
  EXPECT_EQ(r.badCheckins, 0);
  // The output is declared as the current frame's rectangle, nothing more.
  EXPECT_EQ(r.preRender.result_rect.right, 80);
  EXPECT_EQ(r.preRender.result_rect.bottom, 64);
  EXPECT_EQ(r.preRender.max_result_rect.right, 80);
  EXPECT_FALSE(r.preRender.solid);
  const ProcessCall& p = OnlyProcess();
  EXPECT_TRUE(p.facesGiven);
  EXPECT_EQ(p.ownFace, 10);
  EXPECT_EQ(p.neighbours, (std::vector<int>{8, 9, 11, 12}));
  EXPECT_EQ(p.weights, (std::vector<float>{1, 2, 2, 1}));
  EXPECT_EQ(host->OutstandingSuites(), 0);
}

// What the smart renders asked face finding, in order: frame, the frame whose faces it was to follow (-1: none),
// whether the detector.
struct Find {
  int frame, previous;
  bool detect;
  bool operator==(const Find& o) const { return frame == o.frame && previous == o.previous && detect == o.detect; }
};

// A run of searches: `first` with the detector, each later frame up to `last` following the one before it.
std::vector<Find> Searches(int first, int last) {
  std::vector<Find> out = {{first, -1, true}};
  for (int f = first + 1; f <= last; ++f) out.push_back({f, f - 1, false});
  return out;
}

std::vector<Find> Join(const std::vector<std::vector<Find>>& parts) {
  std::vector<Find> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Find> Finds() {
  std::vector<Find> out;
  for (const FinderCall& f : TheRecorder().finds) out.push_back({f.frame, f.previous, f.detect});
  return out;
}

TEST(SmartRender, EachFrameFollowsTheOneBeforeItBackToTheStartOfItsRunWhateverTheStabilizeMode) {
  // A frame rendered cold walks back to the frame that starts its run (a multiple of eight), which the detector
  // searches afresh; every later frame follows the one before it. A frame the host cannot give makes the next one
  // start afresh. Off tracks as the steadied modes do, so all three find the same faces for every frame.
  const struct {
    int stabilize;
    int64_t frame;
    A_long step;
    std::set<int64_t> noPixels;
    std::vector<Find> finds;
  } cases[] = {
      {kOff, 13, 1, {}, Searches(8, 13)},
      {kOff, 16, 1, {}, Searches(16, 16)},
      {kNormal, 5, 1, {}, Searches(0, 6)},
      {kNormal, 8, 3, {}, Join({Searches(8, 8), Searches(0, 7), {{9, 8, false}}})},
      {kStrong, 10, 1, {9}, Join({Searches(10, 10), Searches(8, 8), {{11, 10, false}, {12, 11, false}}})},
      {kStrong, 17, 1, {15}, Searches(16, 19)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stabilize " + std::to_string(c.stabilize) + ", frame " + std::to_string(c.frame) + ", step " +
                 std::to_string(c.step));
    RecordingSeams seams;
    auto host = StartedHost(App::AfterEffects, Layout::Argb8, c.stabilize, 40);
    host->state().timeStep = c.step;
    host->state().faults.noPixelsAt = c.noPixels;
    const FrameResult r = Render(*host, c.frame);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(Finds(), c.finds);
    const ProcessCall& p = OnlyProcess();
    EXPECT_TRUE(p.facesGiven);
    EXPECT_EQ(p.ownFace, c.frame);
  }
}

TEST(SmartRender, FramesRenderedInOrderFindOnlyTheirNewestFrameAndCheckOutNoPixelsTheyDoNotNeed) {
  // Rendering 8 .. 12 in order at Normal: the first render finds 8 and 9, each later one only the frame after it;
  // the frames before whose faces are cached are checked out only to see what they hold, and frames further back
  // than the one before the earliest needed are declared but never taken.
  RecordingSeams seams;
  auto host = StartedHost(App::AfterEffects, Layout::Argb8, kNormal, 40);
  for (int64_t frame = 8; frame <= 12; ++frame) {
    TheRecorder().finds.clear();
    const FrameResult r = Render(*host, frame);
    ASSERT_EQ(r.err, PF_Err_NONE);
    SCOPED_TRACE(frame);
    if (frame == 8) {
      EXPECT_EQ(Finds(), Join({Searches(8, 8), Searches(0, 7), {{9, 8, false}}}));
    } else {
      EXPECT_EQ(Finds(), (std::vector<Find>{{static_cast<int>(frame) + 1, static_cast<int>(frame), false}}));
      std::vector<int64_t> taken = FramesOf(r, Checkout::LayerPixels), needed;
      std::sort(taken.begin(), taken.end());
      // Frame 8 starts afresh: what lies before it does not matter.
      for (int64_t f = std::max<int64_t>(8, frame - 2); f <= frame + 1; ++f) needed.push_back(f);
      EXPECT_EQ(taken, needed);
    }
  }
}

TEST(SmartRender, AStillImageIsSearchedWithTheDetectorAloneAndDeclaresNoOtherFrame) {
  RecordingSeams seams;
  auto host = StartedHost(App::AfterEffects, Layout::Argb8, kStrong, 40);
  host->state().timeStep = 0;
  const FrameResult r = Render(*host, 0);
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(DeclaredFrames(r), (std::vector<int64_t>{0}));
  EXPECT_EQ(Finds(), (std::vector<Find>{{0, -1, true}}));
  EXPECT_TRUE(OnlyProcess().neighbours.empty());
}

TEST(SmartRender, NeighboursWithoutPixelsOrBeyondTheClipAreLeftOutAndOneOfAnotherSizeIsTaken) {
  // A frame of another size is the layer at that time under an effect that grows or shrinks it: its faces are as
  // good as any, in pixels placed by its origin. The emulator's frame of another size is blank, which the recorder
  // reads as frame 0.
  RecordingSeams seams;
  auto host = StartedHost(App::AfterEffects, Layout::Argb32f, kStrong, 12);
  host->state().faults.noPixelsAt = {9};
  host->state().faults.otherSizeAt = {10};
  const FrameResult r = Render(*host, 11);  // frame 12 lies beyond the clip's last frame, 11
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(r.leftCheckedOut, 0);
  const ProcessCall& p = OnlyProcess();
  EXPECT_EQ(p.neighbours, std::vector<int>{0});
  EXPECT_EQ(p.weights, std::vector<float>{2});
  EXPECT_EQ(p.ownFace, 11);
  // Frame 10, whose frame before has no pixels, starts afresh; 11 follows it.
  EXPECT_EQ(Finds(), (std::vector<Find>{{0, -1, true}, {11, 0, false}}));
}

TEST(SmartRender, HostErrorsComeBackAfterEverythingIsCheckedIn) {
  struct Case {
    const char* what;
    void (*fault)(hostemu::Faults&);
    PF_Err expected;
    bool rendered;
  } cases[] =
      {
          {"pre-render check-out of a neighbour cancelled by the user",
           [](hostemu::Faults& f) {
    f.failCheckoutAt = {21};
    f.checkoutError = PF_Interrupt_CANCEL;
           },
           PF_Interrupt_CANCEL, false},
          {"pre-render check-out of the frame", [](hostemu::Faults& f) { f.failCheckoutAt = {20}; },
           PF_Err_OUT_OF_MEMORY, false},
          {"a control's check-out", [](hostemu::Faults& f) { f.failParamCheckout = {kParamTexture}; },
           PF_Err_OUT_OF_MEMORY, false},
          {"the world suite's pixel format", [](hostemu::Faults& f) { f.failGetPixelFormat = true; },
           PF_Err_BAD_CALLBACK_PARAM, false},
          {"a missing world suite", [](hostemu::Faults& f) { f.missingSuites = {"PF World Suite"}; },
           PF_Err_INTERNAL_STRUCT_DAMAGED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSeams seams;
    auto host = StartedHost(App::AfterEffects, Layout::Argb8, kNormal);
    c.fault(host->state().faults);
    const FrameResult r = Render(*host, 20);
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_EQ(r.badCheckins, 0);
    EXPECT_EQ(host->OutstandingSuites(), 0);
    EXPECT_EQ(TheRecorder().processes.size(), c.rendered ? 1u : 0u);
  }
}

TEST(SmartRender, NeighboursThePreRenderCannotCheckOutAreLeftOutAndTheFrameStillRenders) {
  // After Effects answers out of memory for frames it cannot render along with this one.
  for (PF_Err error : {PF_Err_OUT_OF_MEMORY, PF_Err_BAD_CALLBACK_PARAM}) {
    SCOPED_TRACE(error);
    RecordingSeams seams;
    auto host = StartedHost(App::AfterEffects, Layout::Argb8, kStrong);
    host->state().faults.failCheckoutAt = {18, 21};
    host->state().faults.checkoutError = error;
    const FrameResult r = Render(*host, 20);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(OnlyProcess().neighbours, (std::vector<int>{19, 22}));
    EXPECT_EQ(OnlyProcess().weights, (std::vector<float>{2, 1}));
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_EQ(r.badCheckins, 0);
    EXPECT_EQ(host->OutstandingSuites(), 0);
  }
}

TEST(SmartRender, PreRenderWithoutTheStabilizeValueTakesNoNeighbours) {
  RecordingSeams seams;
  auto host = StartedHost(App::AfterEffects, Layout::Argb8, kStrong);
  host->state().faults.failParamCheckout = {kParamStabilize};
  const FrameResult r = Render(*host, 30);
  // The pre-render asks for the frame and the frames back to the start of its run, as at Off; the smart render then
  // stops at the same control.
  EXPECT_EQ(DeclaredFrames(r), (std::vector<int64_t>{30, 24, 25, 26, 27, 28, 29}));
  EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(r.leftCheckedOut, 0);
  EXPECT_EQ(r.badCheckins, 0);
}

TEST(SmartRender, AnExceptionInTheCompositorAnswers512WithEverythingCheckedIn) {
  RecordingSeams seams;
  TheRecorder().throwInProcess = true;
  auto host = StartedHost(App::AfterEffects, Layout::Argb8, kStrong);
  const FrameResult r = Render(*host, 50);
  EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(r.leftCheckedOut, 0);
  EXPECT_EQ(r.badCheckins, 0);
  EXPECT_EQ(host->OutstandingSuites(), 0);
}

// ---- Premiere Pro: the classic render -----------------------------------------------------------------------------

TEST(ClassicRender, AStillImageUsesNeitherTheCacheNorNeighbours) {
  RecordingSeams seams;
  auto host = StartedHost(App::PremierePro, Layout::Bgra32f, kStrong);
  host->state().timeStep = 0;
  const FrameResult r = Render(*host, 0);
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_TRUE(FramesOf(r, Checkout::LayerParam).empty());
  ASSERT_EQ(TheRecorder().finds.size(), 1u);
  EXPECT_TRUE(TheRecorder().finds[0].detect);
  EXPECT_EQ(TheRecorder().finds[0].previous, -1);
  const ProcessCall& p = OnlyProcess();
  EXPECT_TRUE(p.facesGiven);
  EXPECT_EQ(p.ownFace, 0);
  EXPECT_TRUE(p.neighbours.empty());
  std::vector<Face> out;
  EXPECT_FALSE(FindCachedFaces(FrameKey{host->state().filterInstanceId, 0, 80, 64}, 0, out));
}

TEST(ClassicRender, FramesInOrderTrackTheFrameBeforeAndTakeItFromTheCache) {
  RecordingSeams seams;
  auto host = StartedHost(App::PremierePro, Layout::Bgra8, kNormal);
  host->state().timeStep = 1001;
  host->state().timeScale = 30000;
  ASSERT_EQ(Render(*host, 10).err, PF_Err_NONE);

  for (int frame : {11, 12}) {
    SCOPED_TRACE(frame);
    TheRecorder().finds.clear();
    TheRecorder().processes.clear();
    const Counters before = Counters::Now();
    const FrameResult r = Render(*host, frame);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_TRUE(FramesOf(r, Checkout::LayerParam).empty());  // no host check-out at all
    ASSERT_EQ(TheRecorder().finds.size(), 1u);
    EXPECT_EQ(TheRecorder().finds[0].frame, frame);
    EXPECT_EQ(TheRecorder().finds[0].previous, frame - 1);  // tracked from the previous frame's faces ...
    EXPECT_FALSE(TheRecorder().finds[0].detect);            // ... without the detector
    const ProcessCall& p = OnlyProcess();
    EXPECT_EQ(p.ownFace, frame);
    EXPECT_EQ(p.neighbours, std::vector<int>{frame - 1});
    EXPECT_EQ(p.weights, std::vector<float>{1.0f});
    const Counters d = Counters::Now().Since(before);
    EXPECT_EQ(d.tracked, 1);
    EXPECT_EQ(d.reused, 1);
    EXPECT_EQ(d.fetched, 0);
  }

  // Frame 16 is a multiple of 8: the detector starts afresh although frame 15's faces are at hand, so that no
  // frame's faces hang on frames before the start of its run.
  Render(*host, 15);
  TheRecorder().finds.clear();
  const Counters before = Counters::Now();
  Render(*host, 16);
  ASSERT_EQ(TheRecorder().finds.size(), 1u);
  EXPECT_EQ(TheRecorder().finds[0].previous, -1);
  EXPECT_TRUE(TheRecorder().finds[0].detect);
  EXPECT_EQ(Counters::Now().Since(before).tracked, 0);

  // Every frame's faces are stored under its own key, with the content hash face finding reported.
  FaceCache& cache = ProcessFaceCache();
  std::lock_guard<std::mutex> held(cache.lock);
  const FrameKey key{host->state().filterInstanceId, TimeUs(11, 1001, 30000), 80, 64};
  ASSERT_EQ(cache.entries.count(key), 1u);
  EXPECT_EQ(cache.entries.at(key).contentHash, 5011u);
  EXPECT_EQ(test::FrameOfFaces(cache.entries.at(key).faces), 11);
}

TEST(ClassicRender, AFrameRenderedFirstFindsTheFramesOfItsRunsBeforeItOnFramesFromTheHost) {
  // With nothing cached, a frame finds the faces of every frame its own faces and its neighbours' hang on: back to
  // the start of each run (a multiple of 8), in time order, each tracked from the one before.
  struct Case {
    int stabilize, frame;
    std::vector<int> found;  // frames whose faces are found, in order
    std::vector<int> neighbours;
    std::vector<float> weights;
  } cases[] = {
      {kNormal, 20, {16, 17, 18, 19, 20}, {19}, {1.0f}},
      {kOff, 19, {16, 17, 18, 19}, {}, {}},
      {kNormal, 16, {16, 8, 9, 10, 11, 12, 13, 14, 15}, {15}, {1.0f}},
      {kStrong, 17, {16, 17, 8, 9, 10, 11, 12, 13, 14, 15}, {15, 16}, {1.0f, 2.0f}},
      {kStrong, 1, {0, 1}, {0}, {2.0f}},  // no frame before time 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stabilize) + ", frame " + std::to_string(c.frame));
    RecordingSeams seams;
    auto host = StartedHost(App::PremierePro, Layout::Bgra8, c.stabilize);
    const FrameResult r = Render(*host, c.frame);
    ASSERT_EQ(r.err, PF_Err_NONE);
    std::vector<int> found;
    std::vector<int64_t> fromHost;
    for (const FinderCall& f : TheRecorder().finds) {
      found.push_back(f.frame);
      EXPECT_EQ(f.previous, f.frame % 8 == 0 ? -1 : f.frame - 1) << f.frame;
      EXPECT_EQ(f.detect, f.frame % 8 == 0) << f.frame;
      EXPECT_TRUE(f.wantsHash);
      if (f.frame != c.frame) fromHost.push_back(f.frame);
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(FramesOf(r, Checkout::LayerParam), fromHost);
    EXPECT_EQ(OnlyProcess().neighbours, c.neighbours);
    EXPECT_EQ(OnlyProcess().weights, c.weights);
    EXPECT_EQ(r.leftCheckedOut, 0);
    // Every frame found is in the cache for the renders that follow.
    for (int f : c.found) {
      std::vector<Face> faces;
      ASSERT_TRUE(FindCachedFaces(FrameKey{host->state().filterInstanceId, TimeUs(f, 1, 24), 80, 64}, 0, faces));
      EXPECT_EQ(test::FrameOfFaces(faces), f);
    }
  }
}

TEST(ClassicRender, WhateverWasRenderedBeforeAFrameGetsTheSameListsAndOnlyWhatIsMissingComesFromTheHost) {
  // Playback under load drops frames and scrubbing jumps: whatever the cache holds, a frame is tracked from the frame
  // just before it and steadied against the frames at the mode's offsets.
  struct Case {
    int stabilize;
    std::vector<int> rendered;  // in this order, the last one watched
    std::vector<int> found;     // by the last render
    std::vector<int> neighbours;
    std::vector<float> weights;
  } cases[] = {
      {kNormal, {10, 12}, {11, 12}, {11}, {1.0f}},             // 11 dropped
      {kStrong, {10, 12}, {11, 12}, {10, 11}, {1.0f, 2.0f}},   //
      {kStrong, {9, 13, 11, 12}, {}, {10, 11}, {1.0f, 2.0f}},  // 13 found 10 to 12 on its way
      {kStrong, {8, 10, 11}, {11}, {9, 10}, {1.0f, 2.0f}},     // 10 found 9
      {kNormal, {30, 20, 10}, {8, 9, 10}, {9}, {1.0f}},        // backwards
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rendered.back());
    RecordingSeams seams;
    auto host = StartedHost(App::PremierePro, Layout::Bgra8, c.stabilize);
    host->state().timeStep = 1001;
    host->state().timeScale = 30000;
    FrameResult r;
    for (int frame : c.rendered) {
      TheRecorder().finds.clear();
      TheRecorder().processes.clear();
      r = Render(*host, frame);
      ASSERT_EQ(r.err, PF_Err_NONE);
    }
    std::vector<int> found;
    for (const FinderCall& f : TheRecorder().finds) {
      found.push_back(f.frame);
      EXPECT_EQ(f.previous, f.frame % 8 == 0 ? -1 : f.frame - 1) << f.frame;
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(OnlyProcess().ownFace, c.rendered.back());
    EXPECT_EQ(OnlyProcess().neighbours, c.neighbours);
    EXPECT_EQ(OnlyProcess().weights, c.weights);
    std::vector<int64_t> fromHost;
    for (int f : c.found)
      if (f != c.rendered.back()) fromHost.push_back(f);
    EXPECT_EQ(FramesOf(r, Checkout::LayerParam), fromHost);
  }
}

TEST(ClassicRender, NeighboursTheHostCannotGiveAreSkippedAndCheckedInWhenTaken) {
  struct Case {
    const char* what;
    void (*fault)(hostemu::Faults&);
  } cases[] = {
      {"failing check-out", [](hostemu::Faults& f) { f.failCheckoutAt = {16}; }},
      {"no pixels", [](hostemu::Faults& f) { f.noPixelsAt = {16}; }},
      {"another size", [](hostemu::Faults& f) { f.otherSizeAt = {16}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSeams seams;
    auto host = StartedHost(App::PremierePro, Layout::Bgra32f, kNormal);
    c.fault(host->state().faults);
    const FrameResult r = Render(*host, 17);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(FramesOf(r, Checkout::LayerParam), std::vector<int64_t>{16});
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_EQ(r.badCheckins, 0);
    // Only the frame itself, without earlier faces to track: it starts afresh as a run's first frame does.
    ASSERT_EQ(TheRecorder().finds.size(), 1u);
    EXPECT_EQ(TheRecorder().finds[0].previous, -1);
    EXPECT_TRUE(TheRecorder().finds[0].detect);
    EXPECT_TRUE(OnlyProcess().neighbours.empty());
  }
}

TEST(ClassicRender, NeighbourFramesAreReadInTheFormatPremiereHandsThemIn) {
  // Premiere Pro hands checked-out frames as 8-bit ARGB unless the effect asked for the render's format and the
  // host honoured it; read in the render's format instead, the frame's index comes out wrong (and a float render
  // reads four times past the frame's bytes).
  struct Case {
    const char* what;
    void (*fault)(hostemu::Faults&);
    bool matched;
  } cases[] = {
      {"host matches the render format", [](hostemu::Faults&) {}, true},
      {"host lacks the call", [](hostemu::Faults& f) { f.lacksMatchRenderFormat = true; }, false},
      {"host refuses the call", [](hostemu::Faults& f) { f.refusesMatchRenderFormat = true; }, false},
  };
  for (Layout layout : {Layout::Bgra8, Layout::Bgra32f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(hostemu::LayoutName(layout)) + ", " + c.what);
      RecordingSeams seams;
      auto host = StartedHost(App::PremierePro, layout, kNormal);
      c.fault(host->state().faults);
      const FrameResult r = Render(*host, 17);
      ASSERT_EQ(r.err, PF_Err_NONE);
      EXPECT_EQ(host->state().checkoutsMatchRenderFormat, c.matched);
      ASSERT_EQ(TheRecorder().finds.size(), 2u);
      EXPECT_EQ(TheRecorder().finds[0].frame, 16);
      EXPECT_EQ(TheRecorder().finds[0].fmt, c.matched ? test::FmtOf(layout) : kFmtArgb8);
      EXPECT_EQ(TheRecorder().finds[1].fmt, test::FmtOf(layout));
      EXPECT_EQ(OnlyProcess().neighbours, std::vector<int>{16});
      std::vector<Face> cached;
      ASSERT_TRUE(FindCachedFaces(FrameKey{host->state().filterInstanceId, TimeUs(16, 1, 24), 80, 64}, 0, cached));
      EXPECT_EQ(test::FrameOfFaces(cached), 16);
      EXPECT_EQ(r.leftCheckedOut, 0);
      EXPECT_EQ(host->OutstandingSuites(), 0);
    }
  }
}

TEST(Render, NeighbourFramesInAFormatTheEffectCannotReadOrWithRowsTooShortAreSkippedOnBothHosts) {
  struct Case {
    const char* what;
    void (*fault)(hostemu::Faults&);
  } cases[] = {
      {"unknown format", [](hostemu::Faults& f) { f.unknownFormatAt = {19}; }},
      {"rows too short", [](hostemu::Faults& f) { f.shortRowsAt = {19}; }},
  };
  for (App app : {App::AfterEffects, App::PremierePro}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(app == App::PremierePro ? "Premiere Pro, " : "After Effects, ") + c.what);
      RecordingSeams seams;
      auto host = StartedHost(app, app == App::PremierePro ? Layout::Bgra32f : Layout::Argb32f, kNormal);
      c.fault(host->state().faults);
      const FrameResult r = Render(*host, 20);
      ASSERT_EQ(r.err, PF_Err_NONE);
      for (const FinderCall& f : TheRecorder().finds) EXPECT_NE(f.frame, 19);
      // After Effects takes both sides, Premiere Pro the past only.
      EXPECT_EQ(OnlyProcess().neighbours, app == App::PremierePro ? std::vector<int>{} : std::vector<int>{21});
      EXPECT_EQ(r.leftCheckedOut, 0);
      EXPECT_EQ(r.badCheckins, 0);
      EXPECT_EQ(host->OutstandingSuites(), 0);
    }
  }
}

TEST(ClassicRender, WithoutAnInstanceIdTheFrameRendersWithoutTheCacheFromBothSides) {
  for (bool missingSuite : {true, false}) {
    SCOPED_TRACE(missingSuite ? "no utility suite" : "GetFilterInstanceID fails");
    RecordingSeams seams;
    auto host = StartedHost(App::PremierePro, Layout::Bgra8, kNormal);
    if (missingSuite) {
      host->state().faults.missingSuites = {"PF Utility Suite"};
    } else {
      host->state().faults.failInstanceId = true;
    }
    Render(*host, 5);
    TheRecorder().processes.clear();
    const FrameResult r = Render(*host, 6);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(FramesOf(r, Checkout::LayerParam), (std::vector<int64_t>{5, 7}));
    EXPECT_EQ(OnlyProcess().neighbours, (std::vector<int>{5, 7}));
    EXPECT_EQ(TheRecorder().finds[TheRecorder().finds.size() - 3].previous, -1);
    EXPECT_EQ(host->OutstandingSuites(), 0);
  }
}

TEST(ClassicRender, PremiereFormatsOtherThanBgraAreAnswered514WithTheOutputUntouched) {
  for (Layout layout : {Layout::Argb8, Layout::Argb32f}) {
    RecordingSeams seams;
    auto host = StartedHost(App::PremierePro, layout, kNormal);
    auto output = hostemu::NewWorld(layout, 80, 64);
    const auto before = output->bytes;
    const FrameResult r = host->RenderFrame(3, *output);
    EXPECT_EQ(r.err, PF_Err_UNRECOGNIZED_PARAM_TYPE);
    EXPECT_EQ(output->bytes, before);
    EXPECT_TRUE(TheRecorder().finds.empty());
    EXPECT_EQ(host->OutstandingSuites(), 0);
  }
}

TEST(ClassicRender, AnExceptionStillEndsTheRenderCountAndAnswers512) {
  RecordingSeams seams;
  TheRecorder().throwInProcess = true;
  auto host = StartedHost(App::PremierePro, Layout::Bgra8, kNormal);
  const int running = Speed().rendersRunning.load();
  const FrameResult r = Render(*host, 8);
  EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(Speed().rendersRunning.load(), running);
  EXPECT_EQ(r.leftCheckedOut, 0);
  EXPECT_EQ(host->OutstandingSuites(), 0);
}

TEST(ClassicRender, AnExceptionInFaceFindingEndsTheInFlightStateOfEveryFrameTheRenderClaimed) {
  // Face finding of frame 27, on the way to frame 30, throws: frames 28 to 30 were claimed for this render too.
  for (int throwAt : {27, 30}) {
    SCOPED_TRACE(throwAt);
    RecordingSeams seams;
    TheRecorder().throwInFindAt = throwAt;
    auto host = StartedHost(App::PremierePro, Layout::Bgra8, kNormal);
    const FrameResult r = Render(*host, 30);
    EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(r.leftCheckedOut, 0);
    FaceCache& cache = ProcessFaceCache();
    std::lock_guard<std::mutex> held(cache.lock);
    for (const FrameKey& k : cache.inFlight) EXPECT_NE(k.instanceId, host->state().filterInstanceId) << k.timeUs;
  }
}

TEST(ClassicRender, EverySixtiethFrameReportsTheSpeedUnderTheStatusLine) {
  RecordingSeams seams;
  ResetSpeedReport();
  auto host = StartedHost(App::PremierePro, Layout::Bgra32f, kNormal, 100, 96, 72);
  host->state().timeStep = 1001;
  host->state().timeScale = 30000;
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 60; ++frame) ASSERT_EQ(Render(*host, frame).err, PF_Err_NONE);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("speed v0.9.2, 96x72 32-bit, step 1001/30000, "), std::string::npos) << log;
  EXPECT_NE(log.find("faces tracked 52:"), std::string::npos) << log;  // frames 1-59 but the 7 multiples of 8
}

}  // namespace
}  // namespace brivana
