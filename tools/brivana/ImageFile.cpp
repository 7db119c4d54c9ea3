#include "tools/brivana/ImageFile.h"

#include <algorithm>
#include <cctype>

#include "tools/brivana/Pictures.h"

namespace brivana::cli {

bool ReadImage(const std::string& path, Image& image, std::string& error) {
  Picture picture;
  if (!ReadPicture(path, picture, error)) return false;
  Image out;
  out.width = picture.width;
  out.height = picture.height;
  out.bits = picture.bits;
  if (picture.bits == 16) {
    out.rgba16 = std::move(picture.rgba);
  } else {
    out.rgba8.assign(picture.rgba.begin(), picture.rgba.end());
  }
  image = std::move(out);
  return true;
}

std::vector<uint8_t> Rgba8(const Image& image) {
  if (image.bits != 16) return image.rgba8;
  Picture deep;
  deep.width = image.width;
  deep.height = image.height;
  deep.bits = 16;
  deep.rgba = image.rgba16;
  const Picture eight = AtBits(deep, 8);
  return std::vector<uint8_t>(eight.rgba.begin(), eight.rgba.end());
}

bool WriteImage(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, std::string& error) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".png") != 0) {
    error = "cannot write " + path + ": pictures are written as PNG files, named .png";
    return false;
  }
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bits = 8;
  picture.rgba.assign(rgba.begin(), rgba.end());
  return WritePicture(path, picture, error);
}

}  // namespace brivana::cli
