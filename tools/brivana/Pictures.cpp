#include "tools/brivana/Pictures.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tools/brivana/TiffFile.h"
#include "tools/brivana/Utf8Path.h"

// stb's functions are made static here, so this file does not clash with another user of stb in the same program.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace brivana::cli {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMaxPixels = static_cast<int64_t>(1) << 28;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  const std::string t = Lower(text);
  return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Kind { Png, Jpeg, Tiff, Unknown };

Kind KindOfName(const std::string& path) {
  if (EndsWith(path, ".png")) return Kind::Png;
  if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) return Kind::Jpeg;
  if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) return Kind::Tiff;
  return Kind::Unknown;
}

bool ReadBytes(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
  std::error_code ec;
  const fs::path p = PathOf(path);
  if (fs::is_directory(p, ec)) {
    error = path + " is a folder, not a picture";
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

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error) {
  const std::string temporary = TemporaryNameFor(path);
  {
    std::ofstream out(PathOf(temporary), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      RemoveFile(temporary);
      error = "cannot write " + path;
      return false;
    }
  }
  return MoveIntoPlace(temporary, path, error);
}

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* p = static_cast<const unsigned char*>(data);
  out->insert(out->end(), p, p + size);
}

uint32_t Crc32(const unsigned char* data, size_t n, uint32_t crc = 0) {
  static uint32_t table[256] = {};
  static bool filled = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)filled;
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBigEndian(std::vector<unsigned char>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

void Chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian(out, Crc32(&out[start], out.size() - start));
}

// stb writes 8-bit PNG only; 16-bit PNG is put together here around stb's deflate.
bool EncodePng16(const Picture& p, std::vector<unsigned char>& out) {
  const size_t channels = p.alpha ? 4 : 3;
  std::vector<unsigned char> raw;
  raw.reserve((static_cast<size_t>(p.width) * channels * 2 + 1) * p.height);
  for (int y = 0; y < p.height; ++y) {
    raw.push_back(0);  // no filter
    const uint16_t* row = &p.rgba[static_cast<size_t>(y) * p.width * 4];
    for (size_t x = 0; x < size_t(p.width); ++x) {
      for (size_t c = 0; c < channels; ++c) {
        raw.push_back(static_cast<unsigned char>(row[x * 4 + c] >> 8));
        raw.push_back(static_cast<unsigned char>(row[x * 4 + c] & 0xFF));
      }
    }
  }
  if (raw.size() > static_cast<size_t>(INT32_MAX)) return false;
  int packedSize = 0;
  unsigned char* packed = stbi_zlib_compress(raw.data(), static_cast<int>(raw.size()), &packedSize, 6);
  if (!packed) return false;
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.assign(signature, signature + 8);
  std::vector<unsigned char> header;
  PutBigEndian(header, static_cast<uint32_t>(p.width));
  PutBigEndian(header, static_cast<uint32_t>(p.height));
  // 16 bits, RGB or RGBA, deflate, adaptive filters, no interlace
  header.insert(header.end(), {16, static_cast<unsigned char>(p.alpha ? 6 : 2), 0, 0, 0});
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", std::vector<unsigned char>(packed, packed + packedSize));
  STBIW_FREE(packed);
  Chunk(out, "IEND", {});
  return true;
}

uint32_t BigEndian(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

bool IsPng(const std::vector<unsigned char>& b) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return b.size() >= 8 && std::equal(kSignature, kSignature + 8, b.begin());
}

bool IsJpeg(const std::vector<unsigned char>& b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

// A PNG file is whole when its chunks run up to the end chunk; a cut one stops inside a chunk or before IEND.
bool PngIsWhole(const std::vector<unsigned char>& b) {
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const uint32_t length = BigEndian(&b[at]);
    if (length > b.size() - at - 12) return false;
    if (std::equal(&b[at + 4], &b[at + 8], "IEND")) return true;
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}

// A JPEG file is whole when its end marker follows its last scan (the coded data never holds a marker, so the
// last start-of-scan marker is the picture's own, after any thumbnail).
bool JpegIsWhole(const std::vector<unsigned char>& b) {
  size_t lastScan = 0;
  for (size_t i = 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) lastScan = i;
  if (lastScan == 0) return false;
  for (size_t i = lastScan + 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
  return false;
}

// Whether a JPEG's file is too small for the size its header claims. Every 8 x 8 block of every component costs at
// least one bit (its DC code), and no component is sampled coarser than 1 in 4, so a real picture has at least a bit
// for each 32 x 32 pixels. A file with fewer is cut or broken: the decoder would fill the missing picture with
// whatever the broken data says, and for a large claimed size spend seconds doing so.
bool JpegTooShortForSize(size_t bytes, int w, int h) {
  const uint64_t blocks = (static_cast<uint64_t>(w) + 31) / 32 * ((static_cast<uint64_t>(h) + 31) / 32);
  return static_cast<uint64_t>(bytes) * 8 < blocks;
}

// Whether a "define Huffman table" segment (marker FF C4) holds a table of more than 256 codes. The JPEG decoder
// stores that many code values into a table of 256 without checking, so such a file could overwrite its memory; it
// is refused before the decoder sees it. Bytes past the end count as 0, as the decoder reads them.
bool OverfullHuffmanTable(const std::vector<unsigned char>& b) {
  auto at = [&](size_t i) -> size_t { return i < b.size() ? b[i] : 0; };
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] != 0xFF || b[i + 1] != 0xC4) continue;
    int64_t left = static_cast<int64_t>(at(i + 2) << 8 | at(i + 3)) - 2;
    size_t pos = i + 4;
    while (left > 0) {
      size_t codes = 0;
      for (size_t k = 0; k < 16; ++k) codes += at(pos + 1 + k);
      if (codes > 256) return true;
      pos += 17 + codes;
      left -= static_cast<int64_t>(17 + codes);
    }
  }
  return false;
}

std::string TooLarge(const std::string& path, int64_t w, int64_t h) {
  return path + " is " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than the tool reads";
}

}  // namespace

bool IsPictureName(const std::string& path) { return KindOfName(path) != Kind::Unknown; }

std::string TemporaryNameFor(const std::string& target) {
  const fs::path p = PathOf(target);
  fs::path temporary = p;
  temporary.replace_filename(p.stem().u8string() + ".partial" + p.extension().u8string());
  const auto u8 = temporary.u8string();
  return std::string(u8.begin(), u8.end());
}

void RemoveFile(const std::string& path) {
  std::error_code ignored;
  fs::remove(PathOf(path), ignored);
}

bool MoveIntoPlace(const std::string& temporary, const std::string& target, std::string& error) {
  std::error_code ec;
  fs::rename(PathOf(temporary), PathOf(target), ec);
  if (ec) {
    RemoveFile(temporary);
    error = "cannot write " + target + " (" + ec.message() + ")";
    return false;
  }
  return true;
}

Picture AtBits(const Picture& picture, int bits) {
  if (picture.bits == bits) return picture;
  Picture out = picture;
  out.bits = bits;
  for (uint16_t& v : out.rgba) {
    v = bits == 16 ? static_cast<uint16_t>(v * 257u) : static_cast<uint16_t>((v * 255u + 32767u) / 65535u);
  }
  return out;
}

bool ReadPicture(const std::string& path, Picture& picture, std::string& error) {
  std::vector<unsigned char> bytes;
  if (!ReadBytes(path, bytes, error)) return false;
  if (bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                            (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42))) {
    return ReadTiff(path, picture, error);
  }
  if (bytes.empty()) {
    error = path + " is empty";
    return false;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    error = path + " is too large to read";
    return false;
  }
  const bool png = IsPng(bytes), jpeg = IsJpeg(bytes);
  // The size a PNG header claims is looked at before stb, which would only say it cannot decode so large a picture.
  if (png && bytes.size() >= 24 && std::equal(&bytes[12], &bytes[16], "IHDR") &&
      static_cast<uint64_t>(BigEndian(&bytes[16])) * BigEndian(&bytes[20]) > static_cast<uint64_t>(kMaxPixels)) {
    error = TooLarge(path, BigEndian(&bytes[16]), BigEndian(&bytes[20]));
    return false;
  }
  if ((png && !PngIsWhole(bytes)) || (jpeg && !JpegIsWhole(bytes))) {
    error = path + " is cut short: the " + std::string(png ? "PNG" : "JPEG") + " data ends early";
    return false;
  }
  // The decoder takes anything that opens with a start-of-image marker for a JPEG, fill bytes (FF) before it
  // included.
  if (!bytes.empty() && bytes[0] == 0xFF && OverfullHuffmanTable(bytes)) {
    error = path + " is a JPEG picture the tool cannot read (a Huffman table holds more than 256 codes)";
    return false;
  }
  const int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) {
    error = png || jpeg ? path + " is a " + std::string(png ? "PNG" : "JPEG") + " picture the tool cannot read (" +
                              stbi_failure_reason() + ")"
                        : path + " is not a PNG, JPEG or TIFF picture the tool can read";
    return false;
  }
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxPixels) {
    error = TooLarge(path, w, h);
    return false;
  }
  if (!png && JpegTooShortForSize(bytes.size(), w, h)) {
    error = path + " is cut short: the JPEG data ends early";
    return false;
  }
  Picture out;
  out.width = w;
  out.height = h;
  out.alpha = channels == 2 || channels == 4;
  const size_t n = static_cast<size_t>(w) * h * 4;
  if (stbi_is_16_bit_from_memory(bytes.data(), size)) {
    stbi_us* px = stbi_load_16_from_memory(bytes.data(), size, &w, &h, &channels, 4);
    if (!px) {
      error = path + " could not be decoded (" + stbi_failure_reason() + ")";
      return false;
    }
    out.bits = 16;
    out.rgba.assign(px, px + n);
    stbi_image_free(px);
  } else {
    stbi_uc* px = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4);
    if (!px) {
      error = path + " could not be decoded (" + stbi_failure_reason() + ")";
      return false;
    }
    out.bits = 8;
    out.rgba.assign(px, px + n);
    stbi_image_free(px);
  }
  picture = std::move(out);
  return true;
}

bool WritePicture(const std::string& path, const Picture& picture, std::string& error) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4) {
    error = "no picture to write to " + path;
    return false;
  }
  const Kind kind = KindOfName(path);
  if (kind == Kind::Tiff) {
    const std::string temporary = TemporaryNameFor(path);
    if (!WriteTiff(temporary, picture, error)) {
      RemoveFile(temporary);
      return false;
    }
    return MoveIntoPlace(temporary, path, error);
  }
  if (kind == Kind::Unknown) {
    error = "cannot write " + path + ": name it .png, .jpg or .tiff";
    return false;
  }
  std::vector<unsigned char> encoded;
  bool ok;
  if (kind == Kind::Png && picture.bits == 16) {
    ok = EncodePng16(picture, encoded);
  } else {
    const Picture p8 = AtBits(picture, 8);
    const int channels = picture.alpha && kind == Kind::Png ? 4 : 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(p8.width) * p8.height * channels);
    for (size_t i = 0, n = static_cast<size_t>(p8.width) * p8.height; i < n; ++i)
      for (int c = 0; c < channels; ++c) pixels[i * channels + c] = static_cast<unsigned char>(p8.rgba[i * 4 + c]);
    ok = kind == Kind::Jpeg
             ? stbi_write_jpg_to_func(Append, &encoded, p8.width, p8.height, channels, pixels.data(), 92) != 0
             : stbi_write_png_to_func(Append, &encoded, p8.width, p8.height, channels, pixels.data(),
                                      p8.width * channels) != 0;
  }
  if (!ok || encoded.empty()) {
    error = "could not encode the picture for " + path;
    return false;
  }
  return WriteBytes(path, encoded, error);
}

}  // namespace brivana::cli
