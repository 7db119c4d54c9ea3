// A stand-in ONNX Runtime shared library for the tests (see FakeOrt.h): the C API subset face finding uses, with
// toy models, failure switches and counters.
#include "tests/faces/FakeOrt.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct OrtStatus {
  std::string message;
};
struct OrtEnv {
  int unused = 0;
};
struct OrtMemoryInfo {
  int unused = 0;
};
struct OrtSessionOptions {
  bool dml = false;
  int device = -1;
  int threads = 0;
};
struct OrtSession {
  bool detector = false;
  bool dml = false;
  std::atomic<int> running{0};
};
struct OrtTensorTypeAndShapeInfo {
  size_t elements = 0;
};
struct OrtValue {
  std::vector<int64_t> shape;
  float* data = nullptr;
  std::vector<float> owned;
};

namespace {

FakeOrtConfig config;
std::atomic<int64_t> envs{0}, sessionsOpened{0}, dmlSessions{0}, runs{0}, detectorRuns{0}, landmarkRuns{0},
    overlapping{0}, concurrent{0}, maxConcurrent{0}, liveValues{0}, watchedFileExisted{-1}, lastDmlDevice{-1};

OrtStatus* Fail(const std::string& message) { return new OrtStatus{message}; }

OrtValue* NewTensor(std::vector<int64_t> shape) {
  auto* v = new OrtValue;
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  v->shape = std::move(shape);
  v->owned.assign(static_cast<size_t>(n), 0.0f);
  v->data = v->owned.data();
  ++liveValues;
  return v;
}

// Red squares in a w x h image given by a per-pixel test; each is returned as its bounding box (x0, y0, x1, y1) of
// pixel edges. Components of fewer than four pixels are noise.
struct Box {
  float x0, y0, x1, y1;
};
template <class IsRed>
std::vector<Box> RedSquares(int w, int h, IsRed isRed) {
  std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
  std::vector<Box> boxes;
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (seen[start] || !isRed(start % w, start / w)) continue;
    int minX = w, minY = h, maxX = -1, maxY = -1, count = 0;
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      const int x = p % w, y = p / w;
      ++count;
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : next) {
        if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
        const int q = n[1] * w + n[0];
        if (!seen[q] && isRed(n[0], n[1])) {
          seen[q] = 1;
          stack.push_back(q);
        }
      }
    }
    if (count >= 4)
      boxes.push_back({static_cast<float>(minX), static_cast<float>(minY), static_cast<float>(maxX + 1),
                       static_cast<float>(maxY + 1)});
  }
  return boxes;
}

// Where the five key points sit in a face square, as fractions of its side: eyes (irises), nose tip, mouth corners.
constexpr float kKeyX[5] = {0.32f, 0.68f, 0.5f, 0.35f, 0.65f};
constexpr float kKeyY[5] = {0.4f, 0.4f, 0.6f, 0.8f, 0.8f};

// Writes one detection (box b, key points placed on square k) into the cell of the given stride that holds the box
// centre.
void PutDetection(const Box& b, const Box& k, int stride, float score, float keyShift, OrtValue* const* out) {
  const int n = 640 / stride;
  const float cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2, bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  const int col = std::min(n - 1, std::max(0, static_cast<int>(cx / stride))),
            row = std::min(n - 1, std::max(0, static_cast<int>(cy / stride)));
  const int idx = row * n + col;
  const int s = stride == 8 ? 0 : stride == 16 ? 1 : 2;
  out[s]->data[idx] = score;      // cls
  out[3 + s]->data[idx] = score;  // obj
  float* box = out[6 + s]->data + idx * 4;
  box[0] = cx / stride - col;
  box[1] = cy / stride - row;
  box[2] = std::log(bw / stride);
  box[3] = std::log(bh / stride);
  float* kps = out[9 + s]->data + idx * 10;
  for (int j = 0; j < 5; ++j) {
    kps[2 * j] = (k.x0 + (kKeyX[j] + keyShift) * (k.x1 - k.x0)) / stride - col;
    kps[2 * j + 1] = (k.y0 + kKeyY[j] * (k.y1 - k.y0)) / stride - row;
  }
}

const char* const kDetectorOutputs[12] = {"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                                          "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};

OrtStatus* RunDetector(const OrtValue* input, const char* const* names, size_t count, OrtValue** outputs) {
  if (input->shape != std::vector<int64_t>{1, 3, 640, 640}) return Fail("detector: input shape");
  if (count != 12) return Fail("detector: expects the twelve outputs");
  for (size_t i = 0; i < 12; ++i)
    if (std::strcmp(names[i], kDetectorOutputs[i]) != 0) return Fail(std::string("detector: output ") + names[i]);
  const int strides[3] = {8, 16, 32};
  const int widths[4] = {1, 1, 4, 10};
  for (int kind = 0; kind < 4; ++kind)
    for (int s = 0; s < 3; ++s) {
      const int64_t n = (640 / strides[s]) * (640 / strides[s]);
      outputs[kind * 3 + s] = NewTensor({1, n, widths[kind]});
    }
  const float* blue = input->data;
  const float* green = blue + 640 * 640;
  const float* red = green + 640 * 640;
  const auto squares = RedSquares(640, 640, [&](int x, int y) {
    const int i = y * 640 + x;
    return red[i] > 128 && green[i] < 64 && blue[i] < 64;
  });
  for (const Box& b : squares) {
    PutDetection(b, b, 8, 0.9f, config.keyPointShift, outputs);
    if (config.ghostScale > 0) {
      const float cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
      const float hw = (b.x1 - b.x0) / 2 * config.ghostScale, hh = (b.y1 - b.y0) / 2 * config.ghostScale;
      PutDetection({cx - hw, cy - hh, cx + hw, cy + hh}, b, 32, 0.6f, config.keyPointShift, outputs);
    }
  }
  return nullptr;
}

OrtStatus* RunLandmarks(const OrtValue* input, const char* const* names, size_t count, OrtValue** outputs) {
  if (input->shape != std::vector<int64_t>{1, 256, 256, 3}) return Fail("landmarks: input shape");
  if (count != 2 || std::strcmp(names[0], "Identity") != 0 || std::strcmp(names[1], "Identity_1") != 0)
    return Fail("landmarks: expects Identity and Identity_1");
  outputs[0] = NewTensor({1, 1, 1, config.shortOutputs ? 300 : 1434});
  outputs[1] = NewTensor({1, 1, 1, 1});
  const float* px = input->data;
  const auto squares = RedSquares(256, 256, [&](int x, int y) {
    const float* p = px + (y * 256 + x) * 3;
    return p[0] > 0.5f && p[1] < 0.25f && p[2] < 0.25f;
  });
  if (squares.empty()) {
    outputs[1]->data[0] = -8.0f;
    return nullptr;
  }
  Box b = squares[0];
  for (const Box& s : squares)
    b = {std::min(b.x0, s.x0), std::min(b.y0, s.y0), std::max(b.x1, s.x1), std::max(b.y1, s.y1)};
  const float bw = b.x1 - b.x0, bh = b.y1 - b.y0, cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
  if (config.shortOutputs) {
    outputs[1]->data[0] = 8.0f;
    return nullptr;
  }
  float* m = outputs[0]->data;
  // Every point on the ellipse inscribed in the box, then the named points at their places.
  for (int i = 0; i < 478; ++i) {
    const float a = 6.2831853f * i / 478;
    m[3 * i] = cx + 0.5f * bw * std::cos(a);
    m[3 * i + 1] = cy + 0.5f * bh * std::sin(a);
  }
  auto put = [&](int i, float fx, float fy) {
    m[3 * i] = b.x0 + fx * bw;
    m[3 * i + 1] = b.y0 + fy * bh;
  };
  put(33, 0.25f, 0.4f);
  put(263, 0.75f, 0.4f);
  put(468, kKeyX[0], kKeyY[0]);
  put(473, kKeyX[1], kKeyY[1]);
  put(1, kKeyX[2], kKeyY[2]);
  put(61, kKeyX[3], kKeyY[3]);
  put(291, kKeyX[4], kKeyY[4]);
  outputs[1]->data[0] = 8.0f;
  return nullptr;
}

// ---- the C API subset ----

const char* ORT_API_CALL GetErrorMessage(const OrtStatus* status) noexcept { return status->message.c_str(); }
void ORT_API_CALL ReleaseStatus(OrtStatus* status) noexcept { delete status; }

OrtStatus* ORT_API_CALL CreateEnv(OrtLoggingLevel, const char* logid, OrtEnv** out) noexcept {
  if (config.failEnv) return Fail("environment refused");
  if (std::strcmp(logid, "Brivana") != 0) return Fail("unexpected log id");
  ++envs;
  *out = new OrtEnv;
  return nullptr;
}
void ORT_API_CALL ReleaseEnv(OrtEnv* env) noexcept { delete env; }

OrtStatus* ORT_API_CALL CreateCpuMemoryInfo(OrtAllocatorType, OrtMemType, OrtMemoryInfo** out) noexcept {
  *out = new OrtMemoryInfo;
  return nullptr;
}
void ORT_API_CALL ReleaseMemoryInfo(OrtMemoryInfo* info) noexcept { delete info; }

OrtStatus* ORT_API_CALL CreateSessionOptions(OrtSessionOptions** out) noexcept {
  *out = new OrtSessionOptions;
  return nullptr;
}
void ORT_API_CALL ReleaseSessionOptions(OrtSessionOptions* options) noexcept { delete options; }
OrtStatus* ORT_API_CALL SetIntraOpNumThreads(OrtSessionOptions* options, int threads) noexcept {
  options->threads = threads;
  return nullptr;
}
OrtStatus* ORT_API_CALL SetSessionGraphOptimizationLevel(OrtSessionOptions*, GraphOptimizationLevel) noexcept {
  return nullptr;
}
OrtStatus* ORT_API_CALL DisableMemPattern(OrtSessionOptions*) noexcept { return nullptr; }
OrtStatus* ORT_API_CALL SetSessionExecutionMode(OrtSessionOptions*, ExecutionMode) noexcept { return nullptr; }

OrtStatus* ORT_API_CALL CreateSession(const OrtEnv*, const ORTCHAR_T* path, const OrtSessionOptions* options,
                                      OrtSession** out) noexcept {
  std::string first;
  std::ifstream file{std::filesystem::path(path)};
  if (!file) return Fail("Load model failed: file not found");
  std::getline(file, first);
  const bool detector = first == kFakeDetectorModel;
  if (!detector && first != kFakeLandmarkModel) return Fail("Load model failed: Protobuf parsing failed");
  if (options->dml && config.gpuSessionsThatOpen >= 0 && dmlSessions >= config.gpuSessionsThatOpen)
    return Fail("out of device memory");
  if (options->dml && dmlSessions == 0 && config.watchPath[0])
    watchedFileExisted = std::ifstream(config.watchPath).good() ? 1 : 0;
  ++sessionsOpened;
  if (options->dml) ++dmlSessions;
  auto* session = new OrtSession;
  session->detector = detector;
  session->dml = options->dml;
  *out = session;
  return nullptr;
}
void ORT_API_CALL ReleaseSession(OrtSession* session) noexcept { delete session; }

OrtStatus* ORT_API_CALL CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data, size_t bytes,
                                                       const int64_t* shape, size_t dims,
                                                       ONNXTensorElementDataType type, OrtValue** out) noexcept {
  if (!info || type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return Fail("tensor: type");
  int64_t n = 1;
  for (size_t i = 0; i < dims; ++i) n *= shape[i];
  if (static_cast<size_t>(n) * sizeof(float) != bytes) return Fail("tensor: byte length does not match the shape");
  auto* v = new OrtValue;
  v->shape.assign(shape, shape + dims);
  v->data = static_cast<float*>(data);
  ++liveValues;
  *out = v;
  return nullptr;
}
OrtStatus* ORT_API_CALL GetTensorMutableData(OrtValue* value, void** out) noexcept {
  *out = value->data;
  return nullptr;
}
OrtStatus* ORT_API_CALL GetTensorTypeAndShape(const OrtValue* value, OrtTensorTypeAndShapeInfo** out) noexcept {
  size_t n = 1;
  for (int64_t d : value->shape) n *= static_cast<size_t>(d);
  *out = new OrtTensorTypeAndShapeInfo{n};
  return nullptr;
}
OrtStatus* ORT_API_CALL GetTensorShapeElementCount(const OrtTensorTypeAndShapeInfo* info, size_t* out) noexcept {
  *out = info->elements;
  return nullptr;
}
void ORT_API_CALL ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* info) noexcept { delete info; }
void ORT_API_CALL ReleaseValue(OrtValue* value) noexcept {
  if (!value) return;
  --liveValues;
  delete value;
}

OrtStatus* ORT_API_CALL Run(OrtSession* session, const OrtRunOptions*, const char* const* inputNames,
                            const OrtValue* const* inputs, size_t inputCount, const char* const* outputNames,
                            size_t outputCount, OrtValue** outputs) noexcept {
  ++runs;
  ++(session->detector ? detectorRuns : landmarkRuns);
  const int64_t now = ++concurrent;
  int64_t seen = maxConcurrent.load();
  while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
  }
  if (session->dml && session->running.fetch_add(1) != 0) ++overlapping;
  if (config.runDelayMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(config.runDelayMicros));
  OrtStatus* status = nullptr;
  if (config.failRun) {
    status = Fail("inference failed");
  } else if (inputCount != 1 || std::strcmp(inputNames[0], session->detector ? "input" : "input_12") != 0) {
    status = Fail("unexpected input name");
  } else {
    status = session->detector ? RunDetector(inputs[0], outputNames, outputCount, outputs)
                               : RunLandmarks(inputs[0], outputNames, outputCount, outputs);
  }
  if (session->dml) session->running.fetch_sub(1);
  --concurrent;
  return status;
}

OrtApi MakeApi() {
  OrtApi api;
  std::memset(static_cast<void*>(&api), 0, sizeof api);  // every call face finding does not make stays null
  api.GetErrorMessage = GetErrorMessage;
  api.ReleaseStatus = ReleaseStatus;
  api.CreateEnv = CreateEnv;
  api.ReleaseEnv = ReleaseEnv;
  api.CreateCpuMemoryInfo = CreateCpuMemoryInfo;
  api.ReleaseMemoryInfo = ReleaseMemoryInfo;
  api.CreateSessionOptions = CreateSessionOptions;
  api.ReleaseSessionOptions = ReleaseSessionOptions;
  api.SetIntraOpNumThreads = SetIntraOpNumThreads;
  api.SetSessionGraphOptimizationLevel = SetSessionGraphOptimizationLevel;
  api.DisableMemPattern = DisableMemPattern;
  api.SetSessionExecutionMode = SetSessionExecutionMode;
  api.CreateSession = CreateSession;
  api.ReleaseSession = ReleaseSession;
  api.CreateTensorWithDataAsOrtValue = CreateTensorWithDataAsOrtValue;
  api.GetTensorMutableData = GetTensorMutableData;
  api.ReleaseValue = ReleaseValue;
  api.GetTensorTypeAndShape = GetTensorTypeAndShape;
  api.GetTensorShapeElementCount = GetTensorShapeElementCount;
  api.ReleaseTensorTypeAndShapeInfo = ReleaseTensorTypeAndShapeInfo;
  api.Run = Run;
  return api;
}

const OrtApi api = MakeApi();

std::atomic<int64_t> unservedApiRequests{0};

const OrtApi* ORT_API_CALL GetApi(uint32_t version) noexcept {
  if (static_cast<int>(version) < config.oldestApi || static_cast<int>(version) > config.newestApi) {
    ++unservedApiRequests;
    return nullptr;
  }
  return &api;
}
const char* ORT_API_CALL GetVersionString() noexcept { return config.version; }
const OrtApiBase base = {GetApi, GetVersionString};

}  // namespace

FAKE_EXPORT const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) noexcept { return &base; }

FAKE_EXPORT OrtStatus* ORT_API_CALL OrtSessionOptionsAppendExecutionProvider_DML(OrtSessionOptions* options,
                                                                                 int device) {
  if (config.failDml) return Fail("DirectML device could not be created");
  options->dml = true;
  options->device = device;
  lastDmlDevice = device;
  return nullptr;
}

FAKE_EXPORT void FakeOrtSetup(const FakeOrtConfig* c) { config = *c; }

FAKE_EXPORT void FakeOrtReadStats(FakeOrtStats* s) {
  s->envs = envs;
  s->sessionsOpened = sessionsOpened;
  s->dmlSessions = dmlSessions;
  s->runs = runs;
  s->detectorRuns = detectorRuns;
  s->landmarkRuns = landmarkRuns;
  s->overlappingSessionRuns = overlapping;
  s->maxConcurrentRuns = maxConcurrent;
  s->liveValues = liveValues;
  s->watchedFileExisted = watchedFileExisted;
  s->lastDmlDevice = lastDmlDevice;
  s->unservedApiRequests = unservedApiRequests;
}
