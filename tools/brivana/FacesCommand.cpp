// brivana faces IMAGE [--draw OUT.png]: the faces the effect finds in a still image, as JSON in image pixels, and
// optionally a copy of the image with each face's box, number and feature points drawn on it. Given a video (or
// numbered pictures), one JSON line per frame with the faces as the effect uses them: tracked from frame to frame,
// steadied and numbered as in Premiere Pro; --draw then writes the drawing as a video.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/faces/Ort.h"
#include "plugin/faces/PointSets.h"
#include "plugin/host/FindFaces.h"
#include "plugin/host/Stabilize.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/FileChecks.h"
#include "tools/brivana/ImageFile.h"
#include "tools/brivana/ImageSequence.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/Video.h"

using namespace brivana;

namespace {

constexpr const char* kUsageHeader =
    "usage: brivana faces IMAGE [--draw OUT.png]\n"
    "       brivana faces VIDEO [--draw OUT.mp4] [--stabilize off|normal|strong] [--rate FPS]\n"
    "Finds the faces in a PNG, JPEG or TIFF image as the effect does and prints them as JSON: for each face,\n"
    "numbered from left to right, its box (centre, side and eye-line angle in radians) and its ten feature point\n"
    "sets, all in image pixels. For a video or numbered pictures (shot_%04d.png), one JSON line per frame with\n"
    "the faces as the effect uses them: tracked from frame to frame (the detector on every eighth frame and when a\n"
    "face is lost), steadied against the frames before as Stabilize does in Premiere Pro, and numbered.\n";

struct Options {
  std::string image, draw;
  int stabilize = 1;  // 0 off, 1 normal, 2 strong, as the effect's options hold it
  int rateNum = 25, rateDen = 1;
  bool help = false;
  std::string error;
};

std::vector<cli::Option> OptionTable(Options& o) {
  return {
      {"--draw", "OUT", "also write the image (OUT.png) or the video with the boxes, numbers and points drawn",
       cli::Keep(o.draw), cli::WhenMissing::kNeedsValue, "--draw needs a file name"},
      {"--stabilize", "CHOICE", "the Stabilize control of the effect (default normal)",
       [&o](std::string v) {
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o.stabilize = v == "off" ? 0 : v == "normal" ? 1 : v == "strong" ? 2 : -1;
    return o.stabilize < 0 ? "--stabilize takes off, normal or strong" : "";
       },
       cli::WhenMissing::kTakeEmpty},
      {"--rate", "FPS", "frames per second of numbered pictures (default 25)",
       [&o](const std::string& v) {
    return cli::ParseInt(v, 1, 1000, o.rateNum) ? "" : "--rate takes whole frames per second from 1 to 1000";
       },
       cli::WhenMissing::kTakeEmpty},
      };
}

cli::Syntax OptionSyntax() {
  cli::Syntax syntax;
  syntax.maxPositionals = 1;
  syntax.tooManyPositionals = "name one image";
  return syntax;
}

Options Parse(int argc, char** argv) {
  Options o;
  const cli::ParsedLine line = cli::ParseCommandLine(argc, argv, OptionTable(o), OptionSyntax());
  o.help = line.help;
  o.error = line.error;
  if (!line.positional.empty()) o.image = line.positional[0];
  if (!o.help && o.error.empty() && o.image.empty()) o.error = "name an image";
  if (o.error.empty() && !o.draw.empty() && cli::SameFile(o.draw, o.image))
    o.error = "--draw would overwrite the input image";
  const bool still = cli::IsPictureName(o.image) && !cli::IsSequenceName(o.image);
  if (o.error.empty() && !o.draw.empty() && still) {
    std::string tail = o.draw.size() >= 4 ? o.draw.substr(o.draw.size() - 4) : "";
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ".png") o.error = "--draw writes a PNG file: name it .png";
  }
  if (o.error.empty() && !o.draw.empty() && !still && cli::IsPictureName(o.draw) && !cli::IsSequenceName(o.draw))
    o.error = "--draw of a video writes a video (.mp4, .mov, .mkv) or numbered pictures (shot_%04d.png)";
  return o;
}

std::string Usage() {
  Options ignored;
  return cli::UsageText(kUsageHeader, OptionTable(ignored), OptionSyntax());
}

// The picture as the host would hand it over: 16-bit files as an After Effects 16-bit frame, others as 8-bit.
struct Frame {
  std::vector<uint8_t> bytes;
  PF_LayerDef layer{};
  Fmt fmt = kFmtArgb8;
};

void MakeFrame(const cli::Image& image, Frame& frame) {
  const size_t n = static_cast<size_t>(image.width) * image.height;
  if (image.bits == 16) {
    frame.fmt = kFmtArgb16;
    frame.bytes.resize(n * 8);
    for (size_t i = 0; i < n; ++i) {
      uint16_t argb[4];
      for (int c = 0; c < 4; ++c)
        argb[(c + 1) % 4] = static_cast<uint16_t>((image.rgba16[i * 4 + c] * 32768u + 32767u) / 65535u);
      std::copy(reinterpret_cast<uint8_t*>(argb), reinterpret_cast<uint8_t*>(argb) + 8, &frame.bytes[i * 8]);
    }
  } else {
    frame.fmt = kFmtArgb8;
    frame.bytes.resize(n * 4);
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) frame.bytes[i * 4 + (c + 1) % 4] = image.rgba8[i * 4 + c];
  }
  frame.layer.data = reinterpret_cast<PF_PixelPtr>(frame.bytes.data());
  frame.layer.rowbytes = image.width * BytesPerPixel(frame.fmt);
  frame.layer.width = image.width;
  frame.layer.height = image.height;
}

// Numbers without the C library's locale: fixed decimals, trailing zeros dropped.
std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const long long units = std::llround(std::fabs(value) * static_cast<double>(scale));
  std::string text = std::to_string(units / scale);
  std::string fraction = std::to_string(units % scale);
  fraction = std::string(decimals - fraction.size(), '0') + fraction;
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return (value < 0 && units != 0 ? "-" : "") + text;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Drawing colours of the point sets, in the order of kPointSets.
const uint8_t kSetColours[][3] = {{255, 220, 0}, {0, 200, 255}, {0, 120, 255}, {255, 128, 0},   {255, 64, 0},
                                  {255, 0, 128}, {200, 0, 255}, {0, 255, 128}, {255, 255, 255}, {255, 255, 255}};
static_assert(std::size(kSetColours) == std::size(kPointSets), "a colour for every point set");

// The point sets of a face as JSON members, each after `before`.
std::string PointSetsJson(const Face& f, const std::string& before) {
  std::string out;
  for (const PointSet& set : kPointSets) {
    out += before + "\"" + set.name + "\": [";
    const std::vector<Pt>& pts = f.*set.points;
    for (size_t k = 0; k < pts.size(); ++k)
      out += (k ? ", [" : "[") + Fixed(pts[k].x, 2) + ", " + Fixed(pts[k].y, 2) + "]";
    out += "]";
  }
  return out;
}

double MeanJawX(const Face& f) {
  if (f.jaw.empty()) return 0;
  double sum = 0;
  for (const Pt& p : f.jaw) sum += p.x;
  return sum / f.jaw.size();
}

std::string FacesJson(const std::string& path, int width, int height, const std::vector<Face>& faces, float s) {
  std::string out = "{\n  \"image\": " + JsonString(path) + ",\n  \"width\": " + std::to_string(width) +
                    ",\n  \"height\": " + std::to_string(height) + ",\n  \"faces\": [";
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    out += i ? ",\n    {\n" : "\n    {\n";
    out += "      \"number\": " + std::to_string(i + 1) + ",\n";
    out += "      \"box\": {\"cx\": " + Fixed(f.box.cx / s, 2) + ", \"cy\": " + Fixed(f.box.cy / s, 2) +
           ", \"size\": " + Fixed(f.box.size / s, 2) + ", \"angle\": " + Fixed(f.box.angle, 4) + "}";
    out += PointSetsJson(f, ",\n      ");
    out += "\n    }";
  }
  out += faces.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

// One frame's faces on one line: {"frame": 0, "time": 0, "faces": [{"number": 1, "box": {...}, "jaw": [...]}]}.
std::string FrameJson(int64_t frame, double seconds, const std::vector<Face>& faces, float s) {
  std::string out = "{\"frame\": " + std::to_string(frame) + ", \"time\": " + Fixed(seconds, 4) + ", \"faces\": [";
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    out += i ? ", {" : "{";
    out += "\"number\": " + std::to_string(i + 1) + ", \"box\": {\"cx\": " + Fixed(f.box.cx / s, 2) +
           ", \"cy\": " + Fixed(f.box.cy / s, 2) + ", \"size\": " + Fixed(f.box.size / s, 2) +
           ", \"angle\": " + Fixed(f.box.angle, 4) + "}";
    out += PointSetsJson(f, ", ");
    out += "}";
  }
  return out + "]}\n";
}

// ---- drawing ----

struct Canvas {
  std::vector<uint8_t> px;
  int w, h;
  void Put(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  }
  void Dot(float cx, float cy, int radius, uint8_t r, uint8_t g, uint8_t b) {
    const int x0 = static_cast<int>(std::floor(cx)), y0 = static_cast<int>(std::floor(cy));
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx)
        if (dx * dx + dy * dy <= radius * radius) Put(x0 + dx, y0 + dy, r, g, b);
  }
  void Line(Pt a, Pt b, int thickness, uint8_t r, uint8_t g, uint8_t bl) {
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    const int steps = std::max(1, static_cast<int>(std::min(len, 100000.0f)));
    for (int i = 0; i <= steps; ++i) {
      const float t = static_cast<float>(i) / steps;
      Dot(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, thickness, r, g, bl);
    }
  }
  // Decimal digits from a 3 x 5 pixel font, each font pixel drawn as a cell x cell square.
  void Number(int n, int x, int y, int cell, uint8_t r, uint8_t g, uint8_t b) {
    static const uint16_t kFont[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};
    const std::string digits = std::to_string(n);
    for (size_t d = 0; d < digits.size(); ++d) {
      const uint16_t glyph = kFont[digits[d] - '0'];
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col) {
          if (!(glyph >> (14 - (row * 3 + col)) & 1)) continue;
          for (int yy = 0; yy < cell; ++yy)
            for (int xx = 0; xx < cell; ++xx)
              Put(x + static_cast<int>(d) * 4 * cell + col * cell + xx, y + row * cell + yy, r, g, b);
        }
    }
  }
};

void Draw(Canvas& canvas, const std::vector<Face>& faces, float s) {
  const int scale = std::max(1, std::max(canvas.w, canvas.h) / 600);
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    const float cx = f.box.cx / s, cy = f.box.cy / s, half = f.box.size / s / 2;
    const float c = std::cos(f.box.angle), sn = std::sin(f.box.angle);
    Pt corners[4];
    const float du[4] = {-1, 1, 1, -1}, dv[4] = {-1, -1, 1, 1};
    for (int k = 0; k < 4; ++k)
      corners[k] = {cx + half * (du[k] * c - dv[k] * sn), cy + half * (du[k] * sn + dv[k] * c)};
    for (int k = 0; k < 4; ++k) canvas.Line(corners[k], corners[(k + 1) % 4], scale - 1, 0, 255, 0);
    for (size_t k = 0; k < std::size(kPointSets); ++k) {
      const uint8_t* colour = kSetColours[k];
      for (const Pt& p : f.*kPointSets[k].points) canvas.Dot(p.x, p.y, scale, colour[0], colour[1], colour[2]);
    }
    // The number goes inside the box's top-left corner, moved into the picture when that corner is outside it.
    const Pt& topLeft = *std::min_element(corners, corners + 4, [](Pt a, Pt b) { return a.x + a.y < b.x + b.y; });
    const int cell = 4 * scale, digits = static_cast<int>(std::to_string(i + 1).size());
    const int x = std::clamp(static_cast<int>(topLeft.x) + cell, 0, std::max(0, canvas.w - digits * 4 * cell));
    const int y = std::clamp(static_cast<int>(topLeft.y) + cell, 0, std::max(0, canvas.h - 5 * cell));
    canvas.Number(static_cast<int>(i) + 1, x, y, cell, 0, 255, 0);
  }
}

}  // namespace

// The faces of every frame of a video as the classic render path settles them: tracked from the frame before (the
// detector every eighth frame, when there is no earlier frame, or when tracking loses a face), steadied against the
// faces found in the frames before (Normal: one, weight 1; Strong: two, weights 2 and 1, nearest first), numbered
// from left to right.
int FacesOfVideo(const Options& o) {
  std::string error;
  cli::VideoInfo info;
  const bool sequence = cli::IsSequenceName(o.image);
  if (!(sequence ? cli::ProbeSequence(o.image, o.rateNum, o.rateDen, info, error)
                 : cli::ProbeVideo(o.image, info, error))) {
    cli::PrintError("brivana faces: " + error + "\n");
    return cli::kExitFailed;
  }
  cli::Encoding encoding;
  const bool drawing = !o.draw.empty();
  cli::VideoInfo drawn = info;
  drawn.alpha = false;
  std::string temporary;
  if (drawing) {
    temporary = cli::IsSequenceName(o.draw)
                    ? cli::SequenceWithEnding(o.draw, ".partial" + o.draw.substr(o.draw.find_last_of('.')))
                    : cli::TemporaryNameFor(o.draw);
    if (!cli::ChooseEncoding(o.draw, "", -1, drawn, 8, encoding, error) ||
        !cli::TryEncoding(temporary, drawn, 8, encoding, error)) {
      cli::PrintError("brivana faces: " + o.draw + ": " + error + "\n");
      return cli::kExitFailed;
    }
  }
  cli::VideoReader reader;
  cli::VideoWriter writer;
  if (!reader.Open(o.image, info, 8, error) ||
      (drawing && !writer.Open(temporary, drawn, 8, "", encoding, error, info.sequence ? info.firstNumber : 0))) {
    cli::PrintError("brivana faces: " + error + "\n");
    return cli::kExitFailed;
  }
  const float s = FaceFindingScale(info.width);
  std::vector<std::vector<Face>> found;  // the frames before, as found (not steadied), nearest first
  std::vector<uint8_t> raw;
  int64_t frame = 0;
  std::string failure;
  while (reader.Next(raw)) {
    cli::Image image;
    image.width = info.width;
    image.height = info.height;
    image.rgba8 = raw;
    Frame host;
    MakeFrame(image, host);
    const bool detect = found.empty() || (frame & 7) == 0;
    std::vector<Face> faces =
        FindFaces(host.layer, host.fmt, nullptr, found.empty() ? nullptr : &found.front(), detect);
    found.insert(found.begin(), faces);
    if (found.size() > 3) found.pop_back();
    if (o.stabilize != 0 && found.size() > 1) {
      const std::vector<std::vector<Face>> before(found.begin() + 1,
                                                  found.begin() + std::min<size_t>(found.size(), o.stabilize + 1));
      const std::vector<float> weights = o.stabilize == 2 ? std::vector<float>{2.0f, 1.0f} : std::vector<float>{1.0f};
      StabilizeFaces(faces, before, std::vector<float>(weights.begin(), weights.begin() + before.size()),
                     o.stabilize == 2 ? kOwnWeightStrong : kOwnWeightNormal);
    }
    SortFacesLeftToRight(faces);
    const int64_t number = info.sequence ? info.firstNumber + frame : frame;
    cli::Print(FrameJson(number, static_cast<double>(frame) * info.rateDen / info.rateNum, faces, s));
    if (drawing) {
      Canvas canvas{raw, info.width, info.height};
      for (size_t i = 3; i < canvas.px.size(); i += 4) canvas.px[i] = 255;
      Draw(canvas, faces, s);
      if (!writer.Write(canvas.px.data())) {
        failure = "ffmpeg stopped taking frames";
        break;
      }
    }
    ++frame;
  }
  std::string readError, writeError;
  const bool readOk = reader.Close(readError);
  const bool writeOk = !drawing || writer.Close(writeError);
  if (!writeOk) failure = writeError;
  if (failure.empty() && !readOk) failure = o.image + ": " + readError;
  if (failure.empty() && frame == 0) failure = o.image + " has no frames";
  if (failure.empty() && drawing) {
    if (cli::IsSequenceName(o.draw)) {
      const int64_t first = info.sequence ? info.firstNumber : 0;
      for (int64_t k = 0; k < frame && failure.empty(); ++k) {
        if (!cli::MoveIntoPlace(cli::SequenceFileName(temporary, first + k), cli::SequenceFileName(o.draw, first + k),
                                error))
          failure = error;
      }
    } else if (!cli::MoveIntoPlace(temporary, o.draw, error)) {
      failure = error;
    }
  }
  if (!failure.empty()) {
    if (drawing) {
      cli::SequenceFiles files;
      std::string ignored;
      if (cli::IsSequenceName(temporary)) {
        while (cli::FindSequence(temporary, files, ignored))
          for (int64_t k = 0; k < files.count; ++k) cli::RemoveFile(cli::SequenceFileName(temporary, files.first + k));
      } else {
        cli::RemoveFile(temporary);
      }
    }
    cli::PrintError("brivana faces: " + failure + "\n");
    return cli::kExitFailed;
  }
  return cli::kExitOk;
}

int FacesCommand(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (const auto code = cli::AnswerHelpOrError("brivana faces", o.help, o.error, Usage())) return *code;
  std::string error;
  if (!cli::CheckInputFile(o.image, error) || (!o.draw.empty() && !cli::CheckOutputFile(o.draw, error))) {
    cli::PrintError("brivana faces: " + error + "\n");
    return cli::kExitFailed;
  }
  const bool still = cli::IsPictureName(o.image) && !cli::IsSequenceName(o.image);
  cli::Image image;
  if (still && !cli::ReadImage(o.image, image, error)) {
    cli::PrintError("brivana faces: " + error + "\n");
    return cli::kExitFailed;
  }
  if (!GetOrt()) {
    cli::PrintError(
        "brivana faces: ONNX Runtime and the face models could not be loaded from the folder of "
        "brivana (see the log)\n");
    return cli::kExitFailed;
  }
  if (!still) return FacesOfVideo(o);

  Frame frame;
  MakeFrame(image, frame);
  std::vector<Face> faces = FindFaces(frame.layer, frame.fmt, nullptr, nullptr, true);
  // Numbered as the effect numbers them: from left to right by the mean x of the jaw line.
  std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return MeanJawX(a) < MeanJawX(b); });
  const float s = FaceFindingScale(image.width);

  if (!o.draw.empty()) {
    Canvas canvas{cli::Rgba8(image), image.width, image.height};
    for (size_t i = 3; i < canvas.px.size(); i += 4) canvas.px[i] = 255;
    Draw(canvas, faces, s);
    if (!cli::WriteImage(o.draw, canvas.px, canvas.w, canvas.h, error)) {
      cli::PrintError("brivana faces: " + error + "\n");
      return cli::kExitFailed;
    }
  }
  cli::Print(FacesJson(o.image, image.width, image.height, faces, s));
  return cli::kExitOk;
}
