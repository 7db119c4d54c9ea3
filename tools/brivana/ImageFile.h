// Still images for the faces command, kept apart in 8 and 16 bits: any picture the tool reads in, PNG out, as RGBA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brivana::cli {

// An RGBA picture, rows packed, at 8 or 16 bits per channel (16-bit PNG files keep their precision).
struct Image {
  int width = 0, height = 0;
  int bits = 8;                  // 8 or 16
  std::vector<uint8_t> rgba8;    // bits == 8: width x height x 4 values
  std::vector<uint16_t> rgba16;  // bits == 16: width x height x 4 values, 0..65535
};

// Reads a PNG, JPEG or TIFF file. False with a message naming the file when it cannot be read or decoded.
bool ReadImage(const std::string& path, Image& image, std::string& error);

// The picture at 8 bits per channel (16-bit values rounded).
std::vector<uint8_t> Rgba8(const Image& image);

// Writes an 8-bit RGBA picture as a PNG file (the name must end in .png). The file is written whole under a
// temporary name and then renamed, so a failure never leaves part of a file behind.
bool WriteImage(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, std::string& error);

}  // namespace brivana::cli
