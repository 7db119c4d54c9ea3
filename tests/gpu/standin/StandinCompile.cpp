// The stand-in's HLSL compiler: Debian's shaderc turns the kernel text into SPIR-V for the Vulkan device, with the
// HLSL registers mapped to fixed bindings (t0 -> 0, t1 -> 1, u0 -> 2, b0 -> 3) that the stand-in's pipeline layout
// expects. The "bytecode" handed back is the entry point name followed by the SPIR-V words.
#include <shaderc/shaderc.h>

#include <cstring>
#include <mutex>
#include <string>

#include "StandinInternal.h"

namespace d3d11standin {

namespace {

std::mutex gCompileLock;

// SPIR-V opcodes the division rewrite reads or writes.
enum : uint32_t {
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpConstant = 43,
  kOpFunction = 54,
  kOpBitcast = 124,
  kOpISub = 130,
  kOpFMul = 133,
  kOpFDiv = 136,
};

uint32_t Instruction(uint32_t words, uint32_t opcode) { return words << 16 | opcode; }

// Rewrites every 32-bit scalar float division a / b as a * r, where r is 1 / b with its bit pattern lowered by
// one: a reciprocal one step nearer zero, as a GPU's approximate reciprocal may give. Direct3D 11 lets a division
// be done as a * (1 / b); a positive quotient that should be whole then comes out just below it.
bool ApproximateDivision(std::vector<uint32_t>& spirv) {
  if (spirv.size() < 5) return false;
  uint32_t bound = spirv[3];
  uint32_t floatType = 0, uintType = 0;
  size_t firstFunction = 0;
  for (size_t i = 5; i < spirv.size();) {
    const uint32_t count = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
    if (count == 0 || i + count > spirv.size()) return false;
    if (op == kOpTypeFloat && count >= 3 && spirv[i + 2] == 32) floatType = spirv[i + 1];
    if (op == kOpTypeInt && count >= 4 && spirv[i + 2] == 32 && spirv[i + 3] == 0) uintType = spirv[i + 1];
    if (op == kOpFunction && firstFunction == 0) firstFunction = i;
    i += count;
  }
  if (floatType == 0 || firstFunction == 0) return true;  // nothing divides floats
  std::vector<uint32_t> declarations;
  if (uintType == 0) {
    uintType = bound++;
    declarations.insert(declarations.end(), {Instruction(4, kOpTypeInt), uintType, 32, 0});
  }
  const uint32_t one = bound++, uintOne = bound++;
  declarations.insert(declarations.end(), {Instruction(4, kOpConstant), floatType, one, 0x3F800000u});
  declarations.insert(declarations.end(), {Instruction(4, kOpConstant), uintType, uintOne, 1});
  std::vector<uint32_t> out(spirv.begin(), spirv.begin() + static_cast<std::ptrdiff_t>(firstFunction));
  out.insert(out.end(), declarations.begin(), declarations.end());
  for (size_t i = firstFunction; i < spirv.size();) {
    const uint32_t count = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
    if (op == kOpFDiv && count == 5 && spirv[i + 1] == floatType) {
      const uint32_t type = spirv[i + 1], result = spirv[i + 2], a = spirv[i + 3], b = spirv[i + 4];
      const uint32_t reciprocal = bound++, bits = bound++, lowered = bound++, low = bound++;
      out.insert(out.end(), {Instruction(5, kOpFDiv), type, reciprocal, one, b});
      out.insert(out.end(), {Instruction(4, kOpBitcast), uintType, bits, reciprocal});
      out.insert(out.end(), {Instruction(5, kOpISub), uintType, lowered, bits, uintOne});
      out.insert(out.end(), {Instruction(4, kOpBitcast), type, low, lowered});
      out.insert(out.end(), {Instruction(5, kOpFMul), type, result, a, low});
    } else {
      out.insert(out.end(), spirv.begin() + static_cast<std::ptrdiff_t>(i),
                 spirv.begin() + static_cast<std::ptrdiff_t>(i + count));
    }
    i += count;
  }
  out[3] = bound;
  spirv.swap(out);
  return true;
}

}  // namespace

std::vector<char> PackShader(const std::string& entry, const void* spirv, size_t bytes) {
  std::vector<char> out(8 + entry.size() + bytes);
  const uint32_t magic = kShaderMagic, length = static_cast<uint32_t>(entry.size());
  std::memcpy(out.data(), &magic, 4);
  std::memcpy(out.data() + 4, &length, 4);
  std::memcpy(out.data() + 8, entry.data(), entry.size());
  std::memcpy(out.data() + 8 + entry.size(), spirv, bytes);
  return out;
}

bool CompileHlsl(const std::string& text, const std::string& entry, const std::string& sourceName,
                 const std::vector<std::pair<std::string, std::string>>& macros, bool approximateDivision,
                 std::vector<char>& code, std::string& message) {
  const std::lock_guard<std::mutex> hold(gCompileLock);
  static shaderc_compiler_t compiler = shaderc_compiler_initialize();
  if (!compiler) {
    message = "shaderc could not start";
    return false;
  }
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_source_language(options, shaderc_source_language_hlsl);
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
  shaderc_compile_options_set_hlsl_io_mapping(options, true);
  shaderc_compile_options_set_binding_base_for_stage(options, shaderc_compute_shader,
                                                     shaderc_uniform_kind_unordered_access_view, 2);
  shaderc_compile_options_set_binding_base_for_stage(options, shaderc_compute_shader, shaderc_uniform_kind_buffer, 3);
  for (const auto& m : macros) {
    shaderc_compile_options_add_macro_definition(options, m.first.data(), m.first.size(), m.second.data(),
                                                 m.second.size());
  }
  shaderc_compilation_result_t result = shaderc_compile_into_spv(
      compiler, text.data(), text.size(), shaderc_compute_shader, sourceName.c_str(), entry.c_str(), options);
  bool ok = shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success;
  if (ok) {
    std::vector<uint32_t> spirv(shaderc_result_get_length(result) / 4);
    std::memcpy(spirv.data(), shaderc_result_get_bytes(result), spirv.size() * 4);
    if (approximateDivision && !ApproximateDivision(spirv)) {
      ok = false;
      message = "the SPIR-V could not be read for the division rewrite";
    } else {
      code = PackShader(entry, spirv.data(), spirv.size() * 4);
    }
  } else {
    message = shaderc_result_get_error_message(result);
  }
  shaderc_result_release(result);
  shaderc_compile_options_release(options);
  return ok;
}

HRESULT StandinCompile(const void* data, SIZE_T size, const char* sourceName, const char* entryPoint,
                       const char* target, ID3DBlob** code, ID3DBlob** errors) {
  if (code) *code = nullptr;
  if (errors) *errors = nullptr;
  if (!data || !entryPoint || !target || !code) return E_INVALIDARG;
  auto fail = [&](const std::string& message) {
    // D3DCompile's messages end in a zero, as callers print them as C strings.
    if (errors) {
      std::vector<char> text(message.begin(), message.end());
      text.push_back('\0');
      *errors = MakeBlob(text);
    }
    return E_FAIL;
  };
  if (std::strcmp(target, "cs_5_0") != 0) return fail(std::string("error X3501: unsupported target ") + target);
  if (InjectedCompileError(entryPoint)) {
    return fail(std::string(sourceName ? sourceName : "") + "(1,1): error X3000: injected failure in " + entryPoint);
  }
  std::vector<char> out;
  std::string message;
  const std::string text(static_cast<const char*>(data), size);
  if (!CompileHlsl(text, entryPoint, sourceName ? sourceName : "source", {}, ApproximateDivisionAsked(), out,
                   message)) {
    return fail(message);
  }
  *code = MakeBlob(out);
  return *code ? S_OK : E_OUTOFMEMORY;
}

}  // namespace d3d11standin
