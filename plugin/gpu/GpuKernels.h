// The nine compute kernels: their HLSL text and their names, which are also their entry points.
#pragma once

namespace brivana {

enum GpuKernel : int {
  kMul = 0,
  kShrink,
  kEnlarge,
  kBlurH,
  kBlurV,
  kDivide,
  kEnlargeAdd,  // the face kernels from here on: compiled from both texts, and allowed to be missing
  kTexture,
  kWarp,
  kKernelCount
};

constexpr int kFirstFaceKernel = kEnlargeAdd;

// Constant buffer layout, the buffers A, B, O and kernels Mul to Divide.
extern const char kKernelTextOne[];
// EnlargeAdd, Texture and Warp; compiled after kKernelTextOne, whose declarations and helper they use.
extern const char kKernelTextTwo[];

extern const char* const kKernelNames[kKernelCount];

}  // namespace brivana
