// TIFF through libtiff, where the build has it (TiffFile.cpp); otherwise every call says TIFF is not available
// (TiffFileMissing.cpp).
#pragma once

#include <string>

#include "tools/brivana/Pictures.h"

namespace brivana::cli {

bool ReadTiff(const std::string& path, Picture& picture, std::string& error);
// Writes to exactly this path (the caller renames).
bool WriteTiff(const std::string& path, const Picture& picture, std::string& error);

}  // namespace brivana::cli
