// The face detector: candidate faces (score, box, five key points) from several passes of the YuNet model over an
// 8-bit image, one for the whole image and one per 640 x 640 tile at twice that resolution.
#pragma once

#include <array>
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

// Channels 0, 1 and 2 at continuous position (x, y), 0..255; neighbours outside the image count as black.
std::array<float, 3> SampleBilinear(const Img& img, float x, float y);

// Fills the planar B, G, R blob (3 x 640 x 640) of one tile; blob pixels beyond the image stay 0.
void DetBlob(const Img& img, float x0, float y0, float scale, std::vector<float>& blob);

// Appends the cells of one stride (8, 16 or 32) of one tile whose score exceeds threshold.
void DecodeStride(int stride, const float* cls, const float* obj, const float* bbox, const float* kps,
                  const Tile& tile, float threshold, std::vector<Detection>& out);

// Sorts by score, highest first, and drops every candidate overlapping an already kept one by 0.3 or more.
std::vector<Detection> Suppress(std::vector<Detection> candidates);

// All passes, decoded and suppressed, highest score first. A pass whose inference fails contributes nothing.
std::vector<Detection> DetectAll(Ort* ort, const Img& img, float threshold);

}  // namespace brivana
