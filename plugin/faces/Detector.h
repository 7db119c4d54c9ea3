// The face detector: candidate faces (score, box, five key points) from several passes of the YuNet model over an
// 8-bit image, one for the whole image and one per 640 x 640 tile at twice that resolution.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/faces/Ort.h"

namespace brivana {

// One detector pass: the source position of the blob's top-left corner and blob pixels per source pixel.
struct Tile {
  float x0 = 0, y0 = 0, scale = 1;
};

struct Detection {
  float score = 0;
  float x = 0, y = 0, w = 0, h = 0;  // box, source pixels
  Pt kps[5];                         // two eyes, nose tip, two mouth corners, in the model's order
};

inline constexpr int kBlobSide = 640;
inline constexpr int kBlobSize = 3 * kBlobSide * kBlobSide;

// The whole-image pass first, then the tiles of the image scaled to a long side of 1280, row by row.
std::vector<Tile> DetectorTiles(int width, int height);

// Channels 0, 1 and 2 at continuous position (x, y), 0..255; neighbours outside the image count as black (the
// weights are not renormalised, so samples fade to black across the outermost half pixel).
inline std::array<float, 3> SampleBilinear(const Img& img, float x, float y) {
  const float xs = x - 0.5f, ys = y - 0.5f;
  std::array<float, 3> out{0.0f, 0.0f, 0.0f};
  // Far outside the image every neighbour is black; this also keeps huge or NaN positions away from int casts.
  if (!(xs >= -1.0f && xs < img.width && ys >= -1.0f && ys < img.height)) return out;
  // floor() by truncation: the positions are now within int range, and this is a hot loop.
  const int ti = static_cast<int>(xs), tj = static_cast<int>(ys);
  const int i = ti - (xs < static_cast<float>(ti)), j = tj - (ys < static_cast<float>(tj));
  const float fx = xs - static_cast<float>(i), fy = ys - static_cast<float>(j);
  const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  if (i >= 0 && j >= 0 && i + 1 < img.width && j + 1 < img.height) {
    const uint8_t* p[4];
    p[0] = img.data + static_cast<ptrdiff_t>(j) * img.stride + i * 4;
    p[1] = p[0] + 4;
    p[2] = p[0] + img.stride;
    p[3] = p[2] + 4;
    for (int k = 0; k < 4; ++k) {
      out[0] += w[k] * p[k][0];
      out[1] += w[k] * p[k][1];
      out[2] += w[k] * p[k][2];
    }
    return out;
  }
  for (int k = 0; k < 4; ++k) {
    const int px = i + (k & 1), py = j + (k >> 1);
    if (px < 0 || px >= img.width || py < 0 || py >= img.height) continue;
    const uint8_t* p = img.data + static_cast<ptrdiff_t>(py) * img.stride + px * 4;
    out[0] += w[k] * p[0];
    out[1] += w[k] * p[1];
    out[2] += w[k] * p[2];
  }
  return out;
}

// Fills the planar B, G, R blob (3 x 640 x 640) of one tile; blob pixels beyond the image are 0. The second form
// writes every one of the kBlobSize values at `planes`.
void DetBlob(const Img& img, float x0, float y0, float scale, std::vector<float>& blob);
void DetBlob(const Img& img, float x0, float y0, float scale, float* planes);

// Appends the cells of one stride (8, 16 or 32) of one tile whose score exceeds threshold.
void DecodeStride(int stride, const float* cls, const float* obj, const float* bbox, const float* kps, const Tile& tile,
                  float threshold, std::vector<Detection>& out);

// Sorts by score, highest first, and drops every candidate overlapping an already kept one by 0.3 or more.
std::vector<Detection> Suppress(std::vector<Detection> candidates);

// All passes, decoded and suppressed, highest score first. A pass whose inference fails contributes nothing.
std::vector<Detection> DetectAll(Ort* ort, const Img& img, float threshold);
// DetectAll in its steps, for callers that run the passes among other work: one pass, appending its candidates to
// out, and the candidates of every pass (in DetectorTiles' order) suppressed.
void DetectInTile(Ort* ort, const Img& img, const Tile& tile, float threshold, std::vector<Detection>& out);
std::vector<Detection> SuppressTiles(const std::vector<std::vector<Detection>>& found);

}  // namespace brivana
