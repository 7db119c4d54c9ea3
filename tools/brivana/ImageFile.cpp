#include "tools/brivana/ImageFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
// Debian's stb, with its functions static so that other users of stb in the same program do not clash. The
// Windows cross compiler does not search /usr/include, so the headers are named there when needed.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if __has_include(<stb/stb_image.h>)
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#else
#include "/usr/include/stb/stb_image.h"
#include "/usr/include/stb/stb_image_write.h"
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace brivana::cli {
namespace {

// Pictures beyond this many pixels are refused before decoding (a 16-bit RGBA copy would pass 2 GB).
constexpr int64_t kMaxPixels = int64_t(1) << 28;

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8) {
#if defined(__cpp_char8_t)
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return fs::u8path(utf8);
#endif
}

bool ReadBytes(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
  std::error_code ec;
  const fs::path p = PathOf(path);
  if (fs::is_directory(p, ec)) {
    error = path + " is a folder, not an image file";
    return false;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + (fs::exists(p, ec) ? "" : ": no such file");
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* p = static_cast<const unsigned char*>(data);
  out->insert(out->end(), p, p + size);
}

bool EndsWith(std::string text, const std::string& tail) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool ReadImage(const std::string& path, Image& image, std::string& error) {
  std::vector<unsigned char> bytes;
  if (!ReadBytes(path, bytes, error)) return false;
  if (bytes.empty()) {
    error = path + " is empty";
    return false;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    error = path + " is too large to read";
    return false;
  }
  const int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) {
    error = path + " is not a PNG or JPEG image the tool can read (" + stbi_failure_reason() + ")";
    return false;
  }
  if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPixels) {
    error = path + " is " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than the tool reads";
    return false;
  }
  Image out;
  if (stbi_is_16_bit_from_memory(bytes.data(), size)) {
    stbi_us* px = stbi_load_16_from_memory(bytes.data(), size, &w, &h, &channels, 4);
    if (!px) {
      error = path + " could not be decoded (" + stbi_failure_reason() + ")";
      return false;
    }
    out.bits = 16;
    out.rgba16.assign(px, px + size_t(w) * h * 4);
    stbi_image_free(px);
  } else {
    stbi_uc* px = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4);
    if (!px) {
      error = path + " could not be decoded (" + stbi_failure_reason() + ")";
      return false;
    }
    out.bits = 8;
    out.rgba8.assign(px, px + size_t(w) * h * 4);
    stbi_image_free(px);
  }
  out.width = w;
  out.height = h;
  image = std::move(out);
  return true;
}

std::vector<uint8_t> Rgba8(const Image& image) {
  if (image.bits != 16) return image.rgba8;
  std::vector<uint8_t> out(image.rgba16.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((image.rgba16[i] * 255u + 32767u) / 65535u);
  return out;
}

bool WriteImage(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, std::string& error) {
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * height * 4) {
    error = "no picture to write to " + path;
    return false;
  }
  if (!EndsWith(path, ".png")) {
    error = "cannot write " + path + ": pictures are written as PNG files, named .png";
    return false;
  }
  std::vector<unsigned char> encoded;
  const int ok = stbi_write_png_to_func(Append, &encoded, width, height, 4, rgba.data(), width * 4);
  if (!ok || encoded.empty()) {
    error = "could not encode the picture for " + path;
    return false;
  }
  const fs::path target = PathOf(path);
  fs::path temporary = target;
  temporary += ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      error = "cannot write " + path;
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace brivana::cli
