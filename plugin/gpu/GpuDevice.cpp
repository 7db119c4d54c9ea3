#include <algorithm>
#include <cstring>

#include "plugin/gpu/GpuDevice.h"
#include "plugin/platform/Platform.h"
#include "plugin/services/Log.h"

namespace brivana {

namespace {

void ReleaseBuffer(GpuBuffer& b) {
  if (b.uav) b.uav->Release();
  if (b.srv) b.srv->Release();
  if (b.buffer) b.buffer->Release();
  b = GpuBuffer{};
}

GpuBuffer NewBuffer(ID3D11Device* device, size_t elements) {
  GpuBuffer b;
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(elements * 4);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
  desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  desc.StructureByteStride = 4;
  if (FAILED(device->CreateBuffer(&desc, nullptr, &b.buffer))) b.buffer = nullptr;
  if (b.buffer) {
    D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_UNKNOWN;
    srv.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    srv.Buffer.FirstElement = 0;
    srv.Buffer.NumElements = static_cast<UINT>(elements);
    if (FAILED(device->CreateShaderResourceView(b.buffer, &srv, &b.srv))) b.srv = nullptr;
  }
  if (b.srv) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.Format = DXGI_FORMAT_UNKNOWN;
    uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    uav.Buffer.FirstElement = 0;
    uav.Buffer.NumElements = static_cast<UINT>(elements);
    uav.Buffer.Flags = 0;
    if (FAILED(device->CreateUnorderedAccessView(b.buffer, &uav, &b.uav))) b.uav = nullptr;
  }
  if (!b) ReleaseBuffer(b);
  return b;
}

// A device that is gone does not come back: the lane stays on the CPU for the rest of the process.
void NoticeRemoval(GpuLane& lane) {
  if (lane.device->GetDeviceRemovedReason() != S_OK) {
    lane.blurOk = false;
    lane.faceOk = false;
  }
}

size_t BufferKey(size_t count) { return (std::max<size_t>(count, 1) + kBufferClass - 1) / kBufferClass * kBufferClass; }

size_t StagingKey(size_t count) { return count * 4 / kStagingClass * kStagingClass + kStagingClass; }

int64_t Now(const GpuLane& lane) { return lane.now ? lane.now() : platform::MonotonicMicroseconds(); }

// Counts bytes into the pools when the lane and all lanes together stay within the budget; false leaves the
// counts as they were, and the buffer is to be freed.
bool ReservePooled(GpuLane& lane, size_t bytes) {
  if (lane.budget < lane.pooledBytes + bytes) return false;
  if (lane.pooledTotal) {
    size_t total = lane.pooledTotal->load();
    do {
      if (lane.budget < total + bytes) return false;
    } while (!lane.pooledTotal->compare_exchange_weak(total, total + bytes));
  }
  lane.pooledBytes += bytes;
  return true;
}

void UnpoolBytes(GpuLane& lane, size_t bytes) {
  lane.pooledBytes -= bytes;
  if (lane.pooledTotal) lane.pooledTotal->fetch_sub(bytes);
}

}  // namespace

size_t MaxResourceBytes(uint64_t dedicatedVideoMemory) {
  const auto quarter = static_cast<uint64_t>(D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_B_TERM *
                                             static_cast<float>(dedicatedVideoMemory >> 20));
  const uint64_t megabytes =
      std::min<uint64_t>(std::max<uint64_t>(D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_A_TERM, quarter),
                         D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_C_TERM);
  return static_cast<size_t>(megabytes << 20);
}

bool BufferFits(size_t count, size_t maxResourceBytes) {
  if (count > kMaxBufferElements) return false;
  const size_t key = BufferKey(count);
  return key <= kMaxBufferElements && key * 4 <= maxResourceBytes && StagingKey(count) <= maxResourceBytes;
}

bool GridFits(int gx, int gy) {
  return gx >= 0 && gy >= 0 && (gx + 15) / 16 <= kMaxGroups && (gy + 15) / 16 <= kMaxGroups;
}

bool JobFits(const GpuContext& context, int w, int h, int sw, int sh) {
  if (context.lanes.empty() || w < 1 || h < 1 || sw < 1 || sh < 1) return false;
  // Every lane is a device on the same adapter, so they share one limit.
  const size_t limit = context.lanes[0]->maxResourceBytes;
  return GridFits(w, h) && GridFits(sw, sh) && BufferFits(static_cast<size_t>(w) * h, limit) &&
         BufferFits(static_cast<size_t>(sw) * sh, limit);
}

GpuBuffer GetBuffer(GpuLane& lane, GpuBatch& batch, size_t count, const float* data) {
  if (!BufferFits(count, lane.maxResourceBytes)) return GpuBuffer{};
  const size_t key = BufferKey(count);
  GpuBuffer b;
  std::vector<GpuBuffer>& free = lane.bufferPool[key];
  if (!free.empty()) {
    b = free.back();
    free.pop_back();
    UnpoolBytes(lane, key * 4);
  } else {
    b = NewBuffer(lane.device, key);
    if (!b) {
      NoticeRemoval(lane);
      return b;
    }
  }
  batch.buffers.emplace_back(b, key);
  if (data && count > 0) {
    const D3D11_BOX box{0, 0, 0, static_cast<UINT>(count * 4), 1, 1};
    lane.context->UpdateSubresource(b.buffer, 0, &box, data, 0, 0);
  }
  return b;
}

bool RunKernel(GpuLane& lane, int kernel, ID3D11ShaderResourceView* a, ID3D11ShaderResourceView* b,
               ID3D11UnorderedAccessView* o, const GpuArgs& args, int gx, int gy) {
  if (!GridFits(gx, gy)) return false;
  ID3D11DeviceContext* c = lane.context;
  GpuArgs sent = args;
  if (kernel == kShrink && args.sw > 0 && args.sh > 0) {
    // Shrink's block edges are truncated products with these ratios: they must be the CPU's quotients, not the
    // GPU's reciprocal-and-multiply, or a whole ratio can come out one step low and move an edge by a pixel.
    sent.sigma = static_cast<float>(args.w) / static_cast<float>(args.sw);
    sent.amount = static_cast<float>(args.h) / static_cast<float>(args.sh);
  }
  c->UpdateSubresource(lane.args, 0, nullptr, &sent, 0, 0);
  c->CSSetShader(lane.kernels[kernel], nullptr, 0);
  c->CSSetConstantBuffers(0, 1, &lane.args);
  ID3D11ShaderResourceView* views[2] = {a, b};
  c->CSSetShaderResources(0, 2, views);
  c->CSSetUnorderedAccessViews(0, 1, &o, nullptr);
  c->Dispatch(static_cast<UINT>((gx + 15) / 16), static_cast<UINT>((gy + 15) / 16), 1);
  // Nothing stays bound between dispatches, so that a buffer written here can be read by the next kernel.
  ID3D11ShaderResourceView* none[2] = {nullptr, nullptr};
  c->CSSetShaderResources(0, 2, none);
  ID3D11UnorderedAccessView* noAccess = nullptr;
  c->CSSetUnorderedAccessViews(0, 1, &noAccess, nullptr);
  return true;
}

bool ReadBack(GpuLane& lane, GpuBatch& batch, int n, const GpuBuffer* buffers, float* const* dsts, size_t count) {
  const size_t bytes = count * 4;
  const size_t key = StagingKey(count);
  if (key > lane.maxResourceBytes) return false;
  std::vector<ID3D11Buffer*> staging(static_cast<size_t>(n), nullptr);
  for (int i = 0; i < n; ++i) {
    std::vector<ID3D11Buffer*>& free = lane.stagingPool[key];
    ID3D11Buffer* s = nullptr;
    if (!free.empty()) {
      s = free.back();
      free.pop_back();
      UnpoolBytes(lane, key);
    } else {
      D3D11_BUFFER_DESC desc{};
      desc.ByteWidth = static_cast<UINT>(key);
      desc.Usage = D3D11_USAGE_STAGING;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      if (FAILED(lane.device->CreateBuffer(&desc, nullptr, &s)) || !s) {
        NoticeRemoval(lane);
        return false;
      }
    }
    batch.staging.emplace_back(s, key);
    staging[i] = s;
    const D3D11_BOX box{0, 0, 0, static_cast<UINT>(bytes), 1, 1};
    lane.context->CopySubresourceRegion(s, 0, 0, 0, 0, buffers[i].buffer, 0, &box);
  }
  std::vector<D3D11_MAPPED_SUBRESOURCE> mapped(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const HRESULT hr = lane.context->Map(staging[i], 0, D3D11_MAP_READ, 0, &mapped[i]);
    if (FAILED(hr)) {
      WriteLog("reading face results failed (0x%08lx)", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
      for (int j = 0; j < i; ++j) lane.context->Unmap(staging[j], 0);
      NoticeRemoval(lane);
      return false;
    }
  }
  for (int i = 0; i < n; ++i) {
    std::memcpy(dsts[i], mapped[i].pData, bytes);
    lane.context->Unmap(staging[i], 0);
  }
  return true;
}

void ReleaseBatch(GpuLane& lane, GpuBatch& batch) {
  const int64_t now = Now(lane);
  for (auto& entry : batch.buffers) {
    if (ReservePooled(lane, entry.second * 4)) {
      lane.bufferPool[entry.second].push_back(entry.first);
      lane.bufferUsed[entry.second] = now;
    } else {
      ReleaseBuffer(entry.first);
    }
  }
  for (auto& entry : batch.staging) {
    if (ReservePooled(lane, entry.second)) {
      lane.stagingPool[entry.second].push_back(entry.first);
      lane.stagingUsed[entry.second] = now;
    } else {
      entry.first->Release();
    }
  }
  batch.buffers.clear();
  batch.staging.clear();
  TrimIdlePools(lane);
}

void TrimIdlePools(GpuLane& lane) {
  const int64_t now = Now(lane);
  for (auto& entry : lane.bufferPool) {
    if (entry.second.empty() || now - lane.bufferUsed[entry.first] < kPoolIdleMicroseconds) continue;
    for (GpuBuffer& b : entry.second) {
      ReleaseBuffer(b);
      UnpoolBytes(lane, entry.first * 4);
    }
    entry.second.clear();
  }
  for (auto& entry : lane.stagingPool) {
    if (entry.second.empty() || now - lane.stagingUsed[entry.first] < kPoolIdleMicroseconds) continue;
    for (ID3D11Buffer* b : entry.second) {
      b->Release();
      UnpoolBytes(lane, entry.first);
    }
    entry.second.clear();
  }
}

}  // namespace brivana
