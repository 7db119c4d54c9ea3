// brivana: loads the effect module and drives it as After Effects or Premiere Pro would.
#include <cstring>
#include <string>

#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"

// For the sanitizer builds: ONNX Runtime, loaded by the effect, keeps a few allocations of its own until exit, and
// the leak checker cannot walk the thread-local storage of libraries loaded at run time (it crashes there), so it
// skips thread-local storage and the blocks glibc allocates for it (and for a failed lookup's message, and the
// destructor records of thread-local spare planes on pool threads, which live until exit).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libonnxruntime\nleak:tls_get_addr\nleak:_dlerror_run\nleak:__cxa_thread_atexit_impl\n";
}
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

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
    {"render", RenderCommand, "a picture or a video through the effect"},
    {"bench", BenchCommand, "frames/s and stage times of the effect on sample clips"},
    {"steady", SteadyCommand, "face counts, landmark jitter and retouch steadiness on moving sample clips"},
    {"reshape-sheet", ReshapeSheetCommand, "before/after pictures of every reshape slider at its ends"},
#if BRIVANA_HAVE_FACES_COMMAND
    {"faces", FacesCommand, "the faces found in an image"},
#endif
};

void Usage(bool toError) {
  std::string text = "usage: brivana COMMAND [options]   (brivana COMMAND --help for a command's options)\n";
  for (const CommandEntry& c : kCommands) text += "  " + brivana::cli::Pad(c.name, 15) + c.summary + "\n";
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
