// Our CPU kernel for the landmark model's PRelu nodes, registered in place of ONNX Runtime's own. The runtime works
// each PRelu out one value at a time, and the model's 69 of them took more than half of every landmark run; this
// kernel gives the same values (the same comparison and the one product per value) four at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/faces/Ort.h"

namespace brivana {

// y = x >= 0 ? x : x * slope, the runtime's own arithmetic: x itself where x is 0 or -0, NaN stays NaN. The slope
// broadcasts to x from the right (ONNX's unidirectional broadcast): each slope dimension is 1 or x's dimension, and
// slope has no more dimensions than x. False, and y untouched, when the shapes do not broadcast so.
bool PRelu(const float* x, const int64_t* xShape, size_t xDims, const float* slope, const int64_t* slopeShape,
           size_t slopeDims, float* y);

// Adds the kernel to session options for the CPU. False, options unchanged, when the runtime's API lacks what the
// kernel needs (custom operators with shape inference, API version 17).
// The kernel is made once per runtime and lives in ort.prelu and ort.kernels while any session may use it.
bool AddPReluKernel(Ort& ort, OrtSessionOptions* options);
// Gives back what AddPReluKernel made, once no session that used it is left.
void ReleasePReluKernel(Ort& ort);

// The runtime's description of the kernel, with the API that its shape inference calls (the runtime hands that
// callback only the description).
struct PReluOp {
  OrtCustomOp op;  // first, so that the runtime's pointer to it is one to the whole
  const OrtApi* api;
};

}  // namespace brivana
