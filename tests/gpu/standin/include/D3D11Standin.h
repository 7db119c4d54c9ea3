// Controls of the Direct3D 11 stand-in: which adapters it shows and at which calls it fails, so that every
// fallback of the GPU code can be driven on a machine without Direct3D. Faults apply to calls made after
// SetStandinFaults; numbered faults count the matching calls from there, starting at 0.
#pragma once

#include <cstdint>

#include "d3dcommon.h"
#include <string>
#include <vector>

namespace d3d11standin {

struct StandinAdapter {
  std::wstring name;
  uint64_t dedicatedMemory = 0;
  bool software = false;
};

struct StandinFaults {
  bool noFactory = false;                 // CreateDXGIFactory1 fails
  bool replaceAdapters = false;           // show `adapters` instead of the machine's Vulkan devices
  std::vector<StandinAdapter> adapters;   // each runs on the first Vulkan device
  int failDevice = -1;                    // this D3D11CreateDevice call fails, and every later one
  bool noFeatureLevel11_1 = false;        // a runtime that answers E_INVALIDARG when 11.1 is asked for
  std::string compileError;               // D3DCompile of this entry point fails with a message
  std::string createShaderError;          // CreateComputeShader of this entry point fails
  int failBuffer = -1;                    // this CreateBuffer call fails
  int failShaderResourceView = -1;        // this CreateShaderResourceView call fails
  int failUnorderedAccessView = -1;       // this CreateUnorderedAccessView call fails
  int removeDeviceAtMap = -1;             // this Map removes its device: it and everything after fail
  int removeDeviceAtBuffer = -1;          // this CreateBuffer call removes its device: it and everything after fail
  uint64_t removeDeviceAtMapOfBytes = 0;  // the first Map of a buffer of at least this many bytes does the same
  std::string offKernel;                  // every dispatch of this kernel adds offBy to its whole output buffer
  float offBy = 0;
  // Kernels compiled from here on divide as hardware may: a / b becomes a times the reciprocal of b taken one step
  // nearer zero (Direct3D 11 allows a * (1 / b) for a division). Mesa's software device divides exactly.
  bool approximateDivision = false;
};

void SetStandinFaults(const StandinFaults& faults);

// Live objects made by the stand-in, for tests that check that everything taken is given back.
struct StandinCounts {
  int64_t liveBuffers = 0;
  int64_t liveViews = 0;
  int64_t liveDevices = 0;
  int64_t dispatches = 0;
  int64_t maps = 0;
};
StandinCounts GetStandinCounts();

// The calls refused since the last call, each described in a line: resources of one device used on another, a
// buffer bound for reading and writing in one dispatch (Direct3D 11 unbinds the reading slot, which then reads 0),
// more than 65535 thread groups in a dimension, a buffer of more than 2^27 elements or over the resource size
// limit of its adapter. The GPU code must never cause one; the test programs fail on any left untaken.
std::vector<std::string> TakeStandinRefusals();

// Name of the Vulkan device the stand-in runs on, or empty when there is none.
std::string StandinVulkanDeviceName();

// The compiler behind the stand-in's d3dcompiler_47 library: HLSL of target cs_5_0 to the stand-in's bytecode.
HRESULT StandinCompile(const void* data, SIZE_T size, const char* sourceName, const char* entryPoint,
                       const char* target, ID3DBlob** code, ID3DBlob** errors);

}  // namespace d3d11standin
