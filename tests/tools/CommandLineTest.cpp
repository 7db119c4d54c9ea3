// The option parser every brivana command reads its command line with: a table of options, and the few ways the
// commands tell options, values and other words apart.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/brivana/CommandLine.h"

namespace brivana::cli {
namespace {

// What one parse did: each option taken, in order, as "name=value".
struct Parse {
  ParsedLine line;
  std::vector<std::string> taken;
  int count = 0;
};

Parse ParseWords(std::vector<std::string> words, const Syntax& syntax) {
  Parse p;
  const auto log = [&p](const std::string& name) {
    return [&p, name](const std::string& v) {
      p.taken.push_back(name + "=" + v);
      return std::string();
    };
  };
  const std::vector<Option> options =
      {
          {"--count", "N", "a number",
           [&p](const std::string& v) {
    p.taken.push_back("count=" + v);
    return ParseInt(v, 1, 9, p.count) ? "" : "--count takes 1 to 9";
           }},
          {"--name", "NAME", "a name", log("name"), WhenMissing::kNeedsValue, "--name needs a name"},
          {"--fill", "X", "empty when missing",
           [&p](const std::string& v) {
    p.taken.push_back("fill=" + v);
    return v.empty() ? "--fill takes something" : "";
           },
           WhenMissing::kTakeEmpty},
                            {"--last", "X", "unknown when missing", log("last"), WhenMissing::kUnknown},
                            };
  words.insert(words.begin(), "command");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  p.line = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, syntax);
  return p;
}

Syntax Default() { return {}; }
Syntax DoubleDashOnly() {
  Syntax s;
  s.singleDash = false;
  return s;
}
Syntax OneWord() {
  Syntax s;
  s.maxPositionals = 1;
  s.tooManyPositionals = "name one word";
  return s;
}
Syntax SplitAll() {
  Syntax s;
  s.equals = EqualsForm::kAll;
  return s;
}
Syntax NoEquals() {
  Syntax s;
  s.equals = EqualsForm::kNone;
  return s;
}

TEST(CommandLine, TableOfCommandLines) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    Syntax syntax;
    std::string error;
    std::vector<std::string> taken;
    std::vector<std::string> positional;
    bool help;
  };
  const Case cases[] = {
      {"values and other words in order",
       {"a", "--count", "3", "-", "--name=x"},
       Default(),
       "",
       {"count=3", "name=x"},
       {"a", "-"},
       false},
      {"a value may look like an option", {"--name", "--count"}, Default(), "", {"name=--count"}, {}, false},
      {"unknown option", {"a", "--bogus", "b"}, Default(), "unknown option --bogus", {}, {"a"}, false},
      {"unknown option with a value, named whole", {"--bogus=1"}, Default(), "unknown option --bogus=1", {}, {}, false},
      {"single dash", {"-x"}, Default(), "unknown option -x", {}, {}, false},
      {"single dash is a word where only -- starts options",
       {"-x", "--count=2"},
       DoubleDashOnly(),
       "",
       {"count=2"},
       {"-x"},
       false},
      {"missing value", {"--count"}, Default(), "--count needs a value", {}, {}, false},
      {"missing value, the option's own words", {"--name"}, Default(), "--name needs a name", {}, {}, false},
      {"missing value taken as empty", {"--fill"}, Default(), "--fill takes something", {"fill="}, {}, false},
      {"missing value makes the option unknown", {"--last"}, Default(), "unknown option --last", {}, {}, false},
      {"bad number", {"--count", "x"}, Default(), "--count takes 1 to 9", {"count=x"}, {}, false},
      {"number out of range", {"--count=10"}, Default(), "--count takes 1 to 9", {"count=10"}, {}, false},
      {"repeated option: each taken in order",
       {"--count", "2", "--count=5"},
       Default(),
       "",
       {"count=2", "count=5"},
       {},
       false},
      {"the first error ends the reading",
       {"--count", "x", "--name", "y", "--help"},
       Default(),
       "--count takes 1 to 9",
       {"count=x"},
       {},
       false},
      {"help before an error counts", {"-h", "--bogus"}, Default(), "unknown option --bogus", {}, {}, true},
      {"--help with a value is unknown", {"--help=1"}, Default(), "unknown option --help=1", {}, {}, false},
      {"--help with a value where every --x=y splits", {"--help=1"}, SplitAll(), "", {}, {}, true},
      {"unknown option named without its value where every --x=y splits",
       {"--bogus=1"},
       SplitAll(),
       "unknown option --bogus",
       {},
       {},
       false},
      {"no --x=y at all", {"--name=x"}, NoEquals(), "unknown option --name=x", {}, {}, false},
      {"one word too many", {"a", "b", "--bogus"}, OneWord(), "name one word", {}, {"a"}, false},
      {"every word an option: unknown", {"word", "x"}, OptionsOnlySyntax(20), "unknown option word", {}, {}, false},
      {"every word an option: unknown and last",
       {"--count", "2", "word"},
       OptionsOnlySyntax(20),
       "word needs a value",
       {"count=2"},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parse p = ParseWords(c.words, c.syntax);
    EXPECT_EQ(p.line.error, c.error);
    EXPECT_EQ(p.taken, c.taken);
    EXPECT_EQ(p.line.positional, c.positional);
    EXPECT_EQ(p.line.help, c.help);
  }
  EXPECT_EQ(ParseWords({"--count", "2", "--count=5"}, Default()).count, 5);
}

TEST(CommandLine, UsageListsTheOptionsInColumns) {
  const auto none = [](const std::string&) { return std::string(); };
  Syntax syntax;
  syntax.helpColumn = 12;
  const std::string usage = UsageText("usage: x [options]\n",
                                      {{"--a", "N", "first line\nsecond line", none},
                                       {"--switch", "", "no value", none},
                                       {"--long-name", "VALUE", "wider than the column", none}},
                                      syntax);
  EXPECT_EQ(usage,
            "usage: x [options]\n"
            "  --a N       first line\n"
            "              second line\n"
            "  --switch    no value\n"
            "  --long-name VALUE wider than the column\n");
}

TEST(CommandLine, ListsAndSizes) {
  EXPECT_EQ(SplitList(",a,,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitList("").empty());
  int w = 1, h = 2;
  EXPECT_FALSE(ParseSize("64x", 64, 100, w, h));
  EXPECT_FALSE(ParseSize("64x101", 64, 100, w, h));
  EXPECT_EQ(w, 1);
  EXPECT_TRUE(ParseSize("64x100", 64, 100, w, h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 100);
  std::vector<hostemu::App> apps = {hostemu::App::AfterEffects};
  EXPECT_EQ(ParseRenderPaths("smart,classic", apps), "");
  EXPECT_EQ(apps, (std::vector<hostemu::App>{hostemu::App::AfterEffects, hostemu::App::PremierePro}));
  EXPECT_EQ(ParseRenderPaths("classic,fast", apps), "--paths takes classic and smart");
}

}  // namespace
}  // namespace brivana::cli
