// Writes the seed inputs of the fuzz targets into FOLDER/module, FOLDER/pictures and FOLDER/model_outputs: inputs
// laid out field by field as each target reads them, and pictures written by the tool's own writers.
//   fuzz_seeds FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/host/Controls.h"
#include "tests/fuzz/FuzzBytes.h"
#include "tools/brivana/Pictures.h"
#include "tools/hostemu/HostWorlds.h"

namespace {

using brivana::fuzz::FuzzWriter;
namespace fs = std::filesystem;

bool WriteSeed(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Two pixels (skin, then a darker one) in a layout's own bytes; the target repeats them over the frame.
std::vector<uint8_t> PixelBytes(brivana::hostemu::Layout layout) {
  auto world = brivana::hostemu::NewWorld(layout, 2, 1);
  const uint8_t rgba[8] = {210, 160, 130, 255, 90, 60, 50, 255};
  brivana::hostemu::PutRgba8(*world, rgba);
  return std::vector<uint8_t>(world->bytes.begin(), world->bytes.end());
}

// Fifty skin pixels and one whose red is NaN, in a float layout: about 2 % of the frame is not finite, spread evenly.
std::vector<uint8_t> PixelBytesWithNaN(brivana::hostemu::Layout layout) {
  auto world = brivana::hostemu::NewWorld(layout, 51, 1);
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 51; ++i) rgba.insert(rgba.end(), {210, 160, 130, 255});
  brivana::hostemu::PutRgba8(*world, rgba.data());
  const float nan = NAN;
  const size_t red = layout == brivana::hostemu::Layout::Bgra32f ? 2 : 1;
  std::memcpy(&world->bytes[(50 * 4 + red) * sizeof(float)], &nan, sizeof nan);
  return std::vector<uint8_t>(world->bytes.begin(), world->bytes.end());
}

enum class Controls { Defaults, InRange, Wild };

std::vector<uint8_t> ModuleSeed(int layout, int side, int faces, Controls controls, uint16_t faults,
                                bool nanPixels = false) {
  FuzzWriter w;
  w.Put<uint8_t>(static_cast<uint8_t>(layout)).Put<uint16_t>(side - 1).Put<uint16_t>(side - 1);
  w.Put<uint8_t>(1);                  // 4 bytes of row padding
  w.Put<uint8_t>(2).Put<uint8_t>(1);  // three frames, the middle one rendered
  w.Put<uint8_t>(static_cast<uint8_t>(faces));
  for (int i = 0; i < faces; ++i) {
    const float width = 0.6f * side / faces;
    w.Put<float>(width * (i + 0.5f) + 0.2f * side / faces).Put<float>(0.45f * side).Put<float>(width);
    w.Put<uint8_t>(0);  // no coordinate overwritten
  }
  for (const brivana::Control& c : brivana::Controls()) {
    switch (controls) {
      case Controls::Defaults:
        w.Put<uint8_t>(0);
        break;
      case Controls::InRange:
        w.Put<uint8_t>(5);
        if (c.kind == brivana::ControlKind::FloatSlider)
          w.Put<uint16_t>(45000);
        else if (c.kind == brivana::ControlKind::Popup)
          w.Put<uint8_t>(1);
        else if (c.kind == brivana::ControlKind::Checkbox)
          w.Put<int32_t>(0);
        else if (c.kind == brivana::ControlKind::Color)
          w.Put<uint8_t>(200).Put<uint8_t>(90).Put<uint8_t>(80);
        break;
      case Controls::Wild:
        w.Put<uint8_t>(6);
        if (c.kind == brivana::ControlKind::FloatSlider)
          w.Put<double>(c.position % 2 ? 1e300 : NAN);
        else if (c.kind == brivana::ControlKind::Popup)
          w.Put<int32_t>(c.position % 2 ? 1000 : -5);
        else if (c.kind == brivana::ControlKind::Checkbox)
          w.Put<int32_t>(-1);
        else if (c.kind == brivana::ControlKind::Color)
          w.Put<uint8_t>(255).Put<uint8_t>(0).Put<uint8_t>(255);
        break;
    }
  }
  w.Put<uint16_t>(faults);
  if (faults & 8) w.Put<uint8_t>(0);
  if (faults & 16) w.Put<uint8_t>(2);
  if (faults & 32) w.Put<uint8_t>(0);
  if (faults & 64) w.Put<uint8_t>(brivana::kParamSmooth);
  const auto l = static_cast<brivana::hostemu::Layout>(layout);
  return w.Append(nanPixels ? PixelBytesWithNaN(l) : PixelBytes(l)).bytes;
}

std::vector<uint8_t> ModelOutputSeed(float value, uint16_t imageWidth, uint16_t imageHeight) {
  FuzzWriter w;
  w.Put<uint8_t>(0).Put<uint16_t>(imageWidth - 1).Put<uint16_t>(imageHeight - 1).Put<uint8_t>(0);
  w.Put<uint16_t>(0);
  // A few values repeated over every tensor: the scores pass or fail the threshold everywhere, the boxes and key
  // points sit near each cell.
  const float pattern[] = {value, value, 0.1f, -0.2f, 0.3f, 0.05f, 128.0f, 96.0f, 0.0f, 160.0f, 120.0f};
  for (float v : pattern) w.Put<float>(v);
  return w.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  for (const char* target : {"module", "pictures", "model_outputs"}) fs::create_directories(root / target, ec);
  bool ok = true;

  int n = 0;
  for (int layout = 0; layout < 5; ++layout) {
    ok &=
        WriteSeed(root / "module" / ("seed-" + std::to_string(n++)), ModuleSeed(layout, 96, 1, Controls::Defaults, 0));
    ok &= WriteSeed(root / "module" / ("seed-" + std::to_string(n++)), ModuleSeed(layout, 72, 2, Controls::InRange, 0));
    ok &= WriteSeed(root / "module" / ("seed-" + std::to_string(n++)), ModuleSeed(layout, 80, 1, Controls::Wild, 0));
  }
  ok &= WriteSeed(root / "module" / ("seed-" + std::to_string(n++)), ModuleSeed(0, 96, 1, Controls::Defaults, 8 | 32));
  ok &= WriteSeed(root / "module" / ("seed-" + std::to_string(n++)), ModuleSeed(3, 96, 1, Controls::Defaults, 16 | 64));
  ok &= WriteSeed(root / "module" / ("seed-" + std::to_string(n++)), ModuleSeed(4, 8, 0, Controls::Defaults, 0));
  // Non-finite pixels in and around a face, in both float layouts.
  ok &= WriteSeed(root / "module" / ("seed-" + std::to_string(n++)), ModuleSeed(2, 96, 1, Controls::Defaults, 0, true));
  ok &= WriteSeed(root / "module" / ("seed-" + std::to_string(n++)), ModuleSeed(4, 96, 1, Controls::InRange, 0, true));

  // A small gradient in every format and depth the tool writes.
  for (int bits : {8, 16}) {
    brivana::cli::Picture p;
    p.width = 6;
    p.height = 4;
    p.bits = bits;
    const int top = (1 << bits) - 1;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        for (int c = 0; c < 4; ++c)
          p.rgba.push_back(static_cast<uint16_t>(c == 3 ? top : top * ((x + 2 * y + c) % 7) / 6));
    for (const char* ending : {".png", ".tif", ".jpg"}) {
      if (bits == 16 && std::string(ending) == ".jpg") continue;
      const fs::path file = root / "pictures" / ("seed-" + std::to_string(bits) + ending);
      std::string error;
      if (!brivana::cli::WritePicture(file.string(), p, error)) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
        ok = false;
      }
    }
  }

  ok &= WriteSeed(root / "model_outputs" / "seed-none", ModelOutputSeed(0.0f, 640, 480));
  ok &= WriteSeed(root / "model_outputs" / "seed-every-cell", ModelOutputSeed(0.9f, 640, 480));
  ok &= WriteSeed(root / "model_outputs" / "seed-tiles", ModelOutputSeed(0.7f, 1920, 1080));
  if (!ok) {
    std::fprintf(stderr, "fuzz_seeds: could not write every seed into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
