#include "plugin/faces/PReluKernel.h"

#include <algorithm>
#include <new>
#include <vector>

#include "plugin/services/Sse2.h"

namespace brivana {
namespace {

// The oldest API whose custom operators infer their output shapes. Without that the runtime knows no shape after a
// PRelu, lays the graph out differently around it and the landmarks come out different.
constexpr uint32_t kKernelApi = 17;

// n values of x with one slope.
void PReluSpan(const float* x, int64_t n, float k, float* y) {
  int64_t i = 0;
#if BRIVANA_SSE2
  const __m128 slope = _mm_set1_ps(k), zero = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    const __m128 keep = _mm_cmpge_ps(v, zero);  // false for NaN, true for -0, as the scalar comparison
    _mm_storeu_ps(y + i, _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, _mm_mul_ps(v, slope))));
  }
#endif
  for (; i < n; ++i) y[i] = x[i] >= 0 ? x[i] : x[i] * k;
}

struct Kernel {
  const OrtApi* api;
};

OrtStatus* Invalid(const OrtApi* api, const char* message) { return api->CreateStatus(ORT_INVALID_ARGUMENT, message); }

// The dimensions of a tensor value.
OrtStatus* DimensionsOf(const OrtApi* api, const OrtValue* value, std::vector<int64_t>& dims) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (OrtStatus* status = api->GetTensorTypeAndShape(value, &info)) return status;
  size_t n = 0;
  OrtStatus* status = api->GetDimensionsCount(info, &n);
  if (!status) {
    dims.resize(n);
    status = api->GetDimensions(info, dims.data(), n);
  }
  api->ReleaseTensorTypeAndShapeInfo(info);
  return status;
}

OrtStatusPtr ORT_API_CALL Compute(void* kernel, OrtKernelContext* context) {
  const OrtApi* api = static_cast<Kernel*>(kernel)->api;
  const OrtValue* x = nullptr;
  const OrtValue* slope = nullptr;
  if (OrtStatus* status = api->KernelContext_GetInput(context, 0, &x)) return status;
  if (OrtStatus* status = api->KernelContext_GetInput(context, 1, &slope)) return status;
  if (!x || !slope) return Invalid(api, "PRelu needs two inputs");
  std::vector<int64_t> xDims, slopeDims;
  if (OrtStatus* status = DimensionsOf(api, x, xDims)) return status;
  if (OrtStatus* status = DimensionsOf(api, slope, slopeDims)) return status;
  OrtValue* y = nullptr;
  if (OrtStatus* status = api->KernelContext_GetOutput(context, 0, xDims.data(), xDims.size(), &y)) return status;
  const void* xData = nullptr;
  const void* slopeData = nullptr;
  void* yData = nullptr;
  if (OrtStatus* status = api->GetTensorData(x, &xData)) return status;
  if (OrtStatus* status = api->GetTensorData(slope, &slopeData)) return status;
  if (OrtStatus* status = api->GetTensorMutableData(y, &yData)) return status;
  if (!PRelu(static_cast<const float*>(xData), xDims.data(), xDims.size(), static_cast<const float*>(slopeData),
             slopeDims.data(), slopeDims.size(), static_cast<float*>(yData)))
    return Invalid(api, "PRelu's slope does not broadcast to its input");
  return nullptr;
}

// The output has the input's type and shape. The input's shape stays the context's to release.
OrtStatusPtr ORT_API_CALL InferShape(const OrtCustomOp* op, OrtShapeInferContext* context) {
  const OrtApi* api = reinterpret_cast<const PReluOp*>(op)->api;
  OrtTensorTypeAndShapeInfo* in = nullptr;
  if (OrtStatus* status = api->ShapeInferContext_GetInputTypeShape(context, 0, &in)) return status;
  size_t n = 0;
  if (OrtStatus* status = api->GetDimensionsCount(in, &n)) return status;
  std::vector<int64_t> dims(n);
  std::vector<const char*> names(n, nullptr);
  if (OrtStatus* status = api->GetDimensions(in, dims.data(), n)) return status;
  if (OrtStatus* status = api->GetSymbolicDimensions(in, names.data(), n)) return status;
  OrtTensorTypeAndShapeInfo* out = nullptr;
  if (OrtStatus* status = api->CreateTensorTypeAndShapeInfo(&out)) return status;
  OrtStatus* status = api->SetTensorElementType(out, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!status) status = api->SetDimensions(out, dims.data(), n);
  if (!status) status = api->SetSymbolicDimensions(out, names.data(), n);
  if (!status) status = api->ShapeInferContext_SetOutputTypeShape(context, 0, out);
  api->ReleaseTensorTypeAndShapeInfo(out);
  return status;
}

}  // namespace

bool PRelu(const float* x, const int64_t* xShape, size_t xDims, const float* slope, const int64_t* slopeShape,
           size_t slopeDims, float* y) {
  if (slopeDims > xDims) return false;
  const size_t lead = xDims - slopeDims;  // x's dimensions before the slope's first
  int64_t total = 1;
  for (size_t d = 0; d < xDims; ++d) {
    if (xShape[d] < 0) return false;
    total *= xShape[d];
  }
  size_t first = xDims, last = xDims;  // x's dimensions [first, last) hold every slope dimension other than 1
  for (size_t d = 0; d < slopeDims; ++d) {
    if (slopeShape[d] != 1 && slopeShape[d] != xShape[lead + d]) return false;
    if (slopeShape[d] != 1) {
      first = std::min(first, lead + d);
      last = lead + d + 1;
    }
  }
  if (total == 0) return true;
  if (first == xDims) {  // one slope for all
    PReluSpan(x, total, slope[0], y);
    return true;
  }
  bool block = true;  // the slope runs along consecutive dimensions of x, as a channel slope does
  for (size_t d = first; d < last; ++d) block = block && slopeShape[d - lead] == xShape[d];
  int64_t inner = 1, count = 1;
  for (size_t d = last; d < xDims; ++d) inner *= xShape[d];
  for (size_t d = first; d < last; ++d) count *= xShape[d];
  if (block) {
    for (int64_t run = 0; run < total / inner; ++run)
      PReluSpan(x + run * inner, inner, slope[run % count], y + run * inner);
    return true;
  }
  // Any other broadcast, value by value: the slope index of each x index, dimension by dimension.
  std::vector<int64_t> at(xDims, 0), stride(xDims, 0);
  for (size_t d = xDims, s = 1; d-- > lead;) {
    stride[d] = slopeShape[d - lead] == 1 ? 0 : static_cast<int64_t>(s);
    s *= static_cast<size_t>(slopeShape[d - lead]);
  }
  int64_t k = 0;
  for (int64_t i = 0; i < total; ++i) {
    y[i] = x[i] >= 0 ? x[i] : x[i] * slope[k];
    for (size_t d = xDims; d-- > 0;) {
      k += stride[d];
      if (++at[d] < xShape[d]) break;
      k -= stride[d] * at[d];
      at[d] = 0;
    }
  }
  return true;
}

bool AddPReluKernel(Ort& ort, OrtSessionOptions* options) {
  const OrtApi* api = ort.api;
  if (ort.apiVersion < kKernelApi || !api->CreateCustomOpDomain || !api->CustomOpDomain_Add ||
      !api->AddCustomOpDomain || !api->ShapeInferContext_GetInputTypeShape)
    return false;
  if (!ort.kernels) {
    auto* prelu = new (std::nothrow) PReluOp{};
    if (!prelu) return false;
    prelu->api = api;
    OrtCustomOp& op = prelu->op;
    op.version = std::min<uint32_t>(ort.apiVersion, ORT_API_VERSION);
    op.CreateKernelV2 = [](const OrtCustomOp*, const OrtApi* api, const OrtKernelInfo*, void** kernel) -> OrtStatusPtr {
      *kernel = new (std::nothrow) Kernel{api};
      return *kernel ? nullptr : api->CreateStatus(ORT_FAIL, "out of memory");
    };
    op.KernelComputeV2 = Compute;
    op.KernelDestroy = [](void* kernel) { delete static_cast<Kernel*>(kernel); };
    op.GetName = [](const OrtCustomOp*) { return "PRelu"; };
    op.GetExecutionProviderType = [](const OrtCustomOp*) { return "CPUExecutionProvider"; };
    op.GetInputType = [](const OrtCustomOp*, size_t) { return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT; };
    op.GetInputTypeCount = [](const OrtCustomOp*) -> size_t { return 2; };
    op.GetOutputType = [](const OrtCustomOp*, size_t) { return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT; };
    op.GetOutputTypeCount = [](const OrtCustomOp*) -> size_t { return 1; };
    op.GetInputCharacteristic = [](const OrtCustomOp*, size_t) { return INPUT_OUTPUT_REQUIRED; };
    op.GetOutputCharacteristic = [](const OrtCustomOp*, size_t) { return INPUT_OUTPUT_REQUIRED; };
    op.GetInputMemoryType = [](const OrtCustomOp*, size_t) { return OrtMemTypeDefault; };
    op.GetVariadicInputMinArity = [](const OrtCustomOp*) { return 1; };
    op.GetVariadicInputHomogeneity = [](const OrtCustomOp*) { return 1; };
    op.GetVariadicOutputMinArity = [](const OrtCustomOp*) { return 1; };
    op.GetVariadicOutputHomogeneity = [](const OrtCustomOp*) { return 1; };
    op.InferOutputShapeFn = InferShape;
    op.GetStartVersion = [](const OrtCustomOp*) { return 1; };
    op.GetEndVersion = [](const OrtCustomOp*) { return 1 << 30; };
    OrtCustomOpDomain* domain = nullptr;
    // The ONNX domain's own name, so that the model's PRelu nodes find this kernel before the runtime's.
    OrtStatus* status = api->CreateCustomOpDomain("", &domain);
    if (!status) status = api->CustomOpDomain_Add(domain, &op);
    if (status) {
      RecordError(ort, status);
      if (domain) api->ReleaseCustomOpDomain(domain);
      delete prelu;
      return false;
    }
    ort.kernels = domain;
    ort.prelu = prelu;
  }
  if (OrtStatus* status = api->AddCustomOpDomain(options, ort.kernels)) {
    RecordError(ort, status);
    return false;
  }
  return true;
}

void ReleasePReluKernel(Ort& ort) {
  if (ort.kernels) ort.api->ReleaseCustomOpDomain(ort.kernels);
  delete ort.prelu;
  ort.kernels = nullptr;
  ort.prelu = nullptr;
}

}  // namespace brivana
