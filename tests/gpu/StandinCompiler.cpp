// Loads the stand-in's d3dcompiler_47.dll from the build's bin folder before any test runs, as an installed
// compiler would be on Windows. The GPU code then finds it by its bare name, as it asks for it: the loaded library
// answers to that name (its soname). Without this, a sanitizer's dlopen would search from the sanitizer's run time
// rather than from the test program's run path.
#include <dlfcn.h>

#include <cstdio>

#include "D3D11Standin.h"

namespace {

const bool kLoaded = [] {
  void* library = dlopen(BRIVANA_BIN_DIR "/d3dcompiler_47.dll", RTLD_NOW | RTLD_GLOBAL);
  if (!library) std::fprintf(stderr, "stand-in compiler not loaded: %s\n", dlerror());
  return library != nullptr;
}();

}  // namespace

// Mesa's software Vulkan device keeps a few allocations of every compute pipeline where LeakSanitizer cannot see
// them; the stand-in's pipelines live for the whole process by design. Only allocations made inside that driver
// are exempt.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\n"; }
