// After Effects asking for a part of the output (a region of interest, a zoomed viewer, a layer partly outside the
// composition), with the layer's pixels away from its origin, and rendering previews at 1/2, 1/3 and 1/4 resolution.
// Face finding must always see the whole layer, and the retouch of a face must not depend on which part of the
// output is asked for.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/RenderRecorder.h"
#include "plugin/host/Controls.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::Checkout;
using hostemu::FrameResult;
using hostemu::Layout;
using hostemu::World;
using test::RecordingSeams;
using test::StartedHost;
using test::TheRecorder;

constexpr int kNormal = 1;

std::string RectText(const PF_LRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " .. " + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

bool SameRect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, 0, 0};
  return r;
}

// ---- What the effect asks the host for and hands the compositor --------------------------------------------------

struct Region {
  const char* what;
  bool partial;          // a request, else the whole layer
  PF_LRect request;      // layer pixels at the render's resolution
  int originX, originY;  // full resolution
  int downsample;
};

const Region kRegions[] = {
    {"whole layer", false, {}, 0, 0, 1},
    {"region of interest", true, {20, 10, 60, 50}, 0, 0, 1},
    {"request under 64 pixels", true, {30, 30, 42, 40}, 0, 0, 1},
    {"layer partly outside the request", true, {-30, -20, 50, 40}, 0, 0, 1},
    {"layer's pixels away from its origin", false, {}, -24, 16, 1},
    {"region of a layer away from its origin", true, {-10, 20, 30, 70}, -24, 16, 1},
    {"half resolution", false, {}, 0, 0, 2},
    {"third resolution with an origin", false, {}, -24, 15, 3},
    {"quarter resolution, part of it", true, {5, 4, 15, 12}, 0, 0, 4},
};

TEST(SmartRegions, TheWholeLayerIsCheckedOutAndOnlyTheAskedForPartIsDeclaredAndWritten) {
  for (const Region& c : kRegions) {
    SCOPED_TRACE(c.what);
    RecordingSeams seams;
    auto host = StartedHost(App::AfterEffects, Layout::Argb8, kNormal, 100, 120, 90);
    hostemu::HostState& s = host->state();
    s.originX = c.originX;
    s.originY = c.originY;
    s.downsampleX = s.downsampleY = c.downsample;
    if (c.partial) s.request = c.request;
    int w, h;
    host->RenderedSize(w, h);
    ASSERT_EQ(w, (120 + c.downsample - 1) / c.downsample);
    const int left = static_cast<int>(std::floor(c.originX / static_cast<double>(c.downsample)));
    const int top = static_cast<int>(std::floor(c.originY / static_cast<double>(c.downsample)));
    const PF_LRect layer = {left, top, left + w, top + h};
    const PF_LRect asked = c.partial ? c.request : layer;
    const PF_LRect given = Intersect(asked, layer);

    auto output = hostemu::NewWorld(Layout::Argb8, w, h);
    const FrameResult r = host->RenderFrame(20, *output);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.rectFaults, 0);
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_EQ(r.badCheckins, 0);
    EXPECT_TRUE(SameRect(r.preRender.result_rect, given)) << RectText(r.preRender.result_rect);
    EXPECT_TRUE(SameRect(r.preRender.max_result_rect, layer)) << RectText(r.preRender.max_result_rect);
    // Every frame is asked for whole, each after one look at its extent without pixels: the frame, its neighbours
    // and the frames back to the start of its tracking run (16), under ids of their own.
    std::vector<int64_t> frames;
    std::set<A_long> ids;
    for (const Checkout& k : r.checkouts) {
      if (k.kind != Checkout::PreRenderLayer) continue;
      EXPECT_TRUE(ids.insert(k.id).second) << "id " << k.id << " twice";
      if (k.rect.left >= k.rect.right) continue;  // an extent's check-out
      frames.push_back(k.frame);
      EXPECT_TRUE(SameRect(k.rect, layer)) << k.id << ": " << RectText(k.rect);
    }
    EXPECT_EQ(frames, (std::vector<int64_t>{20, 16, 17, 18, 19, 21}));
    EXPECT_EQ(ids.size(), 2 * frames.size());
    for (const Checkout& k : r.checkouts) {
      if (k.kind == Checkout::LayerPixels) {
        EXPECT_TRUE(SameRect(k.rect, layer)) << k.id << ": " << RectText(k.rect);
      }
    }

    ASSERT_EQ(TheRecorder().processes.size(), 1u);
    const test::ProcessCall& p = TheRecorder().processes[0];
    EXPECT_EQ(p.frame, 20);
    EXPECT_EQ(p.neighbours, (std::vector<int>{19, 21}));
    EXPECT_EQ(p.srcWidth, w);
    EXPECT_EQ(p.srcHeight, h);
    EXPECT_EQ(p.dstWidth, given.right - given.left);
    EXPECT_EQ(p.dstHeight, given.bottom - given.top);
    EXPECT_EQ(p.at.x, given.left - layer.left);
    EXPECT_EQ(p.at.y, given.top - layer.top);
  }
}

TEST(SmartRegions, ARequestOutsideTheLayerIsDeclaredEmptyAndNotRendered) {
  for (bool onlyExtent : {false, true}) {
    SCOPED_TRACE(onlyExtent ? "empty request: only the extent" : "request beside the layer");
    RecordingSeams seams;
    auto host = StartedHost(App::AfterEffects, Layout::Argb16, kNormal);
    host->state().request = onlyExtent ? PF_LRect{0, 0, 0, 0} : PF_LRect{200, 0, 260, 40};
    auto output = hostemu::NewWorld(Layout::Argb16, 80, 64);
    const FrameResult r = host->RenderFrame(20, *output);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.rectFaults, 0);
    EXPECT_TRUE(r.preRender.result_rect.left >= r.preRender.result_rect.right);
    EXPECT_TRUE(SameRect(r.preRender.max_result_rect, PF_LRect{0, 0, 80, 64}));
    EXPECT_TRUE(TheRecorder().processes.empty());
    // Nothing to render: the effect does not ask for the neighbours either.
    EXPECT_EQ(r.NeighbourCheckouts(20), 0);
  }
}

TEST(SmartRegions, FramesWhosePixelsLieElsewhereInTheLayerAreTakenWholeAndTheirFacesMovedByTheDifference) {
  // An effect before this one grows the layer by an animated amount, so a frame's pixels lie elsewhere in the layer
  // at other times. Each frame is asked for whole, and faces pass between frames moved by where their pixels lie:
  // frame 20 follows the faces of frame 19, frame 21 those of frame 20, and the compositor of frame 20 gets both
  // neighbours in frame 20's pixels. The recorder reads a list's frame from where its face lies (1000 + the frame's
  // index, in the pixels of the frame it was found on), so a list moved by d pixels reads d further on.
  const struct {
    const char* what;
    std::pair<int, int> shift19, shift21;  // where frames 19 and 21 lie from frame 20, full resolution
    int downsample;
    int previousOf20, previousOf21;  // what the finder was given to follow
    std::vector<int> neighbours;     // what the compositor of frame 20 was given
  } cases[] = {
      {"the next frame further right", {0, 0}, {6, 0}, 1, 19, 20 - 6, {19, 21 + 6}},
      {"the frame before further left, the next one up", {-5, 0}, {0, -3}, 1, 19 - 5, 20, {19 - 5, 21}},
      {"half resolution", {0, 0}, {8, 0}, 2, 19, 20 - 4, {19, 21 + 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSeams seams;
    auto host = StartedHost(App::AfterEffects, Layout::Argb8, kNormal, 100, 120, 90);
    host->state().downsampleX = host->state().downsampleY = c.downsample;
    host->state().originShiftAt[19] = c.shift19;
    host->state().originShiftAt[21] = c.shift21;
    int w, h;
    host->RenderedSize(w, h);
    auto output = hostemu::NewWorld(Layout::Argb8, w, h);
    const FrameResult r = host->RenderFrame(20, *output);
    ASSERT_EQ(r.err, PF_Err_NONE);
    for (const Checkout& k : r.checkouts) {
      if (k.kind == Checkout::LayerPixels && (k.frame == 19 || k.frame == 21)) {
        const auto& shift = k.frame == 19 ? c.shift19 : c.shift21;
        const PF_LRect whole = {shift.first / c.downsample, shift.second / c.downsample, shift.first / c.downsample + w,
                                shift.second / c.downsample + h};
        EXPECT_TRUE(SameRect(k.rect, whole)) << k.frame << ": " << RectText(k.rect);
      }
    }
    int previousOf20 = -1, previousOf21 = -1;
    for (const test::FinderCall& f : TheRecorder().finds) {
      if (f.frame == 20) previousOf20 = f.previous;
      if (f.frame == 21) previousOf21 = f.previous;
    }
    EXPECT_EQ(previousOf20, c.previousOf20);
    EXPECT_EQ(previousOf21, c.previousOf21);
    ASSERT_EQ(TheRecorder().processes.size(), 1u);
    EXPECT_EQ(TheRecorder().processes[0].ownFace, 20);
    EXPECT_EQ(TheRecorder().processes[0].neighbours, c.neighbours);
    EXPECT_EQ(r.leftCheckedOut, 0);
  }
}

// ---- The retouch itself, with drawn faces: the finder knows where the face lies in the layer ---------------------

constexpr int kLayerW = 320, kLayerH = 272;  // 68 rows at a quarter: previews keep faces (64 at least)

// The jaw span of the drawn face in layer pixels, centred on (150, 118).
float gJaw = 110;

// One face whose jaw spans gJaw layer pixels, found wherever the whole layer is handed, at any resolution. A frame
// that is not the whole layer gets the face at the wrong place and size, as a real finder would get other
// landmarks on it.
std::vector<Face> LayerFace(const PF_LayerDef& frame, Fmt, uint64_t*, const std::vector<Face>*, bool) {
  const float s = static_cast<float>(frame.width) / kLayerW;
  return {test::DrawnFace(150 * s, 118 * s, gJaw * s)};
}

struct FaceSeam {
  explicit FaceSeam(float jaw = 110) {
    gJaw = jaw;
    SetRenderSeams({LayerFace, nullptr});
  }
  ~FaceSeam() {
    SetRenderSeams({});
    gJaw = 110;
  }
};

// A still clip of skin-coloured noise with darker eyes and mouth, in layout.
hostemu::Clip SkinClip(Layout layout) {
  auto world = hostemu::NewWorld(layout, kLayerW, kLayerH, 16);
  std::vector<uint8_t> rgba(static_cast<size_t>(kLayerW) * kLayerH * 4);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-14, 14);
  for (int y = 0; y < kLayerH; ++y)
    for (int x = 0; x < kLayerW; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * kLayerW + x) * 4];
      const bool feature = (std::abs(x - 128) < 10 || std::abs(x - 172) < 10) && std::abs(y - 100) < 5;
      const int base = feature ? 90 : 200;
      p[0] = static_cast<uint8_t>(base + noise(rng));
      p[1] = static_cast<uint8_t>(base * 3 / 4 + noise(rng));
      p[2] = static_cast<uint8_t>(base * 5 / 8 + noise(rng));
      p[3] = 255;
    }
  hostemu::PutRgba8(*world, rgba.data());
  hostemu::Clip clip;
  clip.layout = layout;
  clip.width = kLayerW;
  clip.height = kLayerH;
  clip.frame = [world](int64_t i) { return i >= 0 && i < 10 ? world : nullptr; };
  return clip;
}

std::unique_ptr<hostemu::Host> SkinHost(Layout layout) {
  auto host = std::make_unique<hostemu::Host>(test::LinkedModule(), App::AfterEffects);
  host->GlobalSetup();
  host->ParamsSetup();
  host->state().clip = SkinClip(layout);
  host->Param(kParamStabilize).def.u.pd.value = 1;        // Off
  host->Param(kParamShowFaceNumbers).def.u.bd.value = 1;  // numbers, drawn across the part boundaries too
  host->Param(kParamFilter).def.u.pd.value = 3;
  return host;
}

// The host's output for a render, on a canvas filled with a pattern the effect never writes.
std::shared_ptr<World> Rendered(hostemu::Host& host, FrameResult& r) {
  int w, h;
  host.RenderedSize(w, h);
  auto out = hostemu::NewWorld(host.state().clip.layout, w, h);
  std::fill(out->bytes.begin(), out->bytes.end(), static_cast<uint8_t>(0x5A));
  r = host.RenderFrame(3, *out);
  return out;
}

bool SamePixel(const World& a, const World& b, int x, int y) {
  return std::memcmp(hostemu::PixelAt(a, x, y), hostemu::PixelAt(b, x, y),
                     static_cast<size_t>(hostemu::BytesPerPixel(a.layout))) == 0;
}

TEST(SmartRegions, AFacesRetouchIsBitForBitTheSameWhateverPartOfTheOutputIsAskedFor) {
  // Parts through the face, its number, its edge, away from it, under 64 pixels, beyond the layer's edges, and the
  // same with the layer's pixels away from its origin.
  const PF_LRect parts[] = {{100, 60, 200, 180},  {140, 100, 170, 130}, {90, 0, 220, 70},   {0, 0, 60, 240},
                            {-40, -30, 120, 110}, {250, 150, 400, 300}, {148, 96, 212, 160}};
  for (Layout layout : {Layout::Argb8, Layout::Argb16, Layout::Argb32f}) {
    for (int origin : {0, -37}) {
      SCOPED_TRACE(std::string(hostemu::LayoutName(layout)) + ", origin " + std::to_string(origin));
      FaceSeam seam;
      auto host = SkinHost(layout);
      host->state().originX = origin;
      host->state().originY = -origin / 2;
      FrameResult r;
      host->Param(kParamApplyTo).def.u.pd.value = 3;  // Face 2: this face is numbered but not retouched
      const auto unretouched = Rendered(*host, r);
      host->Param(kParamApplyTo).def.u.pd.value = 1;
      const auto whole = Rendered(*host, r);
      ASSERT_EQ(r.err, PF_Err_NONE);
      int retouched = 0;
      for (int y = 0; y < kLayerH; ++y)
        for (int x = 0; x < kLayerW; ++x) retouched += !SamePixel(*whole, *unretouched, x, y);
      ASSERT_GT(retouched, 5000);  // else the comparison below could not see a retouch that moved
      for (const PF_LRect& part : parts) {
        SCOPED_TRACE(RectText(part));
        const PF_LRect asked = {part.left + origin, part.top - origin / 2, part.right + origin,
                                part.bottom - origin / 2};
        host->state().request = asked;
        const auto out = Rendered(*host, r);
        ASSERT_EQ(r.err, PF_Err_NONE);
        EXPECT_EQ(r.rectFaults, 0);
        int differ = 0, strays = 0;
        for (int y = 0; y < kLayerH; ++y)
          for (int x = 0; x < kLayerW; ++x) {
            const bool inside = x >= part.left && x < part.right && y >= part.top && y < part.bottom;
            if (inside) {
              differ += !SamePixel(*out, *whole, x, y);
            } else {
              strays += hostemu::PixelAt(*out, x, y)[1] != 0x5A;
            }
          }
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(strays, 0);
      }
    }
  }
}

// Per-channel differences, on the 8-bit scale, of two 8-bit worlds of one size over a rectangle.
struct Difference {
  double mean = 0;
  int max = 0;
  double p99 = 0;
};

Difference Compare(const World& a, const World& b, int x0, int y0, int x1, int y1) {
  std::vector<int> d;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 1; c < 4; ++c)
        d.push_back(std::abs(static_cast<int>(hostemu::PixelAt(a, x, y)[c]) - hostemu::PixelAt(b, x, y)[c]));
  Difference out;
  if (d.empty()) return out;
  double sum = 0;
  for (int v : d) sum += v;
  out.mean = sum / d.size();
  std::sort(d.begin(), d.end());
  out.max = d.back();
  out.p99 = d[d.size() * 99 / 100];
  return out;
}

TEST(SmartRegions, APreviewMatchesTheFullResolutionRenderScaledDown) {
  // Both scaled down the same way the host scales its layers (block means), over the face's region, per channel on
  // the 8-bit scale. Measured with the 110-pixel face: at 1/2 mean 1.29, 99% within 5, at most 24; at 1/3 mean 1.65,
  // 99% within 10, at most 17; at 1/4 mean 1.71, 99% within 9, at most 16 (the retouch itself moves them by 6.9 on
  // average). The few large differences are mask and stroke edges, which fall on other pixels at another scale. A
  // preview left unretouched, or retouched with sizes that do not follow its scale, is off by about the retouch's
  // own amount. The smaller faces are retouched at full resolution but narrower than its 24-pixel floor in the
  // preview: at 1/2 the 40-pixel face mean 1.80, 99% within 10, at 1/4 the 60-pixel face mean 1.91, 99% within 9.
  struct Case {
    int n;
    float jaw;
    double mean, p99;
  } cases[] = {{2, 110, 2.0, 7}, {3, 110, 2.5, 12}, {4, 110, 2.5, 12}, {2, 40, 2.5, 12}, {4, 60, 2.5, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE("1/" + std::to_string(c.n) + ", face " + std::to_string(static_cast<int>(c.jaw)));
    FaceSeam seam(c.jaw);
    auto host = SkinHost(Layout::Argb8);
    host->Param(kParamShowFaceNumbers).def.u.bd.value = 0;
    host->Param(kParamFilter).def.u.pd.value = 1;
    // Smoothing the noise does not show once it is scaled down; brightening and blush do, at any scale.
    host->Param(kParamSmooth).def.u.fs_d.value = 100;
    host->Param(kParamBrightenSkin).def.u.fs_d.value = 100;
    host->Param(kParamBlush).def.u.fs_d.value = 100;
    FrameResult r;
    const auto full = Rendered(*host, r);
    ASSERT_EQ(r.err, PF_Err_NONE);
    const auto input = host->state().clip.frame(3);
    host->state().downsampleX = host->state().downsampleY = c.n;
    const auto preview = Rendered(*host, r);
    ASSERT_EQ(r.err, PF_Err_NONE);
    const auto expected = hostemu::DownsampleWorld(*full, c.n, c.n);
    const auto untouched = hostemu::DownsampleWorld(*input, c.n, c.n);
    // The face's region, from the jaw's ends and from the brows to the chin, in layer pixels.
    const int x0 = static_cast<int>(150 - c.jaw / 2) / c.n, x1 = static_cast<int>(150 + c.jaw / 2) / c.n;
    const int y0 = static_cast<int>(118 - 0.53f * c.jaw) / c.n, y1 = static_cast<int>(118 + 0.65f * c.jaw) / c.n;
    const Difference d = Compare(*preview, *expected, x0, y0, x1, y1);
    const Difference retouch = Compare(*expected, *untouched, x0, y0, x1, y1);
    std::printf("1/%d, face %.0f: mean %.3f p99 %.0f max %d (retouch itself %.3f)\n", c.n, c.jaw, d.mean, d.p99, d.max,
                retouch.mean);
    EXPECT_GT(retouch.mean, 2 * c.mean) << "the retouch is too weak to tell a preview that misses it";
    EXPECT_LT(d.mean, c.mean) << "p99 " << d.p99 << ", max " << d.max;
    EXPECT_LE(d.p99, c.p99) << "mean " << d.mean << ", max " << d.max;
  }
}

}  // namespace
}  // namespace brivana
