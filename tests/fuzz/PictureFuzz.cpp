// The picture readers of the brivana tool on any file: PNG, JPEG and TIFF, 8 and 16 bits, told apart by content.
// What must hold: no crash, hang or sanitizer report; a picture read has exactly width x height RGBA values, each
// within its bit depth; a file that is not read gives a message.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/brivana/ImageFile.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/TiffFile.h"

namespace {

// Debian's stb (2022-09) builds a JPEG Huffman table without checking that its 16 code counts add up to at most 256,
// then stores that many code values into a table of 256 bytes: a file can overwrite the decoder's state well past
// the table (the sanitizers see only the first byte, a write to size[257]). Reported for the tool's reader; until it
// refuses such files, the target leaves them out so that a run can find anything else.
constexpr bool kSkipOverfullJpegHuffmanTables = true;

// Whether any "define Huffman table" segment (marker FF C4) holds a table of more than 256 codes. Bytes past the
// end count as 0, as stb reads them.
bool OverfullJpegHuffmanTable(const uint8_t* data, size_t size) {
  auto at = [&](size_t i) -> size_t { return i < size ? data[i] : 0; };
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0xC4) continue;
    long left = static_cast<long>(at(i + 2) << 8 | at(i + 3)) - 2;
    size_t pos = i + 4;
    while (left > 0) {
      size_t n = 0;
      for (size_t k = 0; k < 16; ++k) n += at(pos + 1 + k);
      if (n > 256) return true;
      pos += 17 + n;
      left -= static_cast<long>(17 + n);
    }
  }
  return false;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckPicture(bool ok, const brivana::cli::Picture& p, const std::string& error) {
  if (!ok) {
    Check(!error.empty());
    return;
  }
  Check(p.width > 0 && p.height > 0 && (p.bits == 8 || p.bits == 16));
  Check(p.rgba.size() == static_cast<size_t>(p.width) * p.height * 4);
  for (uint16_t v : p.rgba) Check(v < (1u << p.bits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivana::cli;
  if (kSkipOverfullJpegHuffmanTables && OverfullJpegHuffmanTable(data, size)) return 0;
  // The readers take a path, as the tool hands them one: the input goes to a file of this process's own.
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/brivana-fuzz-picture-" + std::to_string(getpid());
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  Picture picture;
  std::string error;
  CheckPicture(ReadPicture(path, picture, error), picture, error);
  Picture tiff;
  std::string tiffError;
  CheckPicture(ReadTiff(path, tiff, tiffError), tiff, tiffError);
  Image image;
  std::string imageError;
  if (ReadImage(path, image, imageError)) {
    const size_t n = static_cast<size_t>(image.width) * image.height * 4;
    Check(image.bits == 8 ? image.rgba8.size() == n : image.rgba16.size() == n);
    Check(Rgba8(image).size() == n);
  } else {
    Check(!imageError.empty());
  }
  return 0;
}
