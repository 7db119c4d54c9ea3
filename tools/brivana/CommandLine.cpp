#include "tools/brivana/CommandLine.h"

#include <cmath>
#include <cstdio>

namespace brivana::cli {

Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      args.help = true;
    } else if (a == "--module") {
      if (i + 1 >= argc) {
        args.error = "--module needs a path";
        return args;
      }
      args.modulePath = argv[++i];
    } else if (a.rfind("--module=", 0) == 0) {
      args.modulePath = a.substr(9);
    } else if (a.size() > 1 && a[0] == '-' && a.rfind("--", 0) == 0) {
      args.error = "unknown option " + a;
      return args;
    } else {
      args.positional.push_back(a);
    }
  }
  if (args.modulePath.empty()) args.modulePath = hostemu::DefaultModulePath();
  return args;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::unique_ptr<hostemu::Host> StartHost(const Arguments& args, hostemu::App app) {
  hostemu::Module module;
  std::string error;
  if (!hostemu::LoadModule(args.modulePath, module, error)) {
    PrintError("brivana: " + error + "\n");
    return nullptr;
  }
  auto host = std::make_unique<hostemu::Host>(module, app);
  PF_Err err = host->GlobalSetup();
  if (err == PF_Err_NONE) err = host->ParamsSetup();
  if (err != PF_Err_NONE) {
    PrintError("brivana: the effect module answered error " + std::to_string(err) + " while being set up\n");
    return nullptr;
  }
  return host;
}

std::string FormatNumber(double value) {
  if (!std::isfinite(value)) return value != value ? "nan" : (value < 0 ? "-inf" : "inf");
  const bool negative = value < 0;
  const long long hundredths = std::llround(std::fabs(value) * 100.0);
  std::string text = std::to_string(hundredths / 100);
  const long long fraction = hundredths % 100;
  if (fraction != 0) {
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  return (negative && hundredths != 0 ? "-" : "") + text;
}

std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::vector<std::string> SplitChoices(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find('|', start);
    out.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace brivana::cli
