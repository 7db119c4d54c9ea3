// Loading ONNX Runtime and opening the two models, once per process, on DirectML when that is safe.
#include <cstdio>
#include <string>

#include "plugin/faces/Ort.h"
#include "plugin/faces/PReluKernel.h"
#include "plugin/gpu/Gpu.h"
#include "plugin/platform/Platform.h"
#include "plugin/services/Log.h"

namespace brivana {
namespace {

constexpr uint32_t kNewestApi = 31;
constexpr uint32_t kOldestApi = 16;
constexpr const char* kSentinelFolder = "Brivana";
constexpr const char* kSentinelFile = "gpu-faces-trying";

using GetApiBaseFn = const OrtApiBase*(ORT_API_CALL*)();
using AppendDmlFn = OrtStatus*(ORT_API_CALL*)(OrtSessionOptions* options, int deviceId);

// The newest API version worth asking a runtime for. Runtime 1.N serves API versions up to N, and asking for a
// newer one makes it print "The requested API version [...] is not available" on the user's console, so the
// runtime's own version decides where to start; a version text that does not read as 1.N starts at the newest.
uint32_t FirstApiToAsk(const OrtApiBase& base) {
  const char* text = base.GetVersionString ? base.GetVersionString() : nullptr;
  unsigned major = 0, minor = 0;
  if (!text || std::sscanf(text, "%u.%u", &major, &minor) != 2 || major != 1) return kNewestApi;
  return minor < kNewestApi ? static_cast<uint32_t>(minor) : kNewestApi;
}

// Records a failed status; true when the call succeeded.
bool Ok(Ort& ort, OrtStatus* status) {
  if (!status) return true;
  RecordError(ort, status);
  return false;
}

OrtSession* OpenSession(Ort& ort, const OrtSessionOptions* options, const std::string& path) {
  OrtSession* session = nullptr;
#if defined(_WIN32)
  const std::wstring name = platform::Utf8ToWide(path);
#else
  const std::string& name = path;
#endif
  if (!Ok(ort, ort.api->CreateSession(ort.env, name.c_str(), options, &session))) return nullptr;
  return session;
}

// The GPU half of the session options: DirectML's provider on the GPU context's adapter, with a DirectML of at
// least 1.15.4 in the process. False leaves lastError as the first runtime error met, if any.
bool AddDirectMl(Ort& ort, OrtSessionOptions* options, const OrtLoader& loader) {
  auto append =
      reinterpret_cast<AppendDmlFn>(platform::FindSymbol(ort.runtime, "OrtSessionOptionsAppendExecutionProvider_DML"));
  const int device = loader.adapterIndex ? loader.adapterIndex() : GpuAdapterIndex();
  if (!append || device < 0) return false;

  if (void* loaded = platform::FindLoadedLibrary(kDirectMlFile)) {
    platform::FileVersion v;
    if (!platform::LoadedModuleVersion(loaded, v)) v = {};
    if (!DirectMlVersionAccepted(v.major, v.minor, v.build)) {
      WriteLog("the host has DirectML %d.%d.%d loaded, older than 1.15.4", v.major, v.minor, v.build);
      return false;
    }
  } else if (!platform::LoadLibraryFile(platform::JoinPath(ort.folder, kDirectMlFile))) {
    return false;
  }

  return Ok(ort, ort.api->DisableMemPattern(options)) &&
         Ok(ort, ort.api->SetSessionExecutionMode(options, ORT_SEQUENTIAL)) && Ok(ort, append(options, device));
}

// ownKernels: the CPU sessions run our own kernels where we have them (never on the GPU, whose provider would then
// hand those nodes back to the CPU).
bool CreateSessions(Ort& ort, bool gpu, const OrtLoader& loader, bool ownKernels = false) {
  const OrtApi* api = ort.api;
  OrtSessionOptions* options = nullptr;
  if (!Ok(ort, api->CreateSessionOptions(&options))) return false;
  bool ok = Ok(ort, api->SetIntraOpNumThreads(options, 1)) &&
            Ok(ort, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  if (ok && gpu) ok = AddDirectMl(ort, options, loader);
  if (ok && !gpu && ownKernels) ok = AddPReluKernel(ort, options);

  const std::string detectorPath = platform::JoinPath(ort.folder, kDetectorModelFile);
  const std::string landmarkPath = platform::JoinPath(ort.folder, kLandmarkModelFile);
  if (ok) {
    ort.detector = OpenSession(ort, options, detectorPath);
    if (ort.detector) ort.landmarks = OpenSession(ort, options, landmarkPath);
  }

  if (gpu && ort.detector && ort.landmarks) {
    auto first = std::make_unique<OrtSlot>();
    first->detector = ort.detector;
    first->landmarks = ort.landmarks;
    ort.slots.push_back(std::move(first));
    // Each further pair lets one more inference run on the GPU at once; a pair that does not open ends the list.
    for (int i = 1; i < 4; ++i) {
      OrtSession* detector = OpenSession(ort, options, detectorPath);
      OrtSession* landmarks = detector ? OpenSession(ort, options, landmarkPath) : nullptr;
      if (!detector || !landmarks) {
        if (detector) api->ReleaseSession(detector);
        break;
      }
      auto slot = std::make_unique<OrtSlot>();
      slot->detector = detector;
      slot->landmarks = landmarks;
      ort.slots.push_back(std::move(slot));
    }
  }

  api->ReleaseSessionOptions(options);
  if (ort.detector && ort.landmarks) return true;
  if (ort.detector) api->ReleaseSession(ort.detector);
  ort.detector = nullptr;
  return false;
}

// Fills ort.sentinelPath's candidate: <local app data>/Brivana/gpu-faces-trying, or empty when the folder is
// unknown (then no sentinel is written or checked).
std::string SentinelPath() {
  const std::string appData = platform::LocalAppDataFolder();
  if (appData.empty()) return {};
  const std::string folder = platform::JoinPath(appData, kSentinelFolder);
  platform::CreateFolder(folder);
  return platform::JoinPath(folder, kSentinelFile);
}

// A load that failed half-way gives back what it took; the runtime library itself stays loaded.
void Discard(Ort& ort) {
  ReleasePReluKernel(ort);
  if (ort.memInfo) ort.api->ReleaseMemoryInfo(ort.memInfo);
  if (ort.env) ort.api->ReleaseEnv(ort.env);
  ort.memInfo = nullptr;
  ort.env = nullptr;
}

Ort* LoadRuntime(const OrtLoader& loader) {
  const std::string folder = loader.folder.empty() ? platform::ModuleFolder() : loader.folder;
  void* runtime = platform::LoadLibraryFile(platform::JoinPath(folder, kRuntimeFile));
  if (!runtime) {
    WriteLog("face finding off (no ONNX Runtime at %s)", platform::JoinPath(folder, kRuntimeFile).c_str());
    return nullptr;
  }
  auto getApiBase = reinterpret_cast<GetApiBaseFn>(platform::FindSymbol(runtime, "OrtGetApiBase"));
  const OrtApiBase* base = getApiBase ? getApiBase() : nullptr;
  if (!base) {
    WriteLog("face finding off (the ONNX Runtime library has no OrtGetApiBase)");
    return nullptr;
  }

  auto ort = std::make_unique<Ort>();
  ort->runtime = runtime;
  ort->folder = folder;
  for (uint32_t version = FirstApiToAsk(*base); version >= kOldestApi && !ort->api; --version) {
    ort->api = base->GetApi(version);
    ort->apiVersion = version;
  }
  if (!ort->api) {
    WriteLog("face finding off (ONNX Runtime offers no API version from %u to %u)", kOldestApi, kNewestApi);
    return nullptr;
  }

  const OrtApi* api = ort->api;
  if (!Ok(*ort, api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "Brivana", &ort->env)) ||
      !Ok(*ort, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &ort->memInfo))) {
    WriteLog("face finding off (%s)", LastError(*ort).c_str());
    Discard(*ort);
    return nullptr;
  }

  const std::string sentinel = SentinelPath();
  if (!sentinel.empty() && platform::FileExists(sentinel)) {
    // An earlier process started the GPU face finder and never reached its 300th run; keep the file so every
    // later process stays on the CPU too until the file is removed from outside.
    WriteLog("face finding on the CPU (the GPU face finder was running when Premiere or After Effects last crashed)");
  } else {
    if (!sentinel.empty()) platform::CreateEmptyFile(sentinel);
    const bool ok = CreateSessions(*ort, true, loader);
    if (!ok && !sentinel.empty()) platform::DeleteFileAt(sentinel);
    if (ok) {
      WriteLog("face finding on the GPU (DirectML)");
      ort->gpu = true;
      ort->sentinelPath = sentinel;
      return ort.release();
    }
    const std::string error = LastError(*ort);
    WriteLog("face finding on the CPU (%s)", error.empty() ? "no DirectML" : error.c_str());
  }

  // Our kernels are only a speed-up: a runtime that cannot take them runs the models with its own.
  if (!(loader.ownKernels && CreateSessions(*ort, false, loader, true)) && !CreateSessions(*ort, false, loader)) {
    WriteLog("face finding off (%s)", LastError(*ort).c_str());
    Discard(*ort);
    return nullptr;
  }
  return ort.release();
}

}  // namespace

bool DirectMlVersionAccepted(uint16_t major, uint16_t minor, uint16_t build) {
  const uint64_t v = (static_cast<uint64_t>(major) << 32) | (static_cast<uint64_t>(minor) << 16) | build;
  return v >= ((static_cast<uint64_t>(1) << 32) | (static_cast<uint64_t>(15) << 16) | 4);
}

Ort* GetOrt(OrtLoader& loader) {
  if (loader.attempted.load(std::memory_order_acquire)) return loader.ort;
  std::lock_guard<std::mutex> hold(loader.lock);
  if (!loader.attempted.load(std::memory_order_relaxed)) {
    loader.ort = LoadRuntime(loader);
    loader.attempted.store(true, std::memory_order_release);
  }
  return loader.ort;
}

OrtLoader& ProcessOrtLoader() {
  static OrtLoader* process = new OrtLoader;  // never freed, like the runtime it holds
  return *process;
}

Ort* GetOrt() { return GetOrt(ProcessOrtLoader()); }

}  // namespace brivana
