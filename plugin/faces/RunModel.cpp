// Every model inference of face finding, and the GPU slot pool that spreads concurrent inferences.
#include <chrono>

#include "plugin/faces/Ort.h"
#include "plugin/platform/Platform.h"

namespace brivana {
namespace {

// The GPU face finder has proven itself after this many successful runs; the crash sentinel then goes.
constexpr int32_t kRunsToTrustGpu = 300;

// Takes an idle slot if there is one, starting at the round-robin position; otherwise waits for that slot.
OrtSlot& LockSlot(Ort& ort) {
  const int n = static_cast<int>(ort.slots.size());
  int start = ort.nextSlot.fetch_add(1, std::memory_order_relaxed);
  if (start >= n || start < 0) start = static_cast<int>(static_cast<uint32_t>(start) % static_cast<uint32_t>(n));
  for (int k = 0; k < n; ++k) {
    OrtSlot& slot = *ort.slots[(start + k) % n];
    if (slot.lock.try_lock()) return slot;
  }
  OrtSlot& slot = *ort.slots[start];
  slot.lock.lock();
  return slot;
}

void CountGpuRun(Ort& ort) {
  if (ort.gpuRuns.fetch_add(1, std::memory_order_relaxed) != kRunsToTrustGpu - 1) return;
  std::lock_guard<std::mutex> hold(ort.sentinelLock);
  if (!ort.sentinelPath.empty()) platform::DeleteFileAt(ort.sentinelPath);
  ort.sentinelPath.clear();
}

}  // namespace

void RecordError(Ort& ort, OrtStatus* status) {
  if (!status) return;
  const char* message = ort.api->GetErrorMessage(status);
  {
    std::lock_guard<std::mutex> hold(ort.errorLock);
    ort.lastError = message ? message : "";
  }
  ort.api->ReleaseStatus(status);
}

std::string LastError(Ort& ort) {
  std::lock_guard<std::mutex> hold(ort.errorLock);
  return ort.lastError;
}

float* OutputData(Ort& ort, OrtValue* value, size_t count) {
  if (!value) return nullptr;
  OrtTensorTypeAndShapeInfo* info = nullptr;
  OrtStatus* status = ort.api->GetTensorTypeAndShape(value, &info);
  size_t elements = 0;
  if (!status) {
    status = ort.api->GetTensorShapeElementCount(info, &elements);
    ort.api->ReleaseTensorTypeAndShapeInfo(info);
  }
  float* data = nullptr;
  if (!status) status = ort.api->GetTensorMutableData(value, reinterpret_cast<void**>(&data));
  if (status) {
    RecordError(ort, status);
    return nullptr;
  }
  if (elements < count || !data) {
    std::lock_guard<std::mutex> hold(ort.errorLock);
    ort.lastError = "a model output holds " + std::to_string(elements) + " values where " + std::to_string(count) +
                    " were expected";
    return nullptr;
  }
  return data;
}

void ReleaseValues(Ort& ort, std::vector<OrtValue*>& values) {
  for (OrtValue* v : values)
    if (v) ort.api->ReleaseValue(v);
  values.clear();
}

bool RunModel(Ort* ort, OrtSession* session, const char* inputName, const float* input, const int64_t shape[4],
              const char* const* outputNames, size_t outputCount, std::vector<OrtValue*>& outputs) {
  const OrtApi* api = ort->api;
  const size_t bytes = static_cast<size_t>(shape[0] * shape[1] * shape[2] * shape[3]) * sizeof(float);
  OrtValue* tensor = nullptr;
  // The runtime only reads an input tensor; its signature just does not say so.
  OrtStatus* status = api->CreateTensorWithDataAsOrtValue(ort->memInfo, const_cast<float*>(input), bytes, shape, 4,
                                                          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor);
  if (status) {
    RecordError(*ort, status);
    return false;
  }
  outputs.assign(outputCount, nullptr);
  const bool detector = session == ort->detector;

  const auto begin = std::chrono::steady_clock::now();
  const int64_t cpuBegin = platform::ThreadCpuNanoseconds();
  if (!ort->gpu || ort->slots.empty()) {
    status = api->Run(session, nullptr, &inputName, &tensor, 1, outputNames, outputCount, outputs.data());
  } else {
    OrtSlot& slot = LockSlot(*ort);
    status = api->Run(detector ? slot.detector : slot.landmarks, nullptr, &inputName, &tensor, 1, outputNames,
                      outputCount, outputs.data());
    slot.lock.unlock();
    if (!status) CountGpuRun(*ort);
  }
  const auto spent = std::chrono::steady_clock::now() - begin;
  ort->counters.runCpuNanoseconds.fetch_add(platform::ThreadCpuNanoseconds() - cpuBegin, std::memory_order_relaxed);
  ort->counters.runNanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                                         std::memory_order_relaxed);
  (detector ? ort->counters.detectorRuns : ort->counters.landmarkRuns).fetch_add(1, std::memory_order_relaxed);

  api->ReleaseValue(tensor);
  if (status) {
    RecordError(*ort, status);
    return false;
  }
  return true;
}

}  // namespace brivana
