#include "plugin/gpu/GpuKernels.h"

namespace brivana {

// The kernels are compiled on the user's machine from this text. Every kernel runs one thread per output pixel in
// 16 x 16 groups and leaves at once outside the image. Coordinates that are truncated to pixel indices are marked
// precise, so that no compiler fuses their multiply and add: the truncation must pick the same pixels as the CPU.
const char kKernelTextOne[] = R"HLSL(
cbuffer Args : register(b0) {
  int w;
  int h;
  int sw;
  int sh;
  float sigma;
  int radius;
  float amount;
  int pad1;
};
StructuredBuffer<float> A : register(t0);
StructuredBuffer<float> B : register(t1);
RWStructuredBuffer<float> O : register(u0);

// Bilinear, pixel-centre aligned sample of the sw x sh plane A at output pixel (x, y) of w x h.
float EnlargeAt(int x, int y) {
  precise float kx = (float)sw / (float)w;
  precise float ky = (float)sh / (float)h;
  precise float fx = clamp(((float)x + 0.5f) * kx - 0.5f, 0.0f, (float)(sw - 1));
  precise float fy = clamp(((float)y + 0.5f) * ky - 0.5f, 0.0f, (float)(sh - 1));
  int x0 = (int)fx;
  int y0 = (int)fy;
  int x1 = min(sw - 1, x0 + 1);
  int y1 = min(sh - 1, y0 + 1);
  precise float tx = fx - (float)x0;
  precise float ty = fy - (float)y0;
  float s00 = A[y0 * sw + x0];
  float s01 = A[y0 * sw + x1];
  float s10 = A[y1 * sw + x0];
  float s11 = A[y1 * sw + x1];
  precise float a = s00 + (s01 - s00) * tx;
  precise float b = s10 + (s11 - s10) * tx;
  precise float v = a + (b - a) * ty;
  return v;
}

[numthreads(16, 16, 1)]
void Mul(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= w || y >= h) return;
  int i = y * w + x;
  O[i] = A[i] * B[i];
}

[numthreads(16, 16, 1)]
void Shrink(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= sw || y >= sh) return;
  // The ratios (float)w / sw and (float)h / sh come from the CPU in the two float fields Shrink has no other use
  // for: a GPU divides as a reciprocal times a multiply, which can land one step below a whole ratio such as 4
  // and move a block edge by a pixel.
  float kx = sigma;
  float ky = amount;
  int y0 = (int)((float)y * ky);
  int y1 = max(y0 + 1, min(h, (int)((float)(y + 1) * ky)));
  int x0 = (int)((float)x * kx);
  int x1 = max(x0 + 1, min(w, (int)((float)(x + 1) * kx)));
  precise float sum = 0.0f;
  for (int yy = y0; yy < y1; ++yy) {
    for (int xx = x0; xx < x1; ++xx) sum += A[yy * w + xx];
  }
  precise float v = sum / (float)((y1 - y0) * (x1 - x0));
  O[y * sw + x] = v;
}

[numthreads(16, 16, 1)]
void Enlarge(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= w || y >= h) return;
  O[y * w + x] = EnlargeAt(x, y);
}

[numthreads(16, 16, 1)]
void BlurH(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= w || y >= h) return;
  float e = -0.5f / (sigma * sigma);
  float acc = 0.0f;
  float sum = 0.0f;
  for (int k = -radius; k <= radius; ++k) {
    float t = exp((float)(k * k) * e);
    acc += t * A[y * w + clamp(x + k, 0, w - 1)];
    sum += t;
  }
  O[y * w + x] = acc / sum;
}

[numthreads(16, 16, 1)]
void BlurV(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= w || y >= h) return;
  float e = -0.5f / (sigma * sigma);
  float acc = 0.0f;
  float sum = 0.0f;
  for (int k = -radius; k <= radius; ++k) {
    float t = exp((float)(k * k) * e);
    acc += t * A[clamp(y + k, 0, h - 1) * w + x];
    sum += t;
  }
  O[y * w + x] = acc / sum;
}

[numthreads(16, 16, 1)]
void Divide(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= w || y >= h) return;
  int i = y * w + x;
  O[i] = O[i] * (1.0f / max(A[i], 1e-4f));
}
)HLSL";

const char kKernelTextTwo[] = R"HLSL(
[numthreads(16, 16, 1)]
void EnlargeAdd(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= w || y >= h) return;
  int i = y * w + x;
  O[i] = O[i] + EnlargeAt(x, y);
}

[numthreads(16, 16, 1)]
void Texture(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= w || y >= h) return;
  int i = y * w + x;
  precise float v = O[i] + amount * (O[i] - A[i]) * B[i];
  O[i] = v;
}

// B holds sw x sh field nodes as (x, y) offset pairs, radius pixels apart; every pixel takes its value from
// itself plus the bilinearly interpolated offset, read bilinearly from A.
[numthreads(16, 16, 1)]
void Warp(uint3 id : SV_DispatchThreadID) {
  int x = (int)id.x;
  int y = (int)id.y;
  if (x >= w || y >= h) return;
  int i = y * w + x;
  precise float fy = (float)y / (float)radius;
  precise float fx = (float)x / (float)radius;
  int gy = (int)fy;
  int gx = (int)fx;
  precise float ty = fy - (float)gy;
  precise float tx = fx - (float)gx;
  int pa = (gy * sw + gx) * 2;
  int pb = pa + 2;
  int pc = ((gy + 1) * sw + gx) * 2;
  int pd = pc + 2;
  precise float dx = (B[pa] + (B[pb] - B[pa]) * tx) * (1.0f - ty) + (B[pc] + (B[pd] - B[pc]) * tx) * ty;
  precise float dy = (B[pa + 1] + (B[pb + 1] - B[pa + 1]) * tx) * (1.0f - ty) +
                     (B[pc + 1] + (B[pd + 1] - B[pc + 1]) * tx) * ty;
  if (abs(dx) < 0.01f && abs(dy) < 0.01f) {
    O[i] = A[i];
    return;
  }
  precise float px = clamp((float)x + dx, 0.0f, (float)w - 1.001f);
  precise float py = clamp((float)y + dy, 0.0f, (float)h - 1.001f);
  int x0 = (int)px;
  int y0 = (int)py;
  precise float sx = px - (float)x0;
  precise float sy = py - (float)y0;
  int r0 = y0 * w + x0;
  int r1 = r0 + w;
  precise float a = A[r0] + (A[r0 + 1] - A[r0]) * sx;
  precise float b = A[r1] + (A[r1 + 1] - A[r1]) * sx;
  precise float v = a + (b - a) * sy;
  O[i] = v;
}
)HLSL";

const char* const kKernelNames[kKernelCount] = {"Mul",    "Shrink",     "Enlarge", "BlurH", "BlurV",
                                                "Divide", "EnlargeAdd", "Texture", "Warp"};

}  // namespace brivana
