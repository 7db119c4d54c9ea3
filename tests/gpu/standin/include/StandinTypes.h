// The Windows and COM basics that the DXGI, Direct3D 11 and compiler declarations of this stand-in rest on, named
// and shaped as the Windows SDK has them. Only what the GPU code uses is declared.
#pragma once

#include <cstddef>
#include <cstdint>

// 32 bits wide, as on Windows: failure codes are negative.
typedef int32_t HRESULT;
typedef unsigned int UINT;
typedef int BOOL;
typedef float FLOAT;
typedef wchar_t WCHAR;
typedef size_t SIZE_T;
typedef uint64_t UINT64;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef void* HMODULE;
typedef const char* LPCSTR;
typedef const void* LPCVOID;
typedef void* LPVOID;

#define WINAPI
#define STDMETHODCALLTYPE

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0L)
#define S_FALSE ((HRESULT)1L)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef const IID& REFIID;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Interface identities for IID_PPV_ARGS: every interface that can be asked for by identity names its own.
namespace d3d11standin {
template <class T>
const IID& IidOf(T*) {
  return T::kIid;
}
}  // namespace d3d11standin
#define IID_PPV_ARGS(ppType) ::d3d11standin::IidOf(*(ppType)), reinterpret_cast<void**>(ppType)
