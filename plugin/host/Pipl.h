// The registration resource (PiPL) as bytes, built from the same definition Brivana.rc compiles into the Windows
// module, so tests can decode exactly what a host reads.
#pragma once

#include <cstdint>
#include <vector>

namespace brivana {

std::vector<uint8_t> PiplBytes();

}  // namespace brivana
