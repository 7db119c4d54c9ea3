#include <windows.h>

#include <cstdint>

#include "plugin/platform/Platform.h"

namespace brivana::platform {
namespace {

size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize > 0 ? static_cast<size_t>(info.dwPageSize) : 4096;
}

// Whole pages for the bytes, then the guard page.
size_t MappedBytes(size_t bytes, size_t page) { return (bytes + page - 1) / page * page + page; }

}  // namespace

void* AllocateGuarded(size_t bytes) {
  const size_t page = PageSize();
  const size_t mapped = MappedBytes(bytes, page);
  void* base = VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!base) return nullptr;
  uint8_t* guard = static_cast<uint8_t*>(base) + mapped - page;
  DWORD old = 0;
  if (!VirtualProtect(guard, page, PAGE_NOACCESS, &old)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  return guard - bytes;
}

void FreeGuarded(void* memory, size_t bytes) {
  if (!memory) return;
  const size_t page = PageSize();
  uint8_t* guard = static_cast<uint8_t*>(memory) + bytes;
  VirtualFree(guard + page - MappedBytes(bytes, page), 0, MEM_RELEASE);
}

}  // namespace brivana::platform
