#include "tools/brivana/CommandLine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace brivana::cli {

namespace {

const Option* Find(const std::vector<Option>& options, const std::string& name) {
  for (const Option& o : options)
    if (o.name == name) return &o;
  return nullptr;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

ParsedLine ParseCommandLine(int argc, char** argv, const std::vector<Option>& options, const Syntax& syntax) {
  ParsedLine line;
  for (int i = 1; i < argc && line.error.empty(); ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      line.help = true;
      continue;
    }
    const bool isOption = !syntax.positionals || (word.size() > 1 && StartsWith(word, syntax.singleDash ? "-" : "--"));
    if (!isOption) {
      if (line.positional.size() >= syntax.maxPositionals) {
        line.error = syntax.tooManyPositionals;
        break;
      }
      line.positional.push_back(word);
      continue;
    }
    std::string name = word, value;
    bool attached = false;
    const size_t equals = word.find('=');
    if (StartsWith(word, "--") && equals != std::string::npos) {
      const std::string before = word.substr(0, equals);
      const Option* known = Find(options, before);
      if (syntax.equals == EqualsForm::kAll ||
          (syntax.equals == EqualsForm::kValueOptions && known && !known->value.empty())) {
        name = before;
        value = word.substr(equals + 1);
        attached = true;
      }
    }
    if (name == "--help") {
      line.help = true;
      continue;
    }
    const Option* option = Find(options, name);
    const bool takesValue = option ? !option->value.empty() : syntax.unknownTakesValue;
    if (takesValue && !attached) {
      if (i + 1 < argc) {
        value = argv[++i];
      } else if (!option) {
        line.error = name + " needs a value";
        break;
      } else if (option->whenMissing == WhenMissing::kNeedsValue) {
        line.error = option->missing.empty() ? name + " needs a value" : option->missing;
        break;
      } else if (option->whenMissing == WhenMissing::kUnknown) {
        option = nullptr;
      }
    }
    if (!option) {
      line.error = "unknown option " + name;
      break;
    }
    line.error = option->take(value);
    if (!line.error.empty()) line.usageOnError = option->usageOnError;
  }
  return line;
}

Syntax OptionsOnlySyntax(size_t helpColumn) {
  Syntax syntax;
  syntax.positionals = false;
  syntax.equals = EqualsForm::kAll;
  syntax.unknownTakesValue = true;
  syntax.helpColumn = helpColumn;
  return syntax;
}

std::string UsageText(const std::string& header, const std::vector<Option>& options, const Syntax& syntax) {
  std::string text = header;
  const std::string indent(syntax.helpColumn + 2, ' ');
  for (const Option& o : options) {
    // At least one space between the option and its text, should it not fit the column.
    text += "  " + Pad((o.value.empty() ? o.name : o.name + " " + o.value) + " ", syntax.helpColumn);
    for (const char c : o.help) text += c == '\n' ? "\n" + indent : std::string(1, c);
    text += "\n";
  }
  return text;
}

Option ModuleOption(std::string& modulePath) {
  return {"--module", "PATH", "the effect module (default: the one beside brivana)", Keep(modulePath)};
}

namespace {

Syntax ModuleOnlySyntax() {
  Syntax syntax;
  syntax.singleDash = false;
  syntax.helpColumn = 15;
  return syntax;
}

}  // namespace

std::string ModuleUsage(const std::string& header) {
  std::string ignored;
  return UsageText(header, {ModuleOption(ignored)}, ModuleOnlySyntax());
}

Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  Option module = ModuleOption(args.modulePath);
  module.missing = "--module needs a path";
  ParsedLine line = ParseCommandLine(argc, argv, {module}, ModuleOnlySyntax());
  args.positional = std::move(line.positional);
  args.help = line.help;
  args.error = line.error;
  if (args.modulePath.empty()) args.modulePath = hostemu::DefaultModulePath();
  return args;
}

TakeValue Keep(std::string& text) {
  return [&text](const std::string& value) {
    text = value;
    return std::string();
  };
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

bool ParseInt(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !end || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseSize(const std::string& text, int low, int high, int& width, int& height) {
  const size_t x = text.find('x');
  int w = 0, h = 0;
  if (x == std::string::npos || !ParseInt(text.substr(0, x), low, high, w) ||
      !ParseInt(text.substr(x + 1), low, high, h))
    return false;
  width = w;
  height = h;
  return true;
}

std::string ParseRenderPaths(const std::string& list, std::vector<hostemu::App>& apps) {
  apps.clear();
  for (const std::string& s : SplitList(list)) {
    if (s == "classic") {
      apps.push_back(hostemu::App::PremierePro);
    } else if (s == "smart") {
      apps.push_back(hostemu::App::AfterEffects);
    } else {
      return "--paths takes classic and smart";
    }
  }
  return "";
}

std::optional<int> AnswerHelpOrError(const std::string& command, bool help, const std::string& error,
                                     const std::string& usage) {
  if (help) {
    Print(usage);
    return kExitOk;
  }
  if (error.empty()) return std::nullopt;
  PrintError(command + ": " + error + "\n" + usage);
  return kExitUsage;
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
