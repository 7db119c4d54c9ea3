#include "tools/brivana/SteadyMeasure.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/PointSets.h"
#include "plugin/host/Controls.h"
#include "plugin/host/FindFaces.h"
#include "plugin/host/Process.h"
#include "plugin/host/RenderSeams.h"
#include "plugin/host/SmartFaces.h"
#include "plugin/host/Stabilize.h"
#include "tools/brivana/HostControls.h"
#include "tools/brivana/RenderFrames.h"

namespace brivana::cli {

namespace {

// The face lists the compositor settles on, by frame: the render paths hand it the frame's faces and the
// neighbours' lists, the recorder settles them as the compositor does, writes them down and hands the settled list
// on, so the frame renders as it would have.
struct Recording {
  std::mutex lock;
  std::map<const void*, int> frameOf;  // a clip frame's pixels -> its index
  std::map<int, std::vector<Face>> settled;
};

Recording& TheRecording() {
  static Recording r;
  return r;
}

void RecordingProcess(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings& settings,
                      const Options& options, const std::vector<std::vector<Face>>& neighbourLists,
                      const std::vector<float>& weights, const std::vector<Face>* faces, OutputOffset at) {
  std::vector<Face> list = faces ? *faces : FindFramesFaces(src, fmt, nullptr, nullptr, true);
  SettleFaces(list, neighbourLists, weights, options.stabilize);
  {
    Recording& r = TheRecording();
    std::lock_guard<std::mutex> held(r.lock);
    auto it = r.frameOf.find(src.data);
    if (it != r.frameOf.end()) r.settled[it->second] = list;
  }
  Process(src, dst, fmt, settings, options, {}, {}, &list, at);
}

struct RecordingSeam {
  RecordingSeam() { SetRenderSeams({nullptr, RecordingProcess}); }
  ~RecordingSeam() {
    SetRenderSeams({});
    Recording& r = TheRecording();
    std::lock_guard<std::mutex> held(r.lock);
    r.frameOf.clear();
    r.settled.clear();
  }
};

std::vector<Pt> FeaturePoints(const Face& f) {
  std::vector<Pt> out;
  for (const PointSet& set : kPointSets) out.insert(out.end(), (f.*set.points).begin(), (f.*set.points).end());
  return out;
}

Pt Mean(const std::vector<Pt>& pts) {
  Pt m{0, 0};
  for (const Pt& p : pts) m.x += p.x, m.y += p.y;
  if (!pts.empty()) m.x /= pts.size(), m.y /= pts.size();
  return m;
}

// A face of the picture itself: where it is and how wide (jaw extent across), in picture pixels.
struct Reference {
  Pt centre;
  float width = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the region its retouch may reach
};

std::vector<Reference> PictureFaces(const Picture& picture) {
  auto world = hostemu::NewWorld(hostemu::Layout::Argb8, picture.width, picture.height);
  std::vector<uint8_t> rgba(picture.rgba.begin(), picture.rgba.end());
  hostemu::PutRgba8(*world, rgba.data());
  std::vector<Reference> refs;
  for (const Face& f : FindFaces(world->world, kFmtArgb8, nullptr, nullptr, true)) {
    Reference r;
    r.centre = Mean(f.jaw);
    float lo = 1e9f, hi = -1e9f, top = 1e9f, bottom = -1e9f;
    for (const Pt& p : FeaturePoints(f)) {
      top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    for (const Pt& p : f.jaw) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
    r.width = hi - lo;
    r.x0 = lo - 0.15f * r.width, r.x1 = hi + 0.15f * r.width;
    r.y0 = top - 0.35f * r.width, r.y1 = bottom + 0.1f * r.width;
    refs.push_back(r);
  }
  return refs;
}

// Bilinear sample of the difference of two RGBA 8-bit frames at a continuous frame point; false outside the frame.
bool SampleDelta(const std::vector<uint8_t>& out, const std::vector<uint8_t>& in, int w, int h, float x, float y,
                 float delta[3]) {
  x -= 0.5f, y -= 0.5f;
  const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
  if (i < 0 || j < 0 || i + 1 >= w || j + 1 >= h) return false;
  const float fx = x - i, fy = y - j;
  for (int c = 0; c < 3; ++c) {
    float v = 0;
    for (int k = 0; k < 4; ++k) {
      const size_t at = (static_cast<size_t>(j + (k >> 1)) * w + (i + (k & 1))) * 4 + c;
      v += ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy) *
           (static_cast<float>(out[at]) - static_cast<float>(in[at]));
    }
    delta[c] = v;
  }
  return true;
}

// What one run leaves behind: per reference face and frame the feature points taken back into the picture (empty
// where the face was not found), per frame the face count and the retouch at the picture-fixed sample points.
struct Run {
  std::vector<std::vector<std::vector<Pt>>> points;  // [face][frame]
  std::vector<int> counts;
  std::vector<std::vector<float>> retouch;  // [frame][point * 3 + channel], NaN where the point left the frame
};

bool RenderRun(const hostemu::Module& effect, const SteadyClip& clip, const Picture& picture, hostemu::App app,
               const SteadySetup& setup, int stabilize, const std::vector<Reference>& refs,
               const std::vector<std::vector<uint8_t>>& frames, const std::vector<Placement>& placements,
               const std::vector<Pt>& samples, Run& run, std::string& error) {
  hostemu::Layout layout;
  if (!LayoutFor(app, 8, layout, error)) return false;
  hostemu::Host host(effect, app);
  if (host.GlobalSetup() != PF_Err_NONE || host.ParamsSetup() != PF_Err_NONE) {
    error = "the effect could not be set up";
    return false;
  }
  if (setup.look != "default" && !ApplyLook(host, setup.look, error)) return false;
  host.Param(kParamStabilize).def.u.pd.value = stabilize + 1;

  const int w = setup.width, h = setup.height, n = static_cast<int>(frames.size());
  std::vector<std::shared_ptr<hostemu::World>> worlds;
  RecordingSeam seam;
  {
    Recording& r = TheRecording();
    std::lock_guard<std::mutex> held(r.lock);
    for (int i = 0; i < n; ++i) {
      worlds.push_back(hostemu::NewWorld(layout, w, h));
      hostemu::PutRgba8(*worlds.back(), frames[static_cast<size_t>(i)].data());
      r.frameOf[worlds.back()->world.data] = i;
    }
  }
  host.state().clip = {layout, w, h, [worlds](int64_t i) {
                         return i >= 0 && i < static_cast<int64_t>(worlds.size()) ? worlds[static_cast<size_t>(i)]
                                                                                  : nullptr;
                       }};
  host.state().timeStep = 1001;
  host.state().timeScale = 30000;
  // Every run starts with no faces found, so no run answers from another's searches.
  ForgetAllFoundFaces();

  run.points.assign(refs.size(), std::vector<std::vector<Pt>>(static_cast<size_t>(n)));
  run.counts.assign(static_cast<size_t>(n), 0);
  run.retouch.assign(static_cast<size_t>(n), {});
  auto out = hostemu::NewWorld(layout, w, h);
  std::vector<uint8_t> rendered(static_cast<size_t>(w) * h * 4);
  for (int t = 0; t < n; ++t) {
    const hostemu::FrameResult result = host.RenderFrame(t, *out);
    if (result.err != PF_Err_NONE) {
      error = "the effect answered error " + std::to_string(result.err) + " on frame " + std::to_string(t);
      return false;
    }
    hostemu::GetRgba8(*out, rendered.data());
    std::vector<Face> faces;
    {
      Recording& r = TheRecording();
      std::lock_guard<std::mutex> held(r.lock);
      faces = r.settled[t];
    }
    run.counts[static_cast<size_t>(t)] = static_cast<int>(faces.size());
    const Placement& at = placements[static_cast<size_t>(t)];
    // Each face of the picture takes the found face whose jaw centre, back in the picture, lies nearest to its own
    // and closer than a third of its width.
    for (size_t k = 0; k < refs.size(); ++k) {
      float best = 0.35f * refs[k].width;
      for (const Face& f : faces) {
        std::vector<Pt> pts = FeaturePoints(f);
        for (Pt& p : pts) FrameToPicture(at, picture.width, picture.height, w, h, p.x, p.y, p.x, p.y);
        Pt c{0, 0};
        for (size_t j = 0; j < f.jaw.size(); ++j) c.x += pts[j].x / f.jaw.size(), c.y += pts[j].y / f.jaw.size();
        const float d = std::hypot(c.x - refs[k].centre.x, c.y - refs[k].centre.y);
        if (!f.jaw.empty() && d < best) {
          best = d;
          run.points[k][static_cast<size_t>(t)] = std::move(pts);
        }
      }
    }
    std::vector<float>& rt = run.retouch[static_cast<size_t>(t)];
    rt.assign(samples.size() * 3, NAN);
    for (size_t s = 0; s < samples.size(); ++s) {
      float fx, fy, delta[3];
      PictureToFrame(at, picture.width, picture.height, w, h, samples[s].x, samples[s].y, fx, fy);
      if (SampleDelta(rendered, frames[static_cast<size_t>(t)], w, h, fx, fy, delta))
        for (int c = 0; c < 3; ++c) rt[s * 3 + c] = delta[c];
    }
  }
  return true;
}

SteadyFigures FiguresOf(const Run& run, const Run& off, const SteadyClip& clip, const std::vector<Reference>& refs,
                        const std::vector<Placement>& placements) {
  SteadyFigures f;
  const size_t n = run.counts.size();
  f.frames = static_cast<int>(n);
  for (int c : run.counts) f.wrongCount += c != clip.faces;

  double sumPx = 0, sumWidths = 0, trailSum = 0;
  size_t count = 0, trailCount = 0;
  for (size_t k = 0; k < refs.size(); ++k) {
    const auto& track = run.points[k];
    size_t points = 0;
    for (const auto& pts : track) points = std::max(points, pts.size());
    for (size_t j = 0; j < points; ++j) {
      double mx = 0, my = 0, tx = 0, ty = 0;
      int m = 0, both = 0;
      for (size_t t = 0; t < n; ++t) {
        if (track[t].size() != points) continue;
        mx += track[t][j].x, my += track[t][j].y, ++m;
        const auto& o = off.points[k][t];
        if (o.size() == points) {
          tx += (track[t][j].x - o[j].x) * placements[t].scale;
          ty += (track[t][j].y - o[j].y) * placements[t].scale;
          ++both;
        }
      }
      if (m < 2) continue;
      mx /= m, my /= m;
      for (size_t t = 0; t < n; ++t) {
        if (track[t].size() != points) continue;
        const double d2 = (track[t][j].x - mx) * (track[t][j].x - mx) + (track[t][j].y - my) * (track[t][j].y - my);
        sumPx += d2 * placements[t].scale * placements[t].scale;
        sumWidths += d2 / (static_cast<double>(refs[k].width) * refs[k].width);
        ++count;
      }
      if (both > 0) {
        trailSum += (tx * tx + ty * ty) / (static_cast<double>(both) * both);
        ++trailCount;
      }
    }
  }
  if (count) f.jitterPx = std::sqrt(sumPx / count), f.jitterWidths = std::sqrt(sumWidths / count);
  if (trailCount) f.trailPx = std::sqrt(trailSum / trailCount);

  double spread = 0;
  size_t pairs = 0;
  for (size_t t = 1; t < n; ++t) {
    double sum = 0;
    size_t m = 0;
    for (size_t i = 0; i < run.retouch[t].size(); ++i) {
      const float a = run.retouch[t][i], b = run.retouch[t - 1][i];
      if (std::isnan(a) || std::isnan(b)) continue;
      sum += std::fabs(a - b);
      ++m;
    }
    if (m) spread += sum / m, ++pairs;
  }
  if (pairs) f.retouchSpread = spread / pairs;
  return f;
}

}  // namespace

const std::vector<SteadyClip>& SteadyClips() {
  // The pans show a 1024-wide window of the portrait scaled to 1280 wide moving sideways, as a camera pan does.
  static const std::vector<SteadyClip> clips = {
      {"pan 1 px", "obama-1080p.jpg", 1, Motion::Pan1, 1.25f, 0},
      {"pan 2 px", "obama-1080p.jpg", 1, Motion::Pan2, 1.25f, 0},
      {"zoom", "obama-1080p.jpg", 1, Motion::Zoom, 1.25f, 0},
      {"turn", "obama-1080p.jpg", 1, Motion::Turn, 1.25f, 0},
      {"still, noise", "obama-1080p.jpg", 1, Motion::Still, 1.25f, 6},
      {"small, noise", "obama-1080p.jpg", 1, Motion::Still, 0.45f, 6},
      {"shake", "obama-1080p.jpg", 1, Motion::Shake, 1.25f, 0},
      {"pan 2 px", "two_people.jpg", 2, Motion::Pan2, 1.0f, 0},
      {"shake", "obama_and_biden.jpg", 3, Motion::Shake, 1.0f, 0},
  };
  return clips;
}

Placement SteadyPlacement(const SteadyClip& clip, int pictureWidth, int pictureHeight, int width, int height, int frame,
                          int frames) {
  Placement at;
  at.scale = clip.size * std::min(static_cast<float>(width) / pictureWidth, static_cast<float>(height) / pictureHeight);
  // Whole pixels from the middle frame, so the pans move the picture by whole pixels.
  const float t = static_cast<float>(frame - frames / 2);
  switch (clip.motion) {
    case Motion::Pan1:
      at.dx = -t;
      break;
    case Motion::Pan2:
      at.dx = -2 * t;
      break;
    case Motion::Zoom:
      at.scale *= 1 + 0.004f * t;
      break;
    case Motion::Turn:
      at.angle = 0.004f * t;
      break;
    case Motion::Still:
      break;
    case Motion::Shake: {
      // A hand holding the camera: a few pixels and a fraction of a degree, several quick wobbles mixed.
      const float u = static_cast<float>(frame);
      at.dx = 3.0f * std::sin(1.3f * u) + 2.0f * std::sin(2.9f * u + 1.0f);
      at.dy = 2.5f * std::sin(1.7f * u + 0.5f) + 1.5f * std::sin(3.7f * u + 2.0f);
      at.angle = 0.004f * std::sin(1.1f * u + 0.3f);
      break;
    }
  }
  return at;
}

bool MeasureSteady(const hostemu::Module& effect, const Picture& picture8, const SteadyClip& clip, hostemu::App app,
                   const SteadySetup& setup, SteadyFigures figures[3], std::string& error) {
  const Picture picture = AtBits(picture8, 8);
  const std::vector<Reference> refs = PictureFaces(picture);
  if (static_cast<int>(refs.size()) != clip.faces) {
    error = clip.picture + " shows " + std::to_string(clip.faces) + " faces, face finding sees " +
            std::to_string(refs.size()) + " in the picture itself";
    return false;
  }
  const int w = setup.width, h = setup.height;
  std::vector<Placement> placements;
  std::vector<std::vector<uint8_t>> frames;
  for (int t = 0; t < setup.frames; ++t) {
    placements.push_back(SteadyPlacement(clip, picture.width, picture.height, w, h, t, setup.frames));
    frames.push_back(PlacedFrame(picture, w, h, placements.back(), clip.noise, static_cast<uint32_t>(t + 1)));
  }
  // The retouch is compared at the picture points under the pixel centres of the first frame, within the faces'
  // regions: on a pan by whole pixels they stay on pixel centres in every frame.
  std::vector<Pt> samples;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float px, py;
      FrameToPicture(placements[0], picture.width, picture.height, w, h, x + 0.5f, y + 0.5f, px, py);
      for (const Reference& r : refs)
        if (px >= r.x0 && px < r.x1 && py >= r.y0 && py < r.y1) {
          samples.push_back({px, py});
          break;
        }
    }
  Run runs[3];
  for (int mode = 0; mode < 3; ++mode)
    if (!RenderRun(effect, clip, picture, app, setup, mode, refs, frames, placements, samples, runs[mode], error))
      return false;
  for (int mode = 0; mode < 3; ++mode) figures[mode] = FiguresOf(runs[mode], runs[0], clip, refs, placements);
  return true;
}

}  // namespace brivana::cli
