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
