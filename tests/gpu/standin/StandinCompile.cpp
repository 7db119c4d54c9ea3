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
                 const std::vector<std::pair<std::string, std::string>>& macros, std::vector<char>& code,
                 std::string& message) {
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
  shaderc_compile_options_set_binding_base_for_stage(options, shaderc_compute_shader, shaderc_uniform_kind_buffer,
                                                     3);
  for (const auto& m : macros) {
    shaderc_compile_options_add_macro_definition(options, m.first.data(), m.first.size(), m.second.data(),
                                                 m.second.size());
  }
  shaderc_compilation_result_t result =
      shaderc_compile_into_spv(compiler, text.data(), text.size(), shaderc_compute_shader, sourceName.c_str(),
                               entry.c_str(), options);
  const bool ok = shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success;
  if (ok) {
    code = PackShader(entry, shaderc_result_get_bytes(result), shaderc_result_get_length(result));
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
  if (!CompileHlsl(text, entryPoint, sourceName ? sourceName : "source", {}, out, message)) return fail(message);
  *code = MakeBlob(out);
  return *code ? S_OK : E_OUTOFMEMORY;
}

}  // namespace d3d11standin
