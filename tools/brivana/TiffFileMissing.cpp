#include "tools/brivana/TiffFile.h"

namespace brivana::cli {

bool ReadTiff(const std::string& path, Picture&, std::string& error) {
  error = path + " is a TIFF image, and this brivana was built without TIFF support";
  return false;
}

bool WriteTiff(const std::string& path, const Picture&, std::string& error) {
  error = "cannot write " + path + ": this brivana was built without TIFF support";
  return false;
}

}  // namespace brivana::cli
