// ONNX Runtime, loaded at run time from the module's own folder, with the two face models opened once per process.
// On the GPU (DirectML) a few session pairs serve concurrent callers; on the CPU one pair is shared.
#pragma once

#include <onnxruntime_c_api.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brivana {

// File names of the runtime, DirectML and the two models, looked for in the module's folder. DirectML only exists
// for Windows; the Linux name is what a Linux DirectML build would be called.
#if defined(_WIN32)
inline constexpr const char* kRuntimeFile = "onnxruntime.dll";
inline constexpr const char* kDirectMlFile = "DirectML.dll";
#else
inline constexpr const char* kRuntimeFile = "libonnxruntime.so.1";
inline constexpr const char* kDirectMlFile = "libdirectml.so";
#endif
inline constexpr const char* kDetectorModelFile = "face_detection_yunet_2023mar.onnx";
inline constexpr const char* kLandmarkModelFile = "face_landmarks.onnx";

// One GPU session pair; each runs one inference at a time under its lock.
struct OrtSlot {
  OrtSession* detector = nullptr;
  OrtSession* landmarks = nullptr;
  std::mutex lock;
};

// What every inference adds up, for tests and benchmarks: runs per model and the time spent inside the runtime,
// as elapsed time and as CPU time of the calling threads.
struct OrtCounters {
  std::atomic<int64_t> detectorRuns{0};
  std::atomic<int64_t> landmarkRuns{0};
  std::atomic<int64_t> runNanoseconds{0};
  std::atomic<int64_t> runCpuNanoseconds{0};
};

struct PReluOp;

struct Ort {
  const OrtApi* api = nullptr;
  uint32_t apiVersion = 0;  // the version api was asked for with
  OrtEnv* env = nullptr;
  OrtSession* detector = nullptr;
  OrtSession* landmarks = nullptr;
  OrtMemoryInfo* memInfo = nullptr;
  std::string lastError;  // guarded by errorLock: any inference thread may record a failure
  bool gpu = false;
  std::vector<std::unique_ptr<OrtSlot>> slots;  // empty on the CPU
  std::atomic<int32_t> nextSlot{0};
  std::mutex sentinelLock;
  std::string sentinelPath;  // the crash sentinel while this process owns it, else empty
  std::atomic<int32_t> gpuRuns{0};

  std::mutex errorLock;
  void* runtime = nullptr;  // the loaded runtime library
  std::string folder;       // where the runtime and the models were loaded from
  OrtCounters counters;
  // Our kernels (PReluKernel.h), for sessions on the CPU; null until first added.
  PReluOp* prelu = nullptr;
  OrtCustomOpDomain* kernels = nullptr;
};

// Where a loader finds its files and which GPU it offers DirectML. The process-wide loader uses the module's
// folder and the GPU context's adapter; tests point a loader of their own at a folder of their making.
struct OrtLoader {
  std::string folder;               // empty: the folder of the module holding this code
  int (*adapterIndex)() = nullptr;  // null: GpuAdapterIndex()
  bool ownKernels = true;           // false: the CPU sessions use the runtime's kernels alone (to compare with)

  std::mutex lock;
  std::atomic<bool> attempted{false};
  Ort* ort = nullptr;  // the result of the one attempt; null when loading failed
};

// The process-wide runtime, loaded on the first call; null when it could not be loaded (then for good).
Ort* GetOrt();
OrtLoader& ProcessOrtLoader();
// The same for a loader of the caller's own; the first call loads, later calls return the first result.
Ort* GetOrt(OrtLoader& loader);

// One inference. The input is wrapped, not copied, as a float tensor of the given 4-D shape. On success outputs
// holds one value per name, to be read with GetTensorMutableData and released with ReleaseValue by the caller; on
// failure the result is false and lastError holds the runtime's message.
bool RunModel(Ort* ort, OrtSession* session, const char* inputName, const float* input, const int64_t shape[4],
              const char* const* outputNames, size_t outputCount, std::vector<OrtValue*>& outputs);

// Records the message of a failed status as lastError and releases the status. Null statuses are ignored.
void RecordError(Ort& ort, OrtStatus* status);
std::string LastError(Ort& ort);

// The float data of an output (GetTensorMutableData), or null when it cannot be read or holds fewer than `count`
// values, so that a model file with unexpected outputs gives no result instead of a read past its data. The
// failure is recorded as lastError.
float* OutputData(Ort& ort, OrtValue* value, size_t count);

// Releases every non-null value and clears the vector.
void ReleaseValues(Ort& ort, std::vector<OrtValue*>& values);

// A DirectML already loaded by the host is used only from 1.15.4 on (the fourth version number is ignored).
bool DirectMlVersionAccepted(uint16_t major, uint16_t minor, uint16_t build);

}  // namespace brivana
