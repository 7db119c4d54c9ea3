// File names on the command line are UTF-8; std::filesystem paths take them only through char8_t (C++20) or u8path.
#pragma once

#include <filesystem>
#include <string>

namespace brivana::cli {

std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8(const std::filesystem::path& p);

}  // namespace brivana::cli
