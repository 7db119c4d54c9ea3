#include "plugin/gpu/GpuContext.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "plugin/gpu/GpuDevice.h"
#include "plugin/platform/Platform.h"
#include "plugin/services/Log.h"

namespace brivana {

namespace {

constexpr int kMaxLanes = 4;

template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

void ReleaseBuffer(GpuBuffer& b) {
  SafeRelease(b.uav);
  SafeRelease(b.srv);
  SafeRelease(b.buffer);
}

void FreeLane(GpuLane* lane) {
  if (!lane) return;
  for (auto& entry : lane->bufferPool) {
    for (GpuBuffer& b : entry.second) ReleaseBuffer(b);
  }
  for (auto& entry : lane->stagingPool) {
    for (ID3D11Buffer*& b : entry.second) SafeRelease(b);
  }
  if (lane->pooledTotal) lane->pooledTotal->fetch_sub(lane->pooledBytes);
  for (ID3D11ComputeShader*& k : lane->kernels) SafeRelease(k);
  SafeRelease(lane->args);
  SafeRelease(lane->context);
  SafeRelease(lane->device);
  delete lane;
}

// The adapter's description as UTF-8 for the log, "?" when it does not convert.
std::string AdapterName(const DXGI_ADAPTER_DESC1& desc) {
  size_t n = 0;
  while (n < 128 && desc.Description[n] != 0) ++n;
  std::string name = platform::WideToUtf8(std::wstring(desc.Description, desc.Description + n));
  if (name.empty()) return "?";
  if (name.size() > 255) name.resize(255);
  return name;
}

// The compiler's message without the trailing zero and line breaks it may carry.
std::string CompilerMessage(ID3DBlob* errors) {
  if (!errors || !errors->GetBufferPointer() || errors->GetBufferSize() == 0) return "no details";
  std::string text(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? "no details" : text;
}

}  // namespace

void CreateGpuContext(GpuContext& context) {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || !factory) {
    WriteLog("no DXGI: using the CPU");
    return;
  }

  // The adapter with the most dedicated memory; software adapters (the basic render driver) would be slower than
  // the CPU path. A later adapter wins only with strictly more memory, so the first wins ties.
  IDXGIAdapter1* adapter = nullptr;
  DXGI_ADAPTER_DESC1 chosen{};
  for (UINT i = 0;; ++i) {
    IDXGIAdapter1* candidate = nullptr;
    const HRESULT hr = factory->EnumAdapters1(i, &candidate);
    // Any failure ends the enumeration: only DXGI_ERROR_NOT_FOUND is expected, and another error would come back
    // for every later index too.
    if (FAILED(hr) || !candidate) break;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(candidate->GetDesc1(&desc)) || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) {
      candidate->Release();
      continue;
    }
    if (!adapter || desc.DedicatedVideoMemory > chosen.DedicatedVideoMemory) {
      SafeRelease(adapter);
      adapter = candidate;
      chosen = desc;
      context.adapterIndex = static_cast<int32_t>(i);
    } else {
      candidate->Release();
    }
  }
  factory->Release();
  if (!adapter) {
    WriteLog("no GPU found: using the CPU");
    return;
  }
  const std::string name = AdapterName(chosen);

  // The compiler comes with the system or beside the host; it stays loaded for the life of the process.
  void* compilerLibrary = platform::LoadLibraryFile("d3dcompiler_47.dll");
  const auto compile =
      compilerLibrary ? reinterpret_cast<pD3DCompile>(platform::FindSymbol(compilerLibrary, "D3DCompile")) : nullptr;
  if (!compile) {
    WriteLog("d3dcompiler_47.dll missing: using the CPU");
    adapter->Release();
    return;
  }

  // Kernels 0 to 5 need the first text only; the face kernels the first followed by the second.
  const std::string textOne = kKernelTextOne;
  const std::string textBoth = textOne + kKernelTextTwo;
  ID3DBlob* code[kKernelCount] = {};
  auto releaseCode = [&] {
    for (ID3DBlob*& c : code) SafeRelease(c);
  };
  bool faceSteps = true;
  for (int k = 0; k < kKernelCount; ++k) {
    const std::string& text = k < kFirstFaceKernel ? textOne : textBoth;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = compile(text.data(), text.size(), "Brivana", nullptr, nullptr, kKernelNames[k], "cs_5_0",
                               D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_IEEE_STRICTNESS, 0, &code[k], &errors);
    if (FAILED(hr) || !code[k]) {
      WriteLog("shader %s failed: %s", kKernelNames[k], CompilerMessage(errors).c_str());
      SafeRelease(errors);
      SafeRelease(code[k]);
      if (k < kFirstFaceKernel) {
        releaseCode();
        adapter->Release();
        return;
      }
      faceSteps = false;
      break;
    }
    SafeRelease(errors);
  }

  const size_t budget =
      std::min(static_cast<size_t>(chosen.DedicatedVideoMemory / 16), static_cast<size_t>(kMaxPoolBudget));
  for (int n = 0; n < kMaxLanes; ++n) {
    auto lane = std::make_unique<GpuLane>();
    lane->budget = budget;
    lane->maxResourceBytes = MaxResourceBytes(chosen.DedicatedVideoMemory);
    lane->pooledTotal = &context.pooledBytes;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    HRESULT hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                   &lane->device, nullptr, &lane->context);
    if (hr == E_INVALIDARG) {
      // A runtime that does not know level 11.1 rejects the whole list.
      hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels + 1, 1, D3D11_SDK_VERSION,
                             &lane->device, nullptr, &lane->context);
    }
    if (FAILED(hr) || !lane->device || !lane->context) {
      if (n == 0) {
        WriteLog("%s: no Direct3D 11 device (0x%08lx): using the CPU", name.c_str(),
                 static_cast<unsigned long>(static_cast<uint32_t>(hr)));
      }
      FreeLane(lane.release());
      break;
    }
    bool usable = true;
    for (int k = 0; k < kKernelCount && usable; ++k) {
      if (!code[k]) continue;
      if (FAILED(lane->device->CreateComputeShader(code[k]->GetBufferPointer(), code[k]->GetBufferSize(), nullptr,
                                                   &lane->kernels[k]))) {
        lane->kernels[k] = nullptr;
        if (k < kFirstFaceKernel) {
          usable = false;
        } else {
          faceSteps = false;
        }
      }
    }
    if (usable) {
      D3D11_BUFFER_DESC desc{};
      desc.ByteWidth = sizeof(GpuArgs);
      desc.Usage = D3D11_USAGE_DEFAULT;
      desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
      usable = SUCCEEDED(lane->device->CreateBuffer(&desc, nullptr, &lane->args)) && lane->args;
    }
    if (!usable) {
      FreeLane(lane.release());
      break;
    }
    context.lanes.push_back(lane.release());
  }
  adapter->Release();
  releaseCode();
  if (context.lanes.empty()) return;

  const bool blurOk = BlurSelfTest(*context.lanes[0]);
  const bool faceOk = blurOk && faceSteps && FaceSelfTest(*context.lanes[0]);
  for (GpuLane* lane : context.lanes) {
    lane->blurOk = blurOk;
    lane->faceOk = faceOk;
  }
  if (blurOk) {
    WriteLog("using %s (%llu MB) for the retouch blurs, %d lanes", name.c_str(),
             static_cast<unsigned long long>(chosen.DedicatedVideoMemory >> 20),
             static_cast<int>(context.lanes.size()));
    if (faceOk) WriteLog("full-resolution face steps (scale, pores, reshape) on the GPU");
  }
}

void ReleaseGpuContext(GpuContext& context) {
  for (GpuLane*& lane : context.lanes) {
    FreeLane(lane);
    lane = nullptr;
  }
  context.lanes.clear();
}

GpuContext& GetGpuContext() {
  // Never freed: GPU users may still run while the module unloads, and the system reclaims the devices.
  static GpuContext* context = [] {
    auto* c = new GpuContext();
    CreateGpuContext(*c);
    return c;
  }();
  return *context;
}

int GpuAdapterIndex() {
  const GpuContext& context = GetGpuContext();
  return context.lanes.empty() ? -1 : context.adapterIndex;
}

namespace {

// The chosen lane is trimmed by its own ReleaseBatch; lanes left idle only here, when they are free. A try-lock
// cannot wait, so holding one lane while trying another cannot deadlock.
void TrimOtherLanes(GpuContext& context, const GpuLane& held) {
  for (GpuLane* other : context.lanes) {
    if (other == &held || !other->lock.try_lock()) continue;
    TrimIdlePools(*other);
    other->lock.unlock();
  }
}

GpuLane& PickLane(GpuContext& context) {
  const uint32_t n = static_cast<uint32_t>(context.lanes.size());
  const uint32_t k = context.nextLane.fetch_add(1);
  const uint32_t start = k < n ? k : k % n;
  for (uint32_t i = 0; i < n; ++i) {
    GpuLane* lane = context.lanes[(start + i) % n];
    if (lane->lock.try_lock()) return *lane;
  }
  GpuLane* lane = context.lanes[start];
  lane->lock.lock();
  return *lane;
}

}  // namespace

GpuLane& LockLane(GpuContext& context) {
  GpuLane& lane = PickLane(context);
  TrimOtherLanes(context, lane);
  return lane;
}

}  // namespace brivana
