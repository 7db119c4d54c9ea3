// The faces of the sample photographs as face finding recorded them (tests/fixtures/faces/<photo>.json: for each
// face the ten feature point sets in image pixels), and the photographs themselves, read from the samples folder.
// With these the retouch runs on real faces without the models.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/faces/PointSets.h"
#include "plugin/retouch/Crop.h"

// Debian's stb image reader, where the build has it.
#if __has_include(<stb/stb_image.h>)
#define BRIVANA_TEST_PHOTOS 1
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif

namespace brivana::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The numbers of the JSON value that starts at text[pos] (an array or object, nested any deep), in order.
inline std::vector<float> NumbersOfValue(const std::string& text, size_t pos) {
  std::vector<float> out;
  int depth = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) break;
    } else if (c == '"') {  // keys and strings hold no point values
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      char* end = nullptr;
      out.push_back(std::strtof(text.c_str() + i, &end));
      i = static_cast<size_t>(end - text.c_str()) - 1;
    }
  }
  return out;
}

// Faces of one fixture file: every object holding a "jaw" array, its sets read as x, y pairs.
inline std::vector<Face> LoadFaces(const std::string& path) {
  const std::string text = ReadText(path);
  std::vector<Face> faces;
  size_t from = 0;
  for (;;) {
    const size_t jaw = text.find("\"jaw\"", from);
    if (jaw == std::string::npos) break;
    // The face object runs to the next face's jaw (or the end); its sets are found between.
    const size_t next = text.find("\"jaw\"", jaw + 5);
    const size_t start = text.rfind('{', jaw);
    const size_t stop = next == std::string::npos ? text.size() : text.rfind('{', next);
    Face f;
    for (const PointSet& set : kPointSets) {
      const std::string key = std::string("\"") + set.name + "\"";
      const size_t k = text.find(key, start);
      if (k == std::string::npos || k >= stop) continue;
      const size_t value = text.find_first_of("[{", k + key.size());
      const std::vector<float> v = NumbersOfValue(text, value);
      for (size_t i = 0; i + 1 < v.size(); i += 2) (f.*set.points).push_back({v[i], v[i + 1]});
    }
    faces.push_back(f);
    from = jaw + 5;
  }
  return faces;
}

inline std::string FixturePath(const std::string& photo) {
  return std::string(BRIVANA_SOURCE_DIR) + "/tests/fixtures/faces/" + photo + ".json";
}

inline std::string SamplePath(const std::string& file) { return std::string(BRIVANA_SAMPLES_DIR) + "/" + file; }

// An RGB photograph as floats 0..1, three per pixel.
struct Photo {
  int width = 0, height = 0;
  std::vector<float> rgb;
};

// Empty when the file cannot be read.
inline Photo LoadPhoto(const std::string& path) {
  Photo p;
#if BRIVANA_TEST_PHOTOS
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
  if (!data) {
    p.width = p.height = 0;
    return p;
  }
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = data[i] / 255.0f;
  stbi_image_free(data);
#else
  (void)path;
#endif
  return p;
}

// The frame pixels of rect (clamped to the photo as the compositor clamps a face's region box), in Y Cb Cr.
inline Crop CutCrop(const Photo& photo, const CropRect& rect) {
  Crop c;
  c.width = rect.x1 - rect.x0;
  c.height = rect.y1 - rect.y0;
  const size_t n = static_cast<size_t>(c.width) * c.height;
  c.Y.resize(n);
  c.Cb.resize(n);
  c.Cr.resize(n);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const float* p = &photo.rgb[(static_cast<size_t>(y + rect.y0) * photo.width + x + rect.x0) * 3];
      const size_t i = static_cast<size_t>(y) * c.width + x;
      RgbToYCbCr(p[0], p[1], p[2], c.Y[i], c.Cb[i], c.Cr[i]);
    }
  return c;
}

}  // namespace brivana::testing
