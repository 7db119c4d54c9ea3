// The files an installation consists of, in the order they are written, and where their bytes come from.
#pragma once

#include <cstddef>
#include <functional>

namespace brivana {

// One file of the installation: the resource (type RT_RCDATA) the program carries it in, and its name in the
// install folder.
struct PayloadRow {
  int resourceId;
  const char* fileName;
};

constexpr int kPayloadRowCount = 6;

// The plug-in module comes first: its presence alone marks the plug-in as installed.
extern const PayloadRow kPayloadRows[kPayloadRowCount];

// Bytes of one payload file, owned by whoever supplied them (the program's own resources, or a test).
struct PayloadBytes {
  const void* data = nullptr;
  size_t size = 0;
};

// Looks up the bytes for a resource id; false when the resource is missing or cannot be loaded.
using PayloadSource = std::function<bool(int resourceId, PayloadBytes& bytes)>;

}  // namespace brivana
