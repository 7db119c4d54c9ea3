#include "setup/ResourcePayload.h"

#include <windows.h>

namespace brivana {

PayloadSource ModuleResources(void* module) {
  const HMODULE handle = static_cast<HMODULE>(module);
  return [handle](int resourceId, PayloadBytes& bytes) {
    HRSRC info = FindResourceW(handle, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!info) return false;
    HGLOBAL loaded = LoadResource(handle, info);
    if (!loaded) return false;
    const void* data = LockResource(loaded);
    if (!data) return false;
    bytes.data = data;
    bytes.size = SizeofResource(handle, info);
    return true;
  };
}

}  // namespace brivana
