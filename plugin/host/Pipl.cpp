#include "plugin/host/Pipl.h"

#include <cstddef>

#include "plugin/host/Registration.h"

namespace brivana {

namespace {

void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  Append16(out, v & 0xFFFF);
  Append16(out, v >> 16);
}

template <std::size_t N>
void AppendBytes(std::vector<uint8_t>& out, const char (&text)[N]) {
  for (std::size_t i = 0; i + 1 < N; ++i) out.push_back(static_cast<uint8_t>(text[i]));
}

}  // namespace

std::vector<uint8_t> PiplBytes() {
  std::vector<uint8_t> out;
#define BRIVANA_CPP_W16(v) Append16(out, (v));
#define BRIVANA_CPP_W32(v) Append32(out, (v));
#define BRIVANA_CPP_BYTES(s) AppendBytes(out, s);
  BRIVANA_PIPL(BRIVANA_CPP_W16, BRIVANA_CPP_W32, BRIVANA_CPP_BYTES)
#undef BRIVANA_CPP_W16
#undef BRIVANA_CPP_W32
#undef BRIVANA_CPP_BYTES
  return out;
}

}  // namespace brivana
