#include "tools/brivana/ClipMaker.h"

#include <algorithm>
#include <cmath>

#include "plugin/services/Parallel.h"

namespace brivana::cli {

namespace {

// Bilinear sample of an 8-bit picture at continuous coordinates (pixel centres at +0.5); grey outside.
void Sample(const Picture& p, float x, float y, uint8_t* out) {
  x -= 0.5f;
  y -= 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  float acc[3] = {0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const int sx = x0 + (k & 1), sy = y0 + (k >> 1);
    const float w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
    if (sx < 0 || sy < 0 || sx >= p.width || sy >= p.height) {
      for (float& a : acc) a += w * 96;
      continue;
    }
    const uint16_t* s = &p.rgba[(static_cast<size_t>(sy) * p.width + sx) * 4];
    for (int c = 0; c < 3; ++c) acc[c] += w * s[c];
  }
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::min(255.0f, acc[c] + 0.5f));
  out[3] = 255;
}

}  // namespace

Picture Canvas(const std::vector<Picture>& pictures) {
  Picture out;
  out.bits = 8;
  if (pictures.empty()) return out;
  int height = 0;
  for (const Picture& p : pictures) height = std::max(height, p.height);
  std::vector<Picture> scaled;
  for (const Picture& p8 : pictures) {
    const Picture p = AtBits(p8, 8);
    const float s = static_cast<float>(height) / static_cast<float>(p.height);
    Picture q;
    q.width = std::max(1, static_cast<int>(std::lround(p.width * s)));
    q.height = height;
    q.rgba.resize(static_cast<size_t>(q.width) * q.height * 4);
    for (int y = 0; y < q.height; ++y)
      for (int x = 0; x < q.width; ++x) {
        uint8_t px[4];
        Sample(p, (x + 0.5f) / s, (y + 0.5f) / s, px);
        std::copy(px, px + 4, &q.rgba[(static_cast<size_t>(y) * q.width + x) * 4]);
      }
    out.width += q.width;
    scaled.push_back(std::move(q));
  }
  out.height = height;
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  int x0 = 0;
  for (const Picture& q : scaled) {
    for (int y = 0; y < height; ++y)
      std::copy_n(&q.rgba[static_cast<size_t>(y) * q.width * 4], static_cast<size_t>(q.width) * 4,
                  &out.rgba[(static_cast<size_t>(y) * out.width + x0) * 4]);
    x0 += q.width;
  }
  return out;
}

std::vector<uint8_t> ClipFrame(const Picture& picture8, int width, int height, int frame) {
  const Picture& p = picture8;
  const float t = static_cast<float>(frame);
  const float zoom = 1.0f + 0.04f * std::sin(t * 0.21f) + 0.02f;
  const float angle = 0.035f * std::sin(t * 0.13f);
  const float dx = 0.02f * width * std::sin(t * 0.17f), dy = 0.015f * height * std::cos(t * 0.11f);
  const float fit = std::min(static_cast<float>(width) / p.width, static_cast<float>(height) / p.height) * zoom;
  const float c = std::cos(angle), s = std::sin(angle);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  ParallelRows(height, [&](int y) {
    for (int x = 0; x < width; ++x) {
      // Frame point relative to the moved centre, turned back and scaled into the picture.
      const float u = x + 0.5f - width * 0.5f - dx, v = y + 0.5f - height * 0.5f - dy;
      const float px = (c * u + s * v) / fit + p.width * 0.5f, py = (-s * u + c * v) / fit + p.height * 0.5f;
      Sample(p, px, py, &out[(static_cast<size_t>(y) * width + x) * 4]);
    }
  });
  return out;
}

void PictureToFrame(const Placement& at, int pictureWidth, int pictureHeight, int width, int height, float px, float py,
                    float& fx, float& fy) {
  const float c = std::cos(at.angle), s = std::sin(at.angle);
  const float u = (px - pictureWidth * 0.5f) * at.scale, v = (py - pictureHeight * 0.5f) * at.scale;
  fx = c * u - s * v + width * 0.5f + at.dx;
  fy = s * u + c * v + height * 0.5f + at.dy;
}

void FrameToPicture(const Placement& at, int pictureWidth, int pictureHeight, int width, int height, float fx, float fy,
                    float& px, float& py) {
  const float c = std::cos(at.angle), s = std::sin(at.angle);
  const float u = fx - width * 0.5f - at.dx, v = fy - height * 0.5f - at.dy;
  px = (c * u + s * v) / at.scale + pictureWidth * 0.5f;
  py = (-s * u + c * v) / at.scale + pictureHeight * 0.5f;
}

std::vector<uint8_t> PlacedFrame(const Picture& picture, int width, int height, const Placement& at, float noise,
                                 uint32_t seed) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  ParallelRows(height, [&](int y) {
    // One generator per row, seeded from the frame's seed and the row, so rows may run in any order.
    uint64_t state =
        (static_cast<uint64_t>(seed) << 32 ^ static_cast<uint64_t>(y)) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    auto uniform = [&state] {
      state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
      return (static_cast<float>((state * 0x2545F4914F6CDD1Dull) >> 40) + 0.5f) / 16777216.0f;
    };
    for (int x = 0; x < width; ++x) {
      float px, py;
      FrameToPicture(at, picture.width, picture.height, width, height, x + 0.5f, y + 0.5f, px, py);
      uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
      Sample(picture, px, py, p);
      if (noise <= 0) continue;
      for (int c = 0; c < 3; ++c) {
        const float g = std::sqrt(-2.0f * std::log(uniform())) * std::cos(6.2831853f * uniform());
        p[c] = static_cast<uint8_t>(std::clamp(p[c] + noise * g + 0.5f, 0.0f, 255.0f));
      }
    }
  });
  return out;
}

}  // namespace brivana::cli
