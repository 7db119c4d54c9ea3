// What the brivana commands share: option parsing, loading the module into an emulated host, and output that is
// byte-identical on every platform (numbers are formatted here, never through the C library's locale).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/hostemu/HostEmu.h"

namespace brivana::cli {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct Arguments {
  std::string modulePath;               // --module PATH, else the module beside the program
  std::vector<std::string> positional;  // everything else, in order
  bool help = false;                    // --help or -h
  std::string error;                    // set when the arguments cannot be understood
};

Arguments ParseArguments(int argc, char** argv);

// Writes text to standard output / standard error unchanged.
void Print(const std::string& text);
void PrintError(const std::string& text);

// Loads the module named by the arguments and plays global setup and params setup as After Effects would; prints
// the failure and returns null when the module cannot be loaded or a command fails.
std::unique_ptr<hostemu::Host> StartHost(const Arguments& args, hostemu::App app = hostemu::App::AfterEffects);

// Integers as they are; other values with up to two decimals, trailing zeros dropped.
std::string FormatNumber(double value);
// text left-aligned in width characters (never cut).
std::string Pad(const std::string& text, size_t width);
std::string PadLeft(const std::string& text, size_t width);

// Splits a popup's choice text at '|'.
std::vector<std::string> SplitChoices(const std::string& text);

}  // namespace brivana::cli
