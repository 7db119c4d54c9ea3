// brivana: loads the effect module and drives it as After Effects or Premiere Pro would.
#include <cstring>
#include <string>

#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"

namespace {

struct CommandEntry {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

const CommandEntry kCommands[] = {
    {"about", AboutCommand, "the effect's about text and registration"},
    {"controls", ControlsCommand, "the effect's controls as the host receives them"},
    {"look", LookCommand, "the slider values a Look preset writes"},
#if BRIVANA_HAVE_FACES_COMMAND
    {"faces", FacesCommand, "the faces found in an image"},
#endif
};

void Usage(bool toError) {
  std::string text = "usage: brivana COMMAND [options]   (brivana COMMAND --help for a command's options)\n";
  for (const CommandEntry& c : kCommands) text += "  " + brivana::cli::Pad(c.name, 10) + c.summary + "\n";
  if (toError) {
    brivana::cli::PrintError(text);
  } else {
    brivana::cli::Print(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(true);
    return brivana::cli::kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(false);
    return brivana::cli::kExitOk;
  }
  for (const CommandEntry& c : kCommands) {
    if (name == c.name) return c.run(argc - 1, argv + 1);
  }
  if (name == "faces") {
    brivana::cli::PrintError("brivana: the faces command is not built into this brivana\n");
    return brivana::cli::kExitFailed;
  }
  brivana::cli::PrintError("brivana: unknown command " + name + "\n");
  Usage(true);
  return brivana::cli::kExitUsage;
}
