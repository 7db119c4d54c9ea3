// Shared between the stand-in's device code and its compiler.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "D3D11Standin.h"
#include "d3d11.h"

namespace d3d11standin {

constexpr uint32_t kShaderMagic = 0x4E565242;  // "BRVN"

ID3DBlob* MakeBlob(const std::vector<char>& bytes);
std::vector<char> PackShader(const std::string& entry, const void* spirv, size_t bytes);
bool CompileHlsl(const std::string& text, const std::string& entry, const std::string& sourceName,
                 const std::vector<std::pair<std::string, std::string>>& macros, bool approximateDivision,
                 std::vector<char>& code, std::string& message);
bool InjectedCompileError(const char* entryPoint);
bool ApproximateDivisionAsked();

}  // namespace d3d11standin
