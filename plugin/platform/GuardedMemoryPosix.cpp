#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "plugin/platform/Platform.h"

namespace brivana::platform {
namespace {

size_t PageSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

// Whole pages for the bytes, then the guard page.
size_t MappedBytes(size_t bytes, size_t page) { return (bytes + page - 1) / page * page + page; }

}  // namespace

void* AllocateGuarded(size_t bytes) {
  const size_t page = PageSize();
  const size_t mapped = MappedBytes(bytes, page);
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  uint8_t* guard = static_cast<uint8_t*>(base) + mapped - page;
  if (mprotect(guard, page, PROT_NONE) != 0) {
    munmap(base, mapped);
    return nullptr;
  }
  return guard - bytes;
}

void FreeGuarded(void* memory, size_t bytes) {
  if (!memory) return;
  const size_t page = PageSize();
  uint8_t* guard = static_cast<uint8_t*>(memory) + bytes;
  munmap(guard + page - MappedBytes(bytes, page), MappedBytes(bytes, page));
}

}  // namespace brivana::platform
