// brivana reshape-sheet OUTDIR [IMAGE...]: before/after pictures of every reshape slider at its ends, on every face
// found in the pictures, for a person to look at; and, for each, the smallest Jacobian determinant of the warp's
// resampling map over the crop (at or below 0 the picture folds over itself) and the change the warp makes to a
// measure of the face the slider is named after, taken on the feature points moved by the warp.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/faces/Ort.h"
#include "plugin/host/FindFaces.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Warp.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/ImageFile.h"

using namespace brivana;

namespace {

constexpr const char* kUsageHeader =
    "usage: brivana reshape-sheet OUTDIR [IMAGE...] [--values -100,100]\n"
    "For every face found in each image (by default the sample photographs), writes into the existing folder\n"
    "OUTDIR one PNG per reshape slider and end value (-100 where the slider's range has it, and 100): the face's\n"
    "region before the reshape on the left, after it on the right. Prints one line per picture: the smallest\n"
    "Jacobian determinant of the resampling map over the crop, and a measure of the face, in pixels, before and\n"
    "after the reshape (taken on the feature points as the warp moves them).\n";

struct Slider {
  const char* name;  // the control's name
  const char* file;  // in file names
  float Settings::*field;
  float low;  // the end of the range below 0
  const char* measure;
};

float EyeLineY(const Face& f) {
  const FaceGeometry g = MeasureFace(f, 0.5f);
  return 0.5f * (g.leftEyeCenter.y + g.rightEyeCenter.y);
}

// Mean distance between the jaw points facing each other from index a to b (the jaw runs round the face, 23 points).
float JawWidth(const Face& f, int a, int b) {
  float sum = 0;
  for (int i = a; i <= b; ++i) sum += std::hypot(f.jaw[i].x - f.jaw[22 - i].x, f.jaw[i].y - f.jaw[22 - i].y);
  return sum / static_cast<float>(b - a + 1);
}

float WidthAlong(const std::vector<Pt>& pts, Pt axis) {
  float lo = 1e30f, hi = -1e30f;
  for (const Pt& p : pts) {
    const float d = p.x * axis.x + p.y * axis.y;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return pts.empty() ? 0.0f : hi - lo;
}

Pt MeanOf(const std::vector<Pt>& pts) {
  Pt m;
  for (const Pt& p : pts) {
    m.x += p.x;
    m.y += p.y;
  }
  const float n = static_cast<float>(std::max<size_t>(1, pts.size()));
  return {m.x / n, m.y / n};
}

// The measures, each read on a face (its points as the warp left them) and the unmoved face's geometry (for the
// axes and for points that are not landmarks).
using Measure = float (*)(const Face& moved, const Face& face, const FaceGeometry& g);

float MouthCornersUnderEyes(const Face& f) {
  Pt l = f.outerLips[0], r = f.outerLips[0];
  for (const Pt& p : f.outerLips) {
    if (p.x < l.x) l = p;
    if (p.x > r.x) r = p;
  }
  return 0.5f * (l.y + r.y) - EyeLineY(f);
}

float EyeOuterLift(const Face& f, const FaceGeometry& g) {
  // How far the outer eye corners sit above the inner ones, along the face's axis, both eyes together.
  float lift = 0;
  for (const std::vector<Pt>* eye : {&f.leftEye, &f.rightEye}) {
    const std::vector<Pt> lid = UpperLid(*eye, g);
    if (lid.size() < 2) continue;
    lift += (lid.front().x - lid.back().x) * g.down.x + (lid.front().y - lid.back().y) * g.down.y;
  }
  return lift;
}

const Slider kSliders[] = {
    {"Slim Face", "slim-face", &Settings::slimFace, 0, "lower jaw width"},
    {"Slim Cheeks", "slim-cheeks", &Settings::slimCheeks, 0, "upper jaw width"},
    {"V-Shape Jaw", "v-shape-jaw", &Settings::vShapeJaw, 0, "jaw width by the chin"},
    {"Chin Length", "chin-length", &Settings::chinLength, -1, "chin under the eye line"},
    {"Double Chin", "double-chin", &Settings::doubleChin, 0, "under-chin point under the eye line"},
    {"Forehead", "forehead", &Settings::forehead, -1, "forehead top above the brows"},
    {"Enlarge Eyes", "enlarge-eyes", &Settings::enlargeEyes, 0, "eye widths"},
    {"Eye Distance", "eye-distance", &Settings::eyeDistance, -1, "eye centre distance"},
    {"Eye Tilt", "eye-tilt", &Settings::eyeTilt, -1, "outer eye corners above the inner"},
    {"Brow Lift", "brow-lift", &Settings::browLift, -1, "brows above the eye line"},
    {"Slim Nose", "slim-nose", &Settings::slimNose, 0, "nose width"},
    {"Nose Size", "nose-size", &Settings::noseSize, -1, "nose width"},
    {"Lip Size", "lip-size", &Settings::lipSize, -1, "mouth width"},
    {"Smile", "smile", &Settings::smile, -1, "mouth corners under the eye line"},
};

// Points that are not landmarks but are where a slider acts: under the chin, and the top of the forehead.
Pt UnderChin(const FaceGeometry& g) {
  return {g.chin.x + 0.17f * g.faceHeight * g.down.x, g.chin.y + 0.17f * g.faceHeight * g.down.y};
}
Pt ForeheadTop(const FaceGeometry& g) { return g.outline[g.outline.size() - 8]; }

struct Field {
  std::vector<Pt> nodes;
  int cols = 0, rows = 0, spacing = 0;
  bool built = false;
  Pt At(int c, int r) const { return nodes[static_cast<size_t>(r) * cols + c]; }
  // The offset at a crop position, interpolated as the resampling interpolates it (zero off the grid).
  Pt Sample(float x, float y) const {
    if (!built || !(x >= 0) || !(y >= 0)) return {};
    const float fx = x / spacing, fy = y / spacing;
    const int gx = static_cast<int>(fx), gy = static_cast<int>(fy);
    if (gx + 1 >= cols || gy + 1 >= rows) return {};
    const float tx = fx - gx, ty = fy - gy;
    const Pt a = At(gx, gy), b = At(gx + 1, gy), c = At(gx, gy + 1), d = At(gx + 1, gy + 1);
    const float ax = a.x + (b.x - a.x) * tx, ay = a.y + (b.y - a.y) * tx;
    const float bx = c.x + (d.x - c.x) * tx, by = c.y + (d.y - c.y) * tx;
    return {ax * (1 - ty) + bx * ty, ay * (1 - ty) + by * ty};
  }
  // Where the content at p goes: the position q whose sample comes from p, q + offset(q) = p.
  Pt Moved(Pt p) const {
    Pt q = p;
    for (int i = 0; i < 200; ++i) {
      const Pt o = Sample(q.x, q.y);
      const Pt next = {p.x - o.x, p.y - o.y};
      const float step = std::hypot(next.x - q.x, next.y - q.y);
      // Half steps: they converge also where the map is strongly squeezed.
      q = {0.5f * (q.x + next.x), 0.5f * (q.y + next.y)};
      if (step < 1e-4f) break;
    }
    return q;
  }
  // The smallest Jacobian determinant of the resampling map x -> x + offset(x) over the cells that hold crop
  // pixels. The map is bilinear in each cell, so its determinant there is smallest at one of the corners.
  float MinJacobian(int width, int height) const {
    if (!built) return 1;
    float lo = 1e30f;
    const float sp = static_cast<float>(spacing);
    for (int r = 0; r + 1 < rows && r * spacing <= height - 1; ++r)
      for (int c = 0; c + 1 < cols && c * spacing <= width - 1; ++c) {
        const Pt p00 = At(c, r), p10 = At(c + 1, r), p01 = At(c, r + 1), p11 = At(c + 1, r + 1);
        const Pt u0 = {sp + p10.x - p00.x, p10.y - p00.y}, u1 = {sp + p11.x - p01.x, p11.y - p01.y};
        const Pt v0 = {p01.x - p00.x, sp + p01.y - p00.y}, v1 = {p11.x - p10.x, sp + p11.y - p10.y};
        auto cross = [](Pt a, Pt b) { return a.x * b.y - a.y * b.x; };
        lo = std::min({lo, cross(u0, v0), cross(u0, v1), cross(u1, v0), cross(u1, v1)});
      }
    return lo / (sp * sp);
  }
};

Face Moved(const Face& f, const Field& field) {
  Face m = f;
  for (std::vector<Pt>* set : {&m.jaw, &m.leftEye, &m.rightEye, &m.leftBrow, &m.rightBrow, &m.outerLips, &m.innerLips,
                               &m.nose, &m.leftIris, &m.rightIris}) {
    for (Pt& p : *set) p = field.Moved(p);
  }
  return m;
}

// The measure of a slider on a face in crop coordinates, unmoved (field null) or moved by the warp.
float MeasureOf(const Slider& s, const Face& face, const Field* field) {
  const Face f = field ? Moved(face, *field) : face;
  const FaceGeometry g = MeasureFace(face, 0.5f);
  auto moved = [&](Pt p) { return field ? field->Moved(p) : p; };
  const std::string name = s.file;
  if (name == "slim-face") return JawWidth(f, 3, 8);
  if (name == "slim-cheeks") return JawWidth(f, 0, 3);
  if (name == "v-shape-jaw") return JawWidth(f, 7, 10);
  if (name == "chin-length") return MeasureFace(f, 0.5f).chin.y - EyeLineY(f);
  if (name == "double-chin") return moved(UnderChin(g)).y - EyeLineY(f);
  if (name == "forehead") {
    const Pt top = moved(ForeheadTop(g));
    const Pt brows = MeanOf(f.leftBrow.empty() ? f.rightBrow : f.leftBrow);
    return (brows.x - top.x) * g.down.x + (brows.y - top.y) * g.down.y;
  }
  if (name == "enlarge-eyes") return WidthAlong(f.leftEye, g.across) + WidthAlong(f.rightEye, g.across);
  if (name == "eye-distance") {
    const Pt a = MeanOf(f.leftEye), b = MeanOf(f.rightEye);
    return std::hypot(a.x - b.x, a.y - b.y);
  }
  if (name == "eye-tilt") return EyeOuterLift(f, g);
  if (name == "brow-lift") {
    std::vector<Pt> brows = f.leftBrow;
    brows.insert(brows.end(), f.rightBrow.begin(), f.rightBrow.end());
    return EyeLineY(f) - MeanOf(brows).y;
  }
  if (name == "slim-nose" || name == "nose-size") return WidthAlong(f.nose, g.across);
  if (name == "lip-size") return WidthAlong(f.outerLips, g.across);
  return MouthCornersUnderEyes(f);
}

std::string Fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "nan";
  const bool negative = v < 0;
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const long long units = std::llround(std::fabs(v) * static_cast<double>(scale));
  std::string frac = std::to_string(units % scale);
  frac = std::string(static_cast<size_t>(decimals) - frac.size(), '0') + frac;
  return (negative && units ? "-" : "") + std::to_string(units / scale) + (decimals ? "." + frac : "");
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The 8-bit picture as After Effects hands an 8-bit frame to the effect.
struct Frame {
  std::vector<uint8_t> bytes;
  PF_LayerDef layer{};
};

void MakeFrame(const std::vector<uint8_t>& rgba, int width, int height, Frame& frame) {
  const size_t n = static_cast<size_t>(width) * height;
  frame.bytes.resize(n * 4);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 4; ++c) frame.bytes[i * 4 + (c + 1) % 4] = rgba[i * 4 + c];
  frame.layer.data = reinterpret_cast<PF_PixelPtr>(frame.bytes.data());
  frame.layer.rowbytes = width * 4;
  frame.layer.width = width;
  frame.layer.height = height;
}

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f)); }

// Before on the left, after on the right, a gap of 8 grey pixels between.
std::vector<uint8_t> Sheet(const Crop& before, const Crop& after, int& width) {
  const int gap = 8;
  width = before.width * 2 + gap;
  std::vector<uint8_t> px(static_cast<size_t>(width) * before.height * 4, 128);
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      const size_t i = static_cast<size_t>(y) * before.width + x;
      for (int side = 0; side < 2; ++side) {
        const Crop& c = side ? after : before;
        float r, g, b;
        YCbCrToRgb(c.Y[i], c.Cb[i], c.Cr[i], r, g, b);
        uint8_t* o = &px[(static_cast<size_t>(y) * width + x + side * (before.width + gap)) * 4];
        o[0] = Byte(r);
        o[1] = Byte(g);
        o[2] = Byte(b);
        o[3] = 255;
      }
    }
  return px;
}

}  // namespace

int ReshapeSheetCommand(int argc, char** argv) {
  std::vector<float> values = {-1.0f, 1.0f};
  const auto takeValues = [&values](const std::string& list) {
    values.clear();
    for (size_t from = 0; from <= list.size();) {
      const size_t comma = std::min(list.find(',', from), list.size());
      const std::string item = list.substr(from, comma - from);
      char* end = nullptr;
      const double v = std::strtod(item.c_str(), &end);
      if (item.empty() || *end != '\0' || !(v >= -100 && v <= 100))
        return std::string("--values takes numbers from -100 to 100, comma-separated");
      values.push_back(static_cast<float>(v / 100.0));
      from = comma + 1;
    }
    return std::string();
  };
  const std::vector<cli::Option> options = {
      {"--values", "LIST",
       "the slider values to picture, in the slider's units, comma-separated (values outside a\n"
       "slider's range are left out for it); default -100,100",
       takeValues, cli::WhenMissing::kUnknown, "", false},
  };
  cli::Syntax syntax;
  syntax.equals = cli::EqualsForm::kNone;
  syntax.helpColumn = 16;
  const std::string usage = cli::UsageText(kUsageHeader, options, syntax);
  const cli::ParsedLine line = cli::ParseCommandLine(argc, argv, options, syntax);
  // A bad list of values is told without the usage.
  const std::string usageAfter = line.help || line.usageOnError ? usage : "";
  if (const auto code = cli::AnswerHelpOrError("brivana reshape-sheet", line.help, line.error, usageAfter))
    return *code;
  const std::vector<std::string>& positional = line.positional;
  if (positional.empty()) {
    cli::PrintError("brivana reshape-sheet: name the folder to write to\n" + usage);
    return cli::kExitUsage;
  }
  const std::string folder = positional.front();
  std::vector<std::string> images(positional.begin() + 1, positional.end());
  if (images.empty()) {
    for (const char* name :
         {"astronaut.png", "obama-1080p.jpg", "obama_and_biden.jpg", "obama_partial_face.jpg", "two_people.jpg"})
      images.push_back(std::string(BRIVANA_SAMPLES_FOLDER) + "/" + name);
  }
  if (!GetOrt()) {
    cli::PrintError(
        "brivana reshape-sheet: ONNX Runtime and the face models could not be loaded from the folder of "
        "brivana (see the log)\n");
    return cli::kExitFailed;
  }

  bool ok = true;
  for (const std::string& path : images) {
    cli::Image image;
    std::string error;
    if (!cli::ReadImage(path, image, error)) {
      cli::PrintError("brivana reshape-sheet: " + error + "\n");
      ok = false;
      continue;
    }
    const std::vector<uint8_t> rgba = cli::Rgba8(image);
    Frame frame;
    MakeFrame(rgba, image.width, image.height, frame);
    std::vector<Face> faces = FindFaces(frame.layer, kFmtArgb8, nullptr, nullptr, true);
    std::stable_sort(faces.begin(), faces.end(),
                     [](const Face& a, const Face& b) { return MeanOf(a.jaw).x < MeanOf(b.jaw).x; });
    for (size_t k = 0; k < faces.size(); ++k) {
      if (faces[k].jaw.size() != 23) continue;
      for (const Slider& sl : kSliders) {
        for (float value : values) {
          if (value == 0 || value < sl.low) continue;
          Settings s;
          s.*sl.field = value;
          const RegionBox box = FaceRegionBox(faces[k], s);
          const float b[4] = {box.x0, box.y0, box.x1, box.y1};
          const CropRect r = CropRectOf(b, image.width, image.height);
          if (!CropWorthRetouching(r)) continue;
          Crop crop;
          crop.width = r.x1 - r.x0;
          crop.height = r.y1 - r.y0;
          const size_t n = static_cast<size_t>(crop.width) * crop.height;
          crop.Y.resize(n);
          crop.Cb.resize(n);
          crop.Cr.resize(n);
          for (int y = 0; y < crop.height; ++y)
            for (int x = 0; x < crop.width; ++x) {
              const uint8_t* p = &rgba[(static_cast<size_t>(y + r.y0) * image.width + x + r.x0) * 4];
              const size_t i = static_cast<size_t>(y) * crop.width + x;
              RgbToYCbCr(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, crop.Y[i], crop.Cb[i], crop.Cr[i]);
            }
          const Face face = FaceInCrop(faces[k], r.x0, r.y0);
          Field field;
          field.built = WarpField(crop.width, crop.height, face, s, field.nodes, field.cols, field.rows, field.spacing);
          Crop after = crop;
          Warp(after, face, s);
          int width = 0;
          const std::vector<uint8_t> px = Sheet(crop, after, width);
          const std::string name = BaseName(path) + "-face" + std::to_string(k + 1) + "-" + sl.file +
                                   (value > 0 ? "+" : "-") + std::to_string(std::lround(std::fabs(value) * 100)) +
                                   ".png";
          if (!cli::WriteImage(folder + "/" + name, px, width, crop.height, error)) {
            cli::PrintError("brivana reshape-sheet: " + error + "\n");
            return cli::kExitFailed;
          }
          const float was = MeasureOf(sl, face, nullptr), is = MeasureOf(sl, face, &field);
          cli::Print(cli::Pad(name, 52) + " min Jacobian " +
                     cli::PadLeft(Fixed(field.MinJacobian(crop.width, crop.height), 3), 7) + "   " + sl.measure + " " +
                     Fixed(was, 1) + " -> " + Fixed(is, 1) + " px\n");
        }
      }
    }
  }
  return ok ? cli::kExitOk : cli::kExitFailed;
}
