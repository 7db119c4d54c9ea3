// The brivana tool's image files and the faces command's handling of bad input (no model needed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/faces/FakeRuntime.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/ImageFile.h"

namespace brivana {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::WriteText;

uint32_t Crc(const std::string& bytes) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<uint32_t>(data.size())) + type + data + Be32(Crc(type + data));
}

// A 16-bit RGBA PNG, written by hand with stored (uncompressed) deflate blocks.
std::string Png16(int w, int h, const std::vector<uint16_t>& rgba) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < w * 4; ++x) {
      const uint16_t v = rgba[static_cast<size_t>(y) * w * 4 + x];
      raw += static_cast<char>(v >> 8);
      raw += static_cast<char>(v & 0xff);
    }
  }
  std::string z = "\x78\x01";
  for (size_t at = 0; at < raw.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n == raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xff), z += static_cast<char>(n >> 8), z += static_cast<char>(~n & 0xff),
        z += static_cast<char>((~n >> 8) & 0xff);
    z += raw.substr(at, n);
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  z += Be32((b << 16) | a);
  const std::string header = Be32(w) + Be32(h) + std::string("\x10\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", z) + Chunk("IEND", "");
}

TEST(ImageFile, Reads16BitPngAtFullPrecision) {
  TempFolder folder;
  const std::vector<uint16_t> rgba = {0, 257,   65535, 65535, 1000,  40000, 12345, 32768,
                                      7, 65534, 30000, 0,     65535, 0,     256,   65535};
  const std::string path = (folder.path() / "deep.png").string();
  WriteText(folder.path() / "deep.png", Png16(2, 2, rgba));
  cli::Image image;
  std::string error;
  ASSERT_TRUE(cli::ReadImage(path, image, error)) << error;
  EXPECT_EQ(image.bits, 16);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.rgba16, rgba);
  const std::vector<uint8_t> eight = cli::Rgba8(image);
  EXPECT_EQ(eight[1], 1);    // 257 / 257
  EXPECT_EQ(eight[4], 4);    // 1000 / 257 = 3.9
  EXPECT_EQ(eight[5], 156);  // 40000 / 257 = 155.6
}

TEST(ImageFile, WritesWholeFilesThatReadBack) {
  TempFolder folder;
  std::vector<uint8_t> rgba(37 * 23 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : i * 7);
  std::string error;
  const std::string png = (folder.path() / "out.png").string();
  ASSERT_TRUE(cli::WriteImage(png, rgba, 37, 23, error)) << error;
  cli::Image back;
  ASSERT_TRUE(cli::ReadImage(png, back, error)) << error;
  EXPECT_EQ(back.bits, 8);
  EXPECT_EQ(back.rgba8, rgba);

  const std::string upper = (folder.path() / "OUT2.PNG").string();
  ASSERT_TRUE(cli::WriteImage(upper, rgba, 37, 23, error)) << error;
  EXPECT_FALSE(cli::WriteImage((folder.path() / "out.jpg").string(), rgba, 37, 23, error));
  EXPECT_NE(error.find("PNG"), std::string::npos) << error;

  // A folder that does not exist: an error, and nothing left behind.
  const fs::path missing = folder.path() / "no" / "such" / "out.png";
  EXPECT_FALSE(cli::WriteImage(missing.string(), rgba, 37, 23, error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_FALSE(cli::WriteImage((folder.path() / "bad.png").string(), rgba, 36, 23, error));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST(ImageFile, UnreadableFilesGiveClearErrors) {
  TempFolder folder;
  WriteText(folder.path() / "empty.png", "");
  WriteText(folder.path() / "text.png", "hello, this is not a picture");
  // A real PNG cut short after its header.
  std::vector<uint16_t> px(64 * 64 * 4, 999);
  WriteText(folder.path() / "cut.png", Png16(64, 64, px).substr(0, 120));
  // A JPEG whose Huffman table claims 16 x 17 = 272 codes, more than the decoder's table of 256 holds.
  // Fill bytes before the start-of-image marker, which the decoder skips.
  std::string huffman = "\xFF\xFF\xD8\xFF\xC4";
  huffman += std::string("\x00\x13\x00", 3) + std::string(16, '\x11') + std::string("\xFF\xDA\x00\x02\xFF\xD9", 6);
  WriteText(folder.path() / "huffman.jpg", huffman);
  // A PNG header claiming 4294967291 x 4194303993 pixels: the product overflows 64-bit signed arithmetic.
  WriteText(folder.path() / "vast.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\xff\xff\xff\xfb\xf9\xff\xff\xf9"
                                                    "\x08\x06\0\0\0",
                                                    29));
  fs::create_directory(folder.path() / "folder.png");
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c : {Case{"missing.png", "no such file"}, Case{"empty.png", "is empty"},
                        Case{"text.png", "is not a PNG, JPEG or TIFF picture"}, Case{"cut.png", "is cut short"},
                        Case{"folder.png", "is a folder"}, Case{"huffman.jpg", "Huffman table"},
                        Case{"vast.png", "more than the tool reads"}}) {
    cli::Image image;
    std::string error;
    const std::string path = (folder.path() / c.name).string();
    EXPECT_FALSE(cli::ReadImage(path, image, error)) << c.name;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

int RunFaces(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), "faces");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = FacesCommand(static_cast<int>(argv.size()), argv.data());
  const std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
  if (out) *out = o;
  if (err) *err = e;
  return code;
}

TEST(FacesCommand, BadArgumentsAndFilesAreReported) {
  std::string err;
  EXPECT_EQ(RunFaces({}, nullptr, &err), 2);
  EXPECT_NE(err.find("name an image"), std::string::npos) << err;
  EXPECT_EQ(RunFaces({"a.png", "b.png"}, nullptr, &err), 2);
  EXPECT_EQ(RunFaces({"a.png", "--draw"}, nullptr, &err), 2);
  EXPECT_NE(err.find("--draw needs a file name"), std::string::npos) << err;
  EXPECT_EQ(RunFaces({"a.png", "--frobnicate"}, nullptr, &err), 2);
  EXPECT_EQ(RunFaces({"a.png", "--draw", "a.png"}, nullptr, &err), 2);
  std::string out;
  EXPECT_EQ(RunFaces({"--help"}, &out), 0);
  EXPECT_NE(out.find("usage: brivana faces"), std::string::npos);

  TempFolder folder;
  const std::string missing = (folder.path() / "missing.jpg").string();
  EXPECT_EQ(RunFaces({missing}, &out, &err), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_NE(err.find("brivana faces: cannot open " + missing), std::string::npos) << err;
}

}  // namespace
}  // namespace brivana
