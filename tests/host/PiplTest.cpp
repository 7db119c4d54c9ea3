#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AE_Effect.h"
#include "plugin/host/Pipl.h"
#include "plugin/platform/Platform.h"
#include "tools/hostemu/HostEmu.h"

namespace brivana {
namespace {

uint32_t FourCC(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

struct Property {
  uint32_t vendor = 0, key = 0, id = 0, length = 0;
  std::vector<uint8_t> data;
};

// Reads the PiPL as a Windows host does (little-endian).
class PiplReader {
 public:
  explicit PiplReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool U16(uint32_t& v) {
    if (pos_ + 2 > bytes_.size()) return false;
    v = bytes_[pos_] | (static_cast<uint32_t>(bytes_[pos_ + 1]) << 8);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    uint32_t lo, hi;
    if (!U16(lo) || !U16(hi)) return false;
    v = lo | (hi << 16);
    return true;
  }
  bool Bytes(size_t n, std::vector<uint8_t>& out) {
    if (pos_ + n > bytes_.size()) return false;
    out.assign(bytes_.begin() + static_cast<long>(pos_), bytes_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

uint32_t DataU32(const Property& p) {
  return p.data[0] | (static_cast<uint32_t>(p.data[1]) << 8) | (static_cast<uint32_t>(p.data[2]) << 16) |
         (static_cast<uint32_t>(p.data[3]) << 24);
}
uint32_t DataU16(const Property& p, size_t at) { return p.data[at] | (static_cast<uint32_t>(p.data[at + 1]) << 8); }

bool ZerosFrom(const Property& p, size_t from) {
  for (size_t i = from; i < p.data.size(); ++i) {
    if (p.data[i] != 0) return false;
  }
  return true;
}

size_t Padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

void ExpectPascal(const Property& p, const std::string& text) {
  ASSERT_FALSE(p.data.empty());
  EXPECT_EQ(p.data[0], text.size());
  ASSERT_GE(p.data.size(), 1 + text.size());
  EXPECT_EQ(std::string(p.data.begin() + 1, p.data.begin() + 1 + static_cast<long>(text.size())), text);
  EXPECT_EQ(p.length, Padded(1 + text.size()));
  EXPECT_TRUE(ZerosFrom(p, 1 + text.size()));
}

TEST(Pipl, DecodesToTheThirteenPropertiesAHostReads) {
  const std::vector<uint8_t> bytes = PiplBytes();
  PiplReader r(bytes);
  uint32_t reserved = 0, version = 0, count = 0;
  ASSERT_TRUE(r.U16(reserved) && r.U32(version) && r.U32(count));
  EXPECT_EQ(reserved, 1u);
  EXPECT_EQ(version, 0u);
  ASSERT_EQ(count, 13u);
  std::vector<Property> props(count);
  for (Property& p : props) {
    ASSERT_TRUE(r.U32(p.vendor) && r.U32(p.key) && r.U32(p.id) && r.U32(p.length));
    ASSERT_TRUE(r.Bytes(p.length, p.data));
    EXPECT_EQ(p.vendor, FourCC("8BIM"));
    EXPECT_EQ(p.id, 0u);
    EXPECT_EQ(p.length % 4, 0u);
  }
  EXPECT_TRUE(r.AtEnd());

  const uint32_t keys[] = {FourCC("kind"), FourCC("name"), FourCC("catg"), FourCC("8664"), FourCC("ePVR"),
                           FourCC("eSVR"), FourCC("eVER"), FourCC("eINF"), FourCC("eGLO"), FourCC("eGL2"),
                           FourCC("eMNA"), FourCC("aeFL"), FourCC("eURL")};
  for (size_t i = 0; i < props.size(); ++i) EXPECT_EQ(props[i].key, keys[i]) << "property " << i;

  EXPECT_EQ(props[0].length, 4u);
  EXPECT_EQ(DataU32(props[0]), FourCC("eFKT"));
  ExpectPascal(props[1], "Brivana");
  ExpectPascal(props[2], "Quorvel");
  // The code entry is a C string, zero-terminated and padded.
  EXPECT_EQ(props[3].length, 12u);
  EXPECT_EQ(std::string(props[3].data.begin(), props[3].data.begin() + 10), "EffectMain");
  EXPECT_TRUE(ZerosFrom(props[3], 10));
  EXPECT_EQ(props[4].length, 4u);
  EXPECT_EQ(DataU16(props[4], 0), 2u);
  EXPECT_EQ(DataU16(props[4], 2), 0u);
  EXPECT_EQ(props[5].length, 4u);
  EXPECT_EQ(DataU16(props[5], 0), 13u);
  EXPECT_EQ(DataU16(props[5], 2), 29u);
  EXPECT_EQ(props[6].length, 4u);
  EXPECT_EQ(DataU32(props[6]), 0x00049001u);
  EXPECT_EQ(DataU32(props[6]), PF_VERSION(0, 9, 2, PF_Stage_DEVELOP, 1));
  EXPECT_EQ(props[7].length, 4u);
  EXPECT_EQ(DataU16(props[7], 0), 0u);
  EXPECT_TRUE(ZerosFrom(props[7], 2));
  EXPECT_EQ(DataU32(props[8]), 0x02000002u);
  EXPECT_EQ(DataU32(props[9]), 0x08021400u);
  ExpectPascal(props[10], "Brivana Retouch");
  EXPECT_EQ(props[11].length, 4u);
  EXPECT_EQ(DataU32(props[11]), 0u);
  ExpectPascal(props[12], "");
}

std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The resource compiler must have produced the same bytes the C++ table gives, and the version block.
TEST(ModuleResources, TheWindowsModuleCarriesThePiplAndTheVersionBlock) {
  const std::string path = hostemu::DefaultModulePath();
  if (path.size() < 4 || path.substr(path.size() - 4) != ".aex")
    GTEST_SKIP() << "only the Windows module has resources";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  const std::vector<uint8_t> module((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Contains(module, PiplBytes()));
  for (const char* text : {"Quorvel", "Brivana effect for Premiere Pro and After Effects", "0.9.2", "Brivana"}) {
    EXPECT_TRUE(Contains(module, Utf16(text))) << text;
  }
  // VS_FIXEDFILEINFO: signature, structure version, file version 0.9.2.0, product version 0.9.2.0, ..., OS, type.
  const std::vector<uint8_t> signature = {0xBD, 0x04, 0xEF, 0xFE};
  auto at = std::search(module.begin(), module.end(), signature.begin(), signature.end());
  ASSERT_NE(at, module.end());
  const size_t o = static_cast<size_t>(at - module.begin());
  auto u32 = [&](size_t k) {
    return module[k] | (static_cast<uint32_t>(module[k + 1]) << 8) | (static_cast<uint32_t>(module[k + 2]) << 16) |
           (static_cast<uint32_t>(module[k + 3]) << 24);
  };
  EXPECT_EQ(u32(o + 8), 0x00000009u);   // file version 0.9
  EXPECT_EQ(u32(o + 12), 0x00020000u);  // .2.0
  EXPECT_EQ(u32(o + 16), 0x00000009u);
  EXPECT_EQ(u32(o + 20), 0x00020000u);
  EXPECT_EQ(u32(o + 32), 0x00040004u);  // VOS_NT_WINDOWS32
  EXPECT_EQ(u32(o + 36), 2u);           // VFT_DLL
}

}  // namespace
}  // namespace brivana
