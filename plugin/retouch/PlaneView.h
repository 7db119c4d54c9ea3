// A plane seen as one value: its storage, width and height, instead of a vector and two sizes handed around apart.
#pragma once

#include <cstddef>
#include <vector>

namespace brivana {

// A width x height float plane in storage someone else owns, row-major, row stride = width.
struct PlaneView {
  float* data = nullptr;
  int width = 0, height = 0;

  float* Row(int y) const { return data + static_cast<size_t>(y) * static_cast<size_t>(width); }
};

// p seen as a w x h plane; p holds w * h values.
inline PlaneView ViewOf(std::vector<float>& p, int w, int h) { return {p.data(), w, h}; }

}  // namespace brivana
