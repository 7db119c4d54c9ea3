// Still pictures for brivana render: PNG and TIFF at 8 or 16 bits per channel, JPEG at 8, read and written as RGBA.
// Files are written whole under a temporary name and renamed at the end, so a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brivana::cli {

struct Picture {
  int width = 0, height = 0;
  int bits = 8;                // 8 or 16
  std::vector<uint16_t> rgba;  // width x height x 4 values, 0 .. 2^bits - 1
  bool alpha = false;          // the alpha values mean something: read from a file that has them, written only then
};

// Reads a PNG, JPEG or TIFF file, by its content. False with a message naming the file when it cannot: the
// reader's own reason is kept, and a file cut short says so.
bool ReadPicture(const std::string& path, Picture& picture, std::string& error);

// Writes by the name's ending: .png (8 or 16 bits), .jpg / .jpeg (8 bits), .tif / .tiff (8 or 16 bits); RGB, or
// RGBA when the picture has alpha (JPEG never).
bool WritePicture(const std::string& path, const Picture& picture, std::string& error);

// Whether the name ends like a picture file the tool reads and writes.
bool IsPictureName(const std::string& path);

// The picture at the other depth (16 to 8 rounds; 8 to 16 multiplies by 257).
Picture AtBits(const Picture& picture, int bits);

// Replaces target with the file at temporary, or removes temporary and says why not.
bool MoveIntoPlace(const std::string& temporary, const std::string& target, std::string& error);
// A name beside target for writing before the rename, keeping target's ending ("clip.mp4" -> "clip.partial.mp4").
std::string TemporaryNameFor(const std::string& target);
void RemoveFile(const std::string& path);

}  // namespace brivana::cli
