// Resizing of float planes between the full crop and a reduced working size. The planes shrink makes come from the
// spare planes (PlanePool.h), where callers may give them back.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "plugin/retouch/PlanePool.h"
#include "plugin/retouch/PlaneView.h"

namespace brivana {

// Bilinear taps of every output index along one axis of an enlargement from sn to n samples, pixel-centre
// aligned: the two source neighbours and the weight of the second. The arithmetic of enlarge and its kin.
struct Taps {
  std::vector<int> i0, i1;
  std::vector<float> t;
};
Taps EnlargeTaps(int sn, int n);

// Columns [x0, x1) of one source row interpolated horizontally with the taps tx: out[x] = src[i0] + (src[i1] -
// src[i0]) * t, the first step of every bilinear enlargement here.
void lerpRow(const float* src, const Taps& tx, float* out, int x0, int x1);

// Columns [x0, w) of one output row of a mask-normalised enlargement from horizontally interpolated source rows:
// with m = am + (bm - am) * t, out[j] = (a[j] + (b[j] - a[j]) * t) * (1 / max(1e-4, m)) for the count planes.
void normalisedLerpRow(const float* am, const float* bm, const float* const* a, const float* const* b, float t,
                       int count, int x0, int w, float* const* out);

// Output rows of a bilinear enlargement that one worker walks as a band. The source rows at a band's edges are
// interpolated by both bands beside them; at a reduction of 4 a band of 32 rows makes 10 source rows for the 8 it
// needs (16 rows made 6 for 4), and a face crop still gives the pool dozens of bands.
constexpr int kEnlargeBand = 32;

// Walks output rows [yBegin, yEnd) of a bilinear enlargement. Neighbouring output rows mostly read the same two
// source rows, so the two horizontally interpolated source rows made last are kept in buffer slots 0 and 1:
// make(sy, slot) interpolates source row sy into a slot, copy(from, to) copies one slot into the other, and
// emit(y, slotA, slotB, t) writes output row y as A + (B - A) * t.
template <class Make, class Copy, class Emit>
void EnlargeBand(int yBegin, int yEnd, const Taps& ty, Make make, Copy copy, Emit emit) {
  int slotA = 0, slotB = 1, rowA = -1, rowB = -1;
  for (int y = yBegin; y < yEnd; ++y) {
    const int y0 = ty.i0[y], y1 = ty.i1[y];
    if (y0 != rowA) {
      if (y0 == rowB) {
        std::swap(slotA, slotB);
        std::swap(rowA, rowB);
      } else {
        make(y0, slotA);
        rowA = y0;
      }
    }
    if (y1 != rowB) {
      if (y1 == rowA) {
        copy(slotA, slotB);
      } else {
        make(y1, slotB);
      }
      rowB = y1;
    }
    emit(y, slotA, slotB, ty.t[y]);
  }
}

// The first column of a row of w values holding a value other than zero (NaN counts as one), or w; and one past the
// last such column, or 0.
int firstNonZero(const float* row, int w);
int endOfNonZero(const float* row, int w);

// Area-average down-scale of a plane to dw x dh. Every output pixel averages at least one source pixel, so growing
// a side repeats pixels.
std::vector<float> shrink(ConstPlaneView src, int dw, int dh);

// Bilinear, pixel-centre aligned resize of a plane to w x h. Shrinking with it samples, it does not average.
std::vector<float> enlarge(ConstPlaneView src, int w, int h);

// As enlarge, into dst (resized to w * h), reusing its storage: a fresh full-size plane costs more in page faults
// than the interpolation itself.
// src may lie in dst.
void enlargeInto(ConstPlaneView src, int w, int h, std::vector<float>& dst);
// As enlarge, to dst's size, into dst's storage; src must not overlap dst.
void enlargeInto(ConstPlaneView src, PlaneView dst);

// The final step of a mask-normalised blur done at a reduced size, in one pass: dsts[j] = enlarge(planes[j]) *
// (1 / max(1e-4, enlarge(mask))), all sw x sh to w x h, with the arithmetic of enlargeInto followed by that
// division, so the bits are those of the two steps apart. The enlarged mask is never stored. Every plane holds
// sw * sh values, every destination w * h.
void enlargeNormalisedInto(const float* mask, const float* const* planes, float* const* dsts, int count, int sw, int sh,
                           int w, int h);

}  // namespace brivana
