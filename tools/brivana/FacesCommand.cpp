// brivana faces IMAGE [--draw OUT.png]: the faces the effect finds in a still image, as JSON in image pixels, and
// optionally a copy of the image with each face's box, number and feature points drawn on it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/faces/Ort.h"
#include "plugin/host/FindFaces.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/ImageFile.h"

using namespace brivana;

namespace {

constexpr const char* kUsage =
    "usage: brivana faces IMAGE [--draw OUT.png]\n"
    "Finds the faces in a PNG or JPEG image as the effect does and prints them as JSON: for each face, numbered\n"
    "from left to right, its box (centre, side and eye-line angle in radians) and its ten feature point sets,\n"
    "all in image pixels.\n"
    "  --draw OUT.png  also write the image with the boxes, numbers and feature points drawn on it\n";

struct Options {
  std::string image, draw;
  bool help = false;
  std::string error;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--draw") {
      if (i + 1 >= argc) {
        o.error = "--draw needs a file name";
        return o;
      }
      o.draw = argv[++i];
    } else if (a.rfind("--draw=", 0) == 0) {
      o.draw = a.substr(7);
    } else if (a.size() > 1 && a[0] == '-') {
      o.error = "unknown option " + a;
      return o;
    } else if (o.image.empty()) {
      o.image = a;
    } else {
      o.error = "name one image";
      return o;
    }
  }
  if (!o.help && o.error.empty() && o.image.empty()) o.error = "name an image";
  if (o.error.empty() && !o.draw.empty() && o.draw == o.image) o.error = "--draw would overwrite the input image";
  if (o.error.empty() && !o.draw.empty()) {
    std::string tail = o.draw.size() >= 4 ? o.draw.substr(o.draw.size() - 4) : "";
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ".png") o.error = "--draw writes a PNG file: name it .png";
  }
  return o;
}

// The picture as the host would hand it over: 16-bit files as an After Effects 16-bit frame, others as 8-bit.
struct Frame {
  std::vector<uint8_t> bytes;
  PF_LayerDef layer{};
  Fmt fmt = kFmtArgb8;
};

void MakeFrame(const cli::Image& image, Frame& frame) {
  const size_t n = size_t(image.width) * image.height;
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

struct NamedSet {
  const char* name;
  const std::vector<Pt> Face::*points;
  uint8_t r, g, b;
};
const NamedSet kSets[] = {
    {"jaw", &Face::jaw, 255, 220, 0},          {"leftEye", &Face::leftEye, 0, 200, 255},
    {"rightEye", &Face::rightEye, 0, 120, 255}, {"leftBrow", &Face::leftBrow, 255, 128, 0},
    {"rightBrow", &Face::rightBrow, 255, 64, 0}, {"outerLips", &Face::outerLips, 255, 0, 128},
    {"innerLips", &Face::innerLips, 200, 0, 255}, {"nose", &Face::nose, 0, 255, 128},
    {"leftIris", &Face::leftIris, 255, 255, 255}, {"rightIris", &Face::rightIris, 255, 255, 255},
};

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
    for (const NamedSet& set : kSets) {
      out += ",\n      \"" + std::string(set.name) + "\": [";
      const std::vector<Pt>& pts = f.*set.points;
      for (size_t k = 0; k < pts.size(); ++k)
        out += (k ? ", [" : "[") + Fixed(pts[k].x, 2) + ", " + Fixed(pts[k].y, 2) + "]";
      out += "]";
    }
    out += "\n    }";
  }
  out += faces.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

// ---- drawing ----

struct Canvas {
  std::vector<uint8_t> px;
  int w, h;
  void Put(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[(size_t(y) * w + x) * 4];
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
    for (const NamedSet& set : kSets)
      for (const Pt& p : f.*set.points) canvas.Dot(p.x, p.y, scale, set.r, set.g, set.b);
    // The number goes inside the box's top-left corner, moved into the picture when that corner is outside it.
    const Pt& topLeft = *std::min_element(corners, corners + 4, [](Pt a, Pt b) { return a.x + a.y < b.x + b.y; });
    const int cell = 4 * scale, digits = static_cast<int>(std::to_string(i + 1).size());
    const int x = std::clamp(static_cast<int>(topLeft.x) + cell, 0, std::max(0, canvas.w - digits * 4 * cell));
    const int y = std::clamp(static_cast<int>(topLeft.y) + cell, 0, std::max(0, canvas.h - 5 * cell));
    canvas.Number(static_cast<int>(i) + 1, x, y, cell, 0, 255, 0);
  }
}

}  // namespace

int FacesCommand(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (o.help) {
    cli::Print(kUsage);
    return cli::kExitOk;
  }
  if (!o.error.empty()) {
    cli::PrintError("brivana faces: " + o.error + "\n" + kUsage);
    return cli::kExitUsage;
  }
  cli::Image image;
  std::string error;
  if (!cli::ReadImage(o.image, image, error)) {
    cli::PrintError("brivana faces: " + error + "\n");
    return cli::kExitFailed;
  }
  if (!GetOrt()) {
    cli::PrintError("brivana faces: ONNX Runtime and the face models could not be loaded from the folder of "
                    "brivana (see the log)\n");
    return cli::kExitFailed;
  }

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
