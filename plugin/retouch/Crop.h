// The float working image of one face: a region of the frame in BT.709 Y Cb Cr, and the conversions in and out.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/faces/Face.h"

namespace brivana {

// One face region of a frame. Crop pixel (x, y) is frame pixel (x0 + x, y0 + y) of the box it was cut from.
// Y is about 0..1, Cb and Cr about -0.5..0.5; nothing clamps them while the retouch works.
struct Crop {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> Y;
  std::vector<float> Cb;
  std::vector<float> Cr;
};

// BT.709. Y is computed first and reused for both differences, so a grey pixel gives exactly Cb = Cr = 0.
inline void RgbToYCbCr(float r, float g, float b, float& y, float& cb, float& cr) {
  y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  cb = (b - y) / 1.8556f;
  cr = (r - y) / 1.5748f;
}

// The inverse: red and blue come straight from their differences, green from the luma equation.
inline void YCbCrToRgb(float y, float cb, float cr, float& r, float& g, float& b) {
  r = y + 1.5748f * cr;
  b = y + 1.8556f * cb;
  g = (y - 0.2126f * r - 0.0722f * b) / 0.7152f;
}

// The integer pixel rectangle a crop covers: [x0, x1) x [y0, y1) of the frame.
struct CropRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Cuts a float box (x0, y0, x1, y1, as FaceRegionBox gives it) down to whole frame pixels: truncated towards zero
// and clamped to the frame. The rectangle may come out empty or inverted when the box lies outside the frame.
CropRect CropRectOf(const float box[4], int frameWidth, int frameHeight);

// Whether a face with this rectangle is worth retouching: more than 15 pixels each way.
bool CropWorthRetouching(const CropRect& rect);

// A copy of the face with its ten feature point sets moved into the coordinates of a crop whose top left frame
// pixel is (x0, y0). mesh and box stay in face-finding coordinates.
Face FaceInCrop(const Face& face, int x0, int y0);

}  // namespace brivana
