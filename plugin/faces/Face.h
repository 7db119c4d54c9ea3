// The face record every later stage reads, and the small geometric values it is made of.
#pragma once

#include <cstdint>
#include <vector>

namespace brivana {

struct Pt {
  float x = 0, y = 0;
};

// Maps (x, y) to (a x + b y + tx, c x + d y + ty).
struct Affine {
  float a = 1, b = 0, tx = 0, c = 0, d = 1, ty = 0;
};

// A square aligned with the eye line: centre, side and the eye line's direction in radians.
struct FaceBox {
  float cx = 0, cy = 0, size = 0, angle = 0;
};

struct Face {
  std::vector<Pt> jaw;        // 23
  std::vector<Pt> leftEye;    // 16, the eye whose outer corner is further left in the image
  std::vector<Pt> rightEye;   // 16
  std::vector<Pt> leftBrow;   // 10
  std::vector<Pt> rightBrow;  // 10
  std::vector<Pt> outerLips;  // 20
  std::vector<Pt> innerLips;  // 20
  std::vector<Pt> nose;       // 14
  std::vector<Pt> leftIris;   // 1
  std::vector<Pt> rightIris;  // 1
  std::vector<Pt> mesh;       // 478, face-finding image pixels; read by face finding only
  FaceBox box;                // face-finding image pixels
};

// Image pixels [x0, x1) x [y0, y1); empty when x0 >= x1 or y0 >= y1.
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Read-only view of an 8-bit RGBA image, byte 0 red. Owns nothing.
struct Img {
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0, stride = 0;
};

}  // namespace brivana
