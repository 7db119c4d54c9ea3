#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ToolRun.h"
#include "tools/brivana/Commands.h"

namespace {

using Result = brivana::test::ToolResult;

std::string WithoutCarriageReturns(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Runs a command in this process, as `brivana NAME args...` would.
Result RunCommand(const std::string& name, std::vector<std::string> args) {
  static const std::map<std::string, int (*)(int, char**)> commands = {
      {"about", AboutCommand}, {"controls", ControlsCommand}, {"look", LookCommand}};
  Result r = brivana::test::RunTool(commands.at(name), name, std::move(args));
  r.out = WithoutCarriageReturns(r.out);
  r.err = WithoutCarriageReturns(r.err);
  return r;
}

TEST(BrivanaControls, ListsTheControlsAsRecorded) {
  // controls.txt was recorded from this command and checked against the agreed control table; any change to a
  // position, name, kind, range, default or disk ID shows here (and in the Windows build's listing).
  std::ifstream file(BRIVANA_SOURCE_DIR "/tests/tools/controls.txt", std::ios::binary);
  ASSERT_TRUE(file);
  std::stringstream expected;
  expected << file.rdbuf();
  const Result r = RunCommand("controls", {});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, WithoutCarriageReturns(expected.str()));
}

TEST(BrivanaAbout, ShowsTheAboutTextAndRegistration) {
  const Result r = RunCommand("about", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Brivana v0.9\nSkin retouch, reshape, makeup, looks and filters for every face in the "
                        "shot.\nQuorvel\n\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("Match name:  Brivana Retouch\n"), std::string::npos);
  EXPECT_NE(r.out.find("Version:     0.9.2 (develop, build 1)\n"), std::string::npos);
  EXPECT_NE(r.out.find("Effect API:  13.29\n"), std::string::npos);
}

TEST(BrivanaLook, ListsTheSlidersALookWrites) {
  const Result men = RunCommand("look", {"men"});
  ASSERT_EQ(men.code, 0) << men.err;
  EXPECT_EQ(men.out.rfind("Men writes 34 sliders:\n", 0), 0u) << men.out;
  EXPECT_NE(men.out.find("  9  Texture              110\n"), std::string::npos) << men.out;
  EXPECT_NE(men.out.find(" 40  Dark Circles          40\n"), std::string::npos) << men.out;

  const Result custom = RunCommand("look", {"Custom"});
  EXPECT_EQ(custom.code, 0);
  EXPECT_EQ(custom.out, "Custom writes no controls.\n");

  const Result glam = RunCommand("look", {"SOFT GLAM"});
  EXPECT_EQ(glam.code, 0);
  EXPECT_NE(glam.out.find("Soft Glam writes 34 sliders:"), std::string::npos);
}

TEST(BrivanaLook, UnknownLookIsAUsageError) {
  const Result r = RunCommand("look", {"Zombie"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no Look named \"Zombie\"; the Looks are Custom, Natural, Soft Glam, Men, Interview, "
                       "Beauty Ad, Reset All"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(RunCommand("look", {}).code, 2);
}

TEST(BrivanaCommands, MissingModuleFailsWithAClearMessage) {
  for (const char* name : {"about", "controls", "look"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"--module", "no-such-folder/Brivana.module"};
    if (std::string(name) == "look") args.push_back("Men");
    const Result r = RunCommand(name, args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no effect module at no-such-folder/Brivana.module"), std::string::npos) << r.err;
  }
}

TEST(BrivanaCommands, HelpAndBadOptions) {
  for (const char* name : {"about", "controls", "look"}) {
    SCOPED_TRACE(name);
    const Result help = RunCommand(name, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: brivana ") + name, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--module PATH"), std::string::npos);
    const Result bad = RunCommand(name, {"--frobnicate"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("unknown option --frobnicate"), std::string::npos) << bad.err;
  }
}

}  // namespace
