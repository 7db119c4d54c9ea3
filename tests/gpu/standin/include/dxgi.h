// DXGI as far as the GPU code uses it: the factory, its adapters and their descriptions.
#pragma once

#include "StandinTypes.h"

#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002u)
#define DXGI_ERROR_DEVICE_REMOVED ((HRESULT)0x887A0005u)
#define DXGI_ERROR_DEVICE_HUNG ((HRESULT)0x887A0006u)
#define DXGI_ERROR_INVALID_CALL ((HRESULT)0x887A0001u)
#define DXGI_ERROR_UNSUPPORTED ((HRESULT)0x887A0004u)

enum DXGI_FORMAT { DXGI_FORMAT_UNKNOWN = 0 };

enum DXGI_ADAPTER_FLAG {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  DXGI_ADAPTER_FLAG_SOFTWARE = 2,
};

struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

struct IDXGIObject : public IUnknown {};

struct IDXGIAdapter : public IDXGIObject {};

struct IDXGIAdapter1 : public IDXGIAdapter {
  static const IID kIid;
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) = 0;
};

struct IDXGIFactory : public IDXGIObject {};

struct IDXGIFactory1 : public IDXGIFactory {
  static const IID kIid;
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
};

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);
