// A plane seen as one value: its storage, width, height and row stride, instead of a vector and two sizes handed
// around apart. A view may be a whole plane or a rectangle of one (Sub), as an image buffer with a region of interest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace brivana {

// A width x height float plane in storage someone else owns, row-major, row y starting stride values after row
// y - 1 (stride >= width; stride = width for a whole plane).
struct PlaneView {
  float* data = nullptr;
  int width = 0, height = 0;
  int stride = 0;

  float* Row(int y) const { return data + static_cast<size_t>(y) * static_cast<size_t>(stride); }
  // The w x h rectangle whose top left pixel is (x0, y0); it must lie inside this view.
  PlaneView Sub(int x0, int y0, int w, int h) const { return {Row(y0) + x0, w, h, stride}; }
};

// The same for planes that are only read. A PlaneView converts to it.
struct ConstPlaneView {
  const float* data = nullptr;
  int width = 0, height = 0;
  int stride = 0;

  ConstPlaneView() = default;
  ConstPlaneView(const float* d, int w, int h, int s) : data(d), width(w), height(h), stride(s) {}
  ConstPlaneView(const PlaneView& v) : data(v.data), width(v.width), height(v.height), stride(v.stride) {}

  const float* Row(int y) const { return data + static_cast<size_t>(y) * static_cast<size_t>(stride); }
  ConstPlaneView Sub(int x0, int y0, int w, int h) const { return {Row(y0) + x0, w, h, stride}; }
  bool Contiguous() const { return stride == width; }
};

// p seen as a whole w x h plane; p holds w * h values.
inline PlaneView ViewOf(std::vector<float>& p, int w, int h) { return {p.data(), w, h, w}; }
inline ConstPlaneView ViewOf(const std::vector<float>& p, int w, int h) { return {p.data(), w, h, w}; }

// Whether v's first value lies in p's storage: a primitive about to resize and overwrite p reads v from a copy.
inline bool LiesIn(ConstPlaneView v, const std::vector<float>& p) {
  const std::less<const float*> before;  // a total order, also for pointers into different planes
  return v.width > 0 && v.height > 0 && !before(v.data, p.data()) && before(v.data, p.data() + p.size());
}

// v's values in a plane of their own, stride = width.
inline std::vector<float> CopyOf(ConstPlaneView v) {
  std::vector<float> out(static_cast<size_t>(v.width) * static_cast<size_t>(v.height));
  for (int y = 0; y < v.height; ++y)
    std::copy(v.Row(y), v.Row(y) + v.width, out.data() + static_cast<size_t>(y) * v.width);
  return out;
}

}  // namespace brivana
