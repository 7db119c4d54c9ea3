// What the brivana commands share: option parsing, loading the module into an emulated host, and output that is
// byte-identical on every platform (numbers are formatted here, never through the C library's locale).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/hostemu/HostEmu.h"

namespace brivana::cli {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// What a missing value (the option is the last word) makes of an option.
enum class WhenMissing {
  kNeedsValue,  // the error `missing`, or "NAME needs a value" when that is empty
  kTakeEmpty,   // the value is taken as "", and the option's own check says what is wrong with it
  kUnknown,     // "unknown option NAME", as if the option did not exist
};

// One row of a command's option table.
using TakeValue = std::function<std::string(const std::string& value)>;

struct Option {
  std::string name;   // "--frames"
  std::string value;  // what the value is called in the help ("N"); empty for an option without a value
  std::string help;   // the help text; "\n" continues it on a line of its own under the text column
  // Takes the value (every time the option is given, in order); returns the error, or "" when it is taken.
  TakeValue take;
  WhenMissing whenMissing = WhenMissing::kNeedsValue;
  std::string missing;
  bool usageOnError = true;  // whether the command's usage follows an error of take

  Option(std::string name, std::string value, std::string help, TakeValue take,
         WhenMissing whenMissing = WhenMissing::kNeedsValue, std::string missing = "", bool usageOnError = true)
      : name(std::move(name)),
        value(std::move(value)),
        help(std::move(help)),
        take(std::move(take)),
        whenMissing(whenMissing),
        missing(std::move(missing)),
        usageOnError(usageOnError) {}
};

// Where "--name=value" is understood as the option with its value.
enum class EqualsForm {
  kNone,          // never: the whole word is the option's name
  kValueOptions,  // for options that take a value; any other such word is an unknown option, named whole
  kAll,           // for every word starting "--", split before the name is looked up ("--help=x" is help)
};

// How a command's words are told apart.
struct Syntax {
  bool positionals = true;  // false: every word is an option
  bool singleDash = true;   // a word of two characters or more starting '-' is an option; false: only "--"
  EqualsForm equals = EqualsForm::kValueOptions;
  bool unknownTakesValue = false;    // an unknown option is taken to have a value (it is missing when last)
  size_t maxPositionals = SIZE_MAX;  // one more is the error tooManyPositionals
  std::string tooManyPositionals;
  size_t helpColumn = 20;  // width of the option column in the usage
};

// The syntax of commands without positionals: every word is an option, "--name=value" is split for all, and a
// word that is no option is taken to have a value.
Syntax OptionsOnlySyntax(size_t helpColumn);

struct ParsedLine {
  std::vector<std::string> positional;  // the words that are not options, in order
  bool help = false;                    // --help or -h, given before any error
  std::string error;                    // the first error; the words after it are not read
  bool usageOnError = true;
};

// Reads the words after the command's name (argv[0]) from left to right and stops at the first error.
ParsedLine ParseCommandLine(int argc, char** argv, const std::vector<Option>& options, const Syntax& syntax);

// The usage text: the header as it is, then one line for each option (name, value, help) in table order.
std::string UsageText(const std::string& header, const std::vector<Option>& options, const Syntax& syntax);

// The take of an option whose value is kept as it is, in text.
TakeValue Keep(std::string& text);

// Pieces of option values. A comma-separated list without its empty items.
std::vector<std::string> SplitList(const std::string& text);
// A whole decimal number from low to high; value is left alone otherwise.
bool ParseInt(const std::string& text, int low, int high, int& value);
// "WxH" with each side from low to high; width and height are left alone unless both are good.
bool ParseSize(const std::string& text, int low, int high, int& width, int& height);
// "classic" (Premiere Pro) and "smart" (After Effects), comma-separated, into apps (cleared first); the error when
// another name is given.
std::string ParseRenderPaths(const std::string& list, std::vector<hostemu::App>& apps);

struct Arguments {
  std::string modulePath;               // --module PATH, else the module beside the program
  std::vector<std::string> positional;  // everything else, in order
  bool help = false;                    // --help or -h
  std::string error;                    // set when the arguments cannot be understood
};

// The options of the commands that take only --module: every word not starting "--" is positional.
Arguments ParseArguments(int argc, char** argv);
// Their usage: the header, then the line of --module.
std::string ModuleUsage(const std::string& header);
// The row of --module PATH, which sets modulePath.
Option ModuleOption(std::string& modulePath);

// What a command does first with its command line: for --help, prints the usage and gives kExitOk; for an error,
// prints "COMMAND: error" and the usage after it and gives kExitUsage; otherwise nothing (the command runs).
std::optional<int> AnswerHelpOrError(const std::string& command, bool help, const std::string& error,
                                     const std::string& usage);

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
