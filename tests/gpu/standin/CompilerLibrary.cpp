// d3dcompiler_47.dll of the stand-in: the library the GPU code loads by name and asks for "D3DCompile".
#include <d3dcompiler.h>

#include "D3D11Standin.h"

extern "C" __attribute__((visibility("default"))) HRESULT D3DCompile(
    const void* data, SIZE_T size, const char* sourceName, const D3D_SHADER_MACRO* defines, ID3DInclude* include,
    const char* entryPoint, const char* target, UINT flags1, UINT flags2, ID3DBlob** code, ID3DBlob** errors) {
  // Macros and includes are not supported: the kernels use neither.
  if (defines || include) return E_INVALIDARG;
  return d3d11standin::StandinCompile(data, size, sourceName, entryPoint, target, code, errors);
}
