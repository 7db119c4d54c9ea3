#include <algorithm>
#include <climits>
#include <cstring>

#include "plugin/gpu/GpuDevice.h"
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

}  // namespace

GpuBuffer GetBuffer(GpuLane& lane, GpuBatch& batch, size_t count, const float* data) {
  const size_t key = (std::max<size_t>(count, 1) + kBufferClass - 1) / kBufferClass * kBufferClass;
  // A buffer's bytes must fit the 32-bit sizes of Direct3D 11.
  if (key > UINT_MAX / 4) return GpuBuffer{};
  GpuBuffer b;
  std::vector<GpuBuffer>& free = lane.bufferPool[key];
  if (!free.empty()) {
    b = free.back();
    free.pop_back();
    lane.pooledBytes -= key * 4;
  } else {
    b = NewBuffer(lane.device, key);
    if (!b) return b;
  }
  batch.buffers.emplace_back(b, key);
  if (data && count > 0) {
    const D3D11_BOX box{0, 0, 0, static_cast<UINT>(count * 4), 1, 1};
    lane.context->UpdateSubresource(b.buffer, 0, &box, data, 0, 0);
  }
  return b;
}

void RunKernel(GpuLane& lane, int kernel, ID3D11ShaderResourceView* a, ID3D11ShaderResourceView* b,
               ID3D11UnorderedAccessView* o, const GpuArgs& args, int gx, int gy) {
  ID3D11DeviceContext* c = lane.context;
  c->UpdateSubresource(lane.args, 0, nullptr, &args, 0, 0);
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
}

bool ReadBack(GpuLane& lane, GpuBatch& batch, int n, const GpuBuffer* buffers, float* const* dsts, size_t count) {
  const size_t bytes = count * 4;
  const size_t key = bytes / kStagingClass * kStagingClass + kStagingClass;
  if (key > UINT_MAX) return false;
  std::vector<ID3D11Buffer*> staging(static_cast<size_t>(n), nullptr);
  for (int i = 0; i < n; ++i) {
    std::vector<ID3D11Buffer*>& free = lane.stagingPool[key];
    ID3D11Buffer* s = nullptr;
    if (!free.empty()) {
      s = free.back();
      free.pop_back();
      lane.pooledBytes -= key;
    } else {
      D3D11_BUFFER_DESC desc{};
      desc.ByteWidth = static_cast<UINT>(key);
      desc.Usage = D3D11_USAGE_STAGING;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      if (FAILED(lane.device->CreateBuffer(&desc, nullptr, &s)) || !s) return false;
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
      // A removed device does not come back: this lane stays on the CPU for the rest of the process.
      if (lane.device->GetDeviceRemovedReason() != S_OK) {
        lane.blurOk = false;
        lane.faceOk = false;
      }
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
  for (auto& entry : batch.buffers) {
    const size_t bytes = entry.second * 4;
    if (lane.budget < lane.pooledBytes + bytes) {
      ReleaseBuffer(entry.first);
    } else {
      lane.bufferPool[entry.second].push_back(entry.first);
      lane.pooledBytes += bytes;
    }
  }
  for (auto& entry : batch.staging) {
    if (lane.budget < lane.pooledBytes + entry.second) {
      entry.first->Release();
    } else {
      lane.stagingPool[entry.second].push_back(entry.first);
      lane.pooledBytes += entry.second;
    }
  }
  batch.buffers.clear();
  batch.staging.clear();
}

}  // namespace brivana
