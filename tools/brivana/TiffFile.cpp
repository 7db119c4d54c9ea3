#include "tools/brivana/TiffFile.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace brivana::cli {

namespace {

// libtiff reports through handlers; the last message is kept for the error text instead of being printed.
thread_local std::string tLastTiffMessage;

void KeepMessage(const char*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  tLastTiffMessage = text;
}

void Ignore(const char*, const char*, va_list) {}

struct Handlers {
  TIFFErrorHandler error, warning;
  Handlers() : error(TIFFSetErrorHandler(KeepMessage)), warning(TIFFSetWarningHandler(Ignore)) {
    tLastTiffMessage.clear();
  }
  ~Handlers() {
    TIFFSetErrorHandler(error);
    TIFFSetWarningHandler(warning);
  }
};

struct Closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

std::string Why() { return tLastTiffMessage.empty() ? "" : " (" + tLastTiffMessage + ")"; }

constexpr uint64_t kMaxPixels = static_cast<uint64_t>(1) << 28;

}  // namespace

bool ReadTiff(const std::string& path, Picture& picture, std::string& error) {
  Handlers handlers;
  std::unique_ptr<TIFF, Closer> tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) {
    error = "cannot read the TIFF image " + path + Why();
    return false;
  }
  uint32_t w = 0, h = 0;
  uint16_t bits = 8, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_RGB, format = 1;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > kMaxPixels) {
    error = path + " is " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than the tool reads";
    return false;
  }
  Picture out;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  uint16_t extraCount = 0;
  uint16_t* extraKinds = nullptr;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
  out.alpha = extraCount > 0 || samples == 2 || samples == 4;
  const size_t n = static_cast<size_t>(w) * h;
  const bool plain16 = bits == 16 && format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG &&
                       ((photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) ||
                        (photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2)));
  if (plain16) {
    // 16-bit RGB(A) or grey(+alpha), scanline by scanline, so the precision is kept.
    out.bits = 16;
    out.rgba.assign(n * 4, 65535);
    std::vector<uint16_t> line(static_cast<size_t>(w) * samples);
    if (TIFFScanlineSize(tiff.get()) != static_cast<tmsize_t>(line.size() * 2)) {
      error = "cannot read the TIFF image " + path + ": unexpected row size";
      return false;
    }
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tiff.get(), line.data(), y, 0) < 0) {
        error = "cannot read the TIFF image " + path + Why();
        return false;
      }
      for (uint32_t x = 0; x < w; ++x) {
        uint16_t* d = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
        const uint16_t* s = &line[static_cast<size_t>(x) * samples];
        if (samples >= 3) {
          d[0] = s[0], d[1] = s[1], d[2] = s[2];
          if (samples == 4) d[3] = s[3];
        } else {
          d[0] = d[1] = d[2] = s[0];
          if (samples == 2) d[3] = s[1];
        }
      }
    }
  } else {
    // Everything else through libtiff's RGBA reader, at 8 bits.
    std::vector<uint32_t> raster(n);
    if (!TIFFReadRGBAImageOriented(tiff.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      error = path + " is a TIFF image the tool cannot read" + Why();
      return false;
    }
    out.bits = 8;
    out.rgba.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
      out.rgba[i * 4 + 0] = static_cast<uint16_t>(TIFFGetR(raster[i]));
      out.rgba[i * 4 + 1] = static_cast<uint16_t>(TIFFGetG(raster[i]));
      out.rgba[i * 4 + 2] = static_cast<uint16_t>(TIFFGetB(raster[i]));
      out.rgba[i * 4 + 3] = static_cast<uint16_t>(TIFFGetA(raster[i]));
    }
  }
  picture = std::move(out);
  return true;
}

bool WriteTiff(const std::string& path, const Picture& picture, std::string& error) {
  Handlers handlers;
  std::unique_ptr<TIFF, Closer> tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) {
    error = "cannot write " + path + Why();
    return false;
  }
  const uint32_t w = static_cast<uint32_t>(picture.width), h = static_cast<uint32_t>(picture.height);
  const uint16_t bits = picture.bits == 16 ? 16 : 8;
  const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  const uint32_t channels = picture.alpha ? 4 : 3;
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, bits);
  if (picture.alpha) TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
  std::vector<uint8_t> line8(static_cast<size_t>(w) * channels);
  std::vector<uint16_t> line16(static_cast<size_t>(w) * channels);
  for (uint32_t y = 0; y < h; ++y) {
    const uint16_t* row = &picture.rgba[static_cast<size_t>(y) * w * 4];
    for (size_t x = 0; x < w; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        line16[x * channels + c] = row[x * 4 + c];
        line8[x * channels + c] = static_cast<uint8_t>(row[x * 4 + c]);
      }
    }
    void* data = bits == 16 ? static_cast<void*>(line16.data()) : static_cast<void*>(line8.data());
    if (TIFFWriteScanline(tiff.get(), data, y, 0) < 0) {
      error = "cannot write " + path + Why();
      return false;
    }
  }
  if (!TIFFFlush(tiff.get())) {
    error = "cannot write " + path + Why();
    return false;
  }
  return true;
}

}  // namespace brivana::cli
