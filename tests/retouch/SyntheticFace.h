// A frontal face drawn from simple curves: feature point sets laid out as the landmark model lays them out (jaw from
// the image-right temple round the chin to the image-left temple, eyes and brows per image side), and a crop painted
// to match, with skin texture at three scales. Lets the retouch tests run without models or photographs.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"

namespace brivana::testing {

constexpr float kPi = 3.14159265358979f;

inline std::vector<Pt> EllipsePoints(float cx, float cy, float rx, float ry, int count, float startAngle) {
  std::vector<Pt> pts;
  for (int i = 0; i < count; ++i) {
    const float a = startAngle + 2 * kPi * static_cast<float>(i) / static_cast<float>(count);
    pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return pts;
}

// A face of width w (jaw extent) whose eye line is at cy; the chin lies 0.87 w below the eye line and the brows
// 0.13 w above it on average, so that faceHeight is w.
inline Face MakeFace(float cx, float cy, float w) {
  Face f;
  const float rx = 0.5f * w, ry = 0.87f * w;
  const float step = kPi / 20;
  for (int i = 0; i < 23; ++i) {
    // From just above the eye line on the right, down through the chin (index 11), up to the left; points 1 and
    // 21 lie exactly on the eye line, so that the jaw is exactly w wide.
    const float a = -step + step * static_cast<float>(i);
    f.jaw.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  f.jaw[1] = {cx + rx, cy};
  f.jaw[11] = {cx, cy + ry};
  f.jaw[21] = {cx - rx, cy};
  const float eyeDx = 0.2f * w;
  // Eye outlines start at the outer corner and run along the upper lid first, as the landmark lists do.
  f.leftEye = EllipsePoints(cx - eyeDx, cy, 0.09f * w, 0.035f * w, 16, kPi);
  f.rightEye = EllipsePoints(cx + eyeDx, cy, 0.09f * w, 0.035f * w, 16, 0);
  for (Pt& p : f.rightEye) p.y = 2 * cy - p.y;  // mirror so that it too runs over the upper lid first
  for (int i = 0; i < 10; ++i) {
    const float t = static_cast<float>(i % 5) / 4.0f;
    const float y = cy - (i < 5 ? 0.14f : 0.12f) * w;
    f.leftBrow.push_back({cx - 0.33f * w + 0.24f * w * t, y});
    f.rightBrow.push_back({cx + 0.33f * w - 0.24f * w * t, y});
  }
  f.outerLips = EllipsePoints(cx, cy + 0.55f * w, 0.17f * w, 0.06f * w, 20, kPi);
  f.innerLips = EllipsePoints(cx, cy + 0.55f * w, 0.13f * w, 0.015f * w, 20, kPi);
  f.nose = EllipsePoints(cx, cy + 0.25f * w, 0.08f * w, 0.12f * w, 14, 0);
  f.leftIris = {{cx - eyeDx, cy}};
  f.rightIris = {{cx + eyeDx, cy}};
  return f;
}

// Deterministic value noise in 0..1.
inline float Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<float>(h & 0xFFFFFF) / 16777215.0f;
}

// Smooth noise with features about `scale` pixels across, -0.5..0.5.
inline float SmoothNoise(float x, float y, float scale, uint32_t seed) {
  const float fx = x / scale, fy = y / scale;
  const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
  const float tx = fx - ix, ty = fy - iy;
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  auto v = [&](int a, int b) {
    return Hash(static_cast<uint32_t>(a + 100000), static_cast<uint32_t>(b + 100000), seed);
  };
  const float top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * sx;
  const float bot = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * sx;
  return top + (bot - top) * sy - 0.5f;
}

struct SkinLayers {
  float pores = 0.02f;     // amplitude of pixel-level luma noise
  float blotches = 0.04f;  // amplitude of luma and redness at about 0.03 face widths
};

// A w x h crop with the face painted in: background, skin (with the layers above) down into the neck, dark eyes,
// brows and red lips.
inline Crop PaintFace(const Face& f, int w, int h, SkinLayers layers = {}) {
  Crop c;
  c.width = w;
  c.height = h;
  c.Y.resize(static_cast<size_t>(w) * h);
  c.Cb.resize(c.Y.size());
  c.Cr.resize(c.Y.size());
  float minX = 1e9f, maxX = -1e9f;
  for (const Pt& p : f.jaw) {
    minX = std::fmin(minX, p.x);
    maxX = std::fmax(maxX, p.x);
  }
  const float fw = maxX - minX, cx = (minX + maxX) / 2, eyeY = f.leftIris[0].y;
  auto inEllipse = [](float x, float y, float ex, float ey, float rx, float ry) {
    const float u = (x - ex) / rx, v = (y - ey) / ry;
    return u * u + v * v <= 1;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      float r = 0.25f, g = 0.35f, b = 0.45f;
      const bool head = inEllipse(px, py, cx, eyeY, 0.5f * fw, 0.87f * fw) ||
                        (py < eyeY && inEllipse(px, py, cx, eyeY, 0.5f * fw, 0.95f * fw));
      const bool neck = py > eyeY && std::fabs(px - cx) < 0.3f * fw;
      if (head || neck) {
        const float blot = SmoothNoise(px, py, 0.03f * fw, 7);
        const float pore = Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 3) - 0.5f;
        const float lum = 1 + 2 * layers.blotches * blot + 2 * layers.pores * pore;
        r = 0.82f * lum + layers.blotches * blot;
        g = 0.62f * lum;
        b = 0.52f * lum;
        if (!head) {  // the neck is in the jaw's shadow
          r *= 0.8f;
          g *= 0.8f;
          b *= 0.8f;
        }
      }
      if (inEllipse(px, py, cx - 0.2f * fw, eyeY, 0.09f * fw, 0.035f * fw) ||
          inEllipse(px, py, cx + 0.2f * fw, eyeY, 0.09f * fw, 0.035f * fw)) {
        r = g = b = 0.85f;
        if (inEllipse(px, py, cx - 0.2f * fw, eyeY, 0.03f * fw, 0.03f * fw) ||
            inEllipse(px, py, cx + 0.2f * fw, eyeY, 0.03f * fw, 0.03f * fw)) {
          r = 0.2f, g = 0.3f, b = 0.4f;
        }
      }
      if (std::fabs(py - (eyeY - 0.14f * fw)) < 0.015f * fw &&
          std::fabs(std::fabs(px - cx) - 0.21f * fw) < 0.12f * fw) {
        r = 0.2f, g = 0.15f, b = 0.12f;
      }
      if (inEllipse(px, py, cx, eyeY + 0.55f * fw, 0.17f * fw, 0.06f * fw)) r = 0.7f, g = 0.3f, b = 0.35f;
      const size_t i = static_cast<size_t>(y) * w + x;
      RgbToYCbCr(r, g, b, c.Y[i], c.Cb[i], c.Cr[i]);
    }
  }
  return c;
}

// A crop big enough for the face's retouch region, with the face placed in it.
struct FaceScene {
  Face face;
  Crop crop;
};

inline FaceScene MakeScene(float faceWidth, SkinLayers layers = {}) {
  const int w = static_cast<int>(std::ceil(faceWidth * 1.4f));
  const int h = static_cast<int>(std::ceil(faceWidth * 2.1f));
  FaceScene s;
  s.face = MakeFace(w / 2.0f, 0.8f * faceWidth, faceWidth);
  s.crop = PaintFace(s.face, w, h, layers);
  return s;
}

// A drawn face placed in a frame large enough to hold it, and its region box under settings cut out as the
// compositor cuts it.
inline FaceScene CutScene(float faceWidth, const Settings& settings) {
  const Face inFrame = MakeFace(2 * faceWidth, 2 * faceWidth, faceWidth);
  const RegionBox box = FaceRegionBox(inFrame, settings);
  const float b[4] = {box.x0, box.y0, box.x1, box.y1};
  const int frame = static_cast<int>(5 * faceWidth);
  const CropRect r = CropRectOf(b, frame, frame);
  FaceScene s;
  s.face = FaceInCrop(inFrame, r.x0, r.y0);
  s.crop = PaintFace(s.face, r.x1 - r.x0, r.y1 - r.y0);
  return s;
}

// The scene in a larger crop, with a margin of plain skin colour wide enough that the face's region box under s
// lies at least 4 pixels inside it: only the geometry can then keep a retouch inside the box.
inline FaceScene InMargin(const FaceScene& scene, const Settings& s) {
  const RegionBox inScene = FaceRegionBox(scene.face, s);
  const int ox = static_cast<int>(std::fmax(0.0f, std::fmax(-inScene.x0, inScene.x1 - scene.crop.width))) + 4;
  const int oy = static_cast<int>(std::fmax(0.0f, std::fmax(-inScene.y0, inScene.y1 - scene.crop.height))) + 4;
  FaceScene big;
  big.crop.width = scene.crop.width + 2 * ox;
  big.crop.height = scene.crop.height + 2 * oy;
  big.crop.Y.assign(static_cast<size_t>(big.crop.width) * big.crop.height, 0.6f);
  big.crop.Cb.assign(big.crop.Y.size(), -0.05f);
  big.crop.Cr.assign(big.crop.Y.size(), 0.07f);
  for (int y = 0; y < scene.crop.height; ++y)
    for (int x = 0; x < scene.crop.width; ++x) {
      const size_t d = static_cast<size_t>(y + oy) * big.crop.width + x + ox;
      const size_t i = static_cast<size_t>(y) * scene.crop.width + x;
      big.crop.Y[d] = scene.crop.Y[i];
      big.crop.Cb[d] = scene.crop.Cb[i];
      big.crop.Cr[d] = scene.crop.Cr[i];
    }
  big.face = FaceInCrop(scene.face, -ox, -oy);
  return big;
}

// Pixels a retouch changed, inside the box by more than 1e-3 and outside it by more than 1e-6: the blurred masks
// carry the float rounding of running sums far out (about 1e-7 of weight), which may move a value by one unit in
// the last place, and nothing more may reach outside the box.
struct BoxChanges {
  int inside = 0, outside = 0;
};

inline BoxChanges ChangesAroundBox(const Crop& before, const Crop& after, const RegionBox& box) {
  BoxChanges changes;
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x) {
      const size_t i = static_cast<size_t>(y) * after.width + x;
      const float d = std::fmax(std::fabs(after.Y[i] - before.Y[i]), std::fmax(std::fabs(after.Cb[i] - before.Cb[i]),
                                                                               std::fabs(after.Cr[i] - before.Cr[i])));
      if (x + 1 <= box.x0 || x >= box.x1 || y + 1 <= box.y0 || y >= box.y1) {
        changes.outside += d > 1e-6f;
      } else {
        changes.inside += d > 1e-3f;
      }
    }
  return changes;
}

}  // namespace brivana::testing
