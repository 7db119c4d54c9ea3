// brivana about: the effect's about box and registration, as a host receives them.
#include <string>

#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"

using namespace brivana;

namespace {

const std::string kUsage = cli::ModuleUsage(
    "usage: brivana about [--module PATH]\n"
    "Shows the effect's about text and what it registers with the host (name, match name, category, version).\n");

std::string FourCharCode(A_long code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((static_cast<A_u_long>(code) >> shift) & 0xFF);
  return text;
}

const char* StageName(A_u_long stage) {
  switch (stage) {
    case PF_Stage_DEVELOP:
      return "develop";
    case PF_Stage_ALPHA:
      return "alpha";
    case PF_Stage_BETA:
      return "beta";
    default:
      return "release";
  }
}

}  // namespace

int AboutCommand(int argc, char** argv) {
  const cli::Arguments args = cli::ParseArguments(argc, argv);
  const std::string error =
      !args.error.empty() || args.positional.empty() ? args.error : "unexpected argument " + args.positional[0];
  if (const auto code = cli::AnswerHelpOrError("brivana about", args.help, error, kUsage)) return *code;
  std::unique_ptr<hostemu::Host> host = cli::StartHost(args);
  if (!host) return cli::kExitFailed;
  const A_Err registered = host->Register();
  std::string about;
  const PF_Err err = host->About(about);
  if (registered != A_Err_NONE || err != PF_Err_NONE) {
    cli::PrintError("brivana about: the effect module answered error " +
                    std::to_string(registered != A_Err_NONE ? registered : err) + "\n");
    return cli::kExitFailed;
  }
  for (char& c : about) {
    if (c == '\r') c = '\n';
  }
  const hostemu::Registration& r = host->state().registration;
  const A_u_long v = host->state().myVersion;
  std::string text = about + "\n\n";
  text += "Name:        " + r.name + "\n";
  text += "Match name:  " + r.matchName + "\n";
  text += "Category:    " + r.category + "\n";
  text += "Kind:        " + FourCharCode(r.kind) + "\n";
  text += "Entry point: " + r.entryPoint + "\n";
  text += "Version:     " + std::to_string(PF_Version_VERS(v)) + "." + std::to_string(PF_Version_SUBVERS(v)) + "." +
          std::to_string(PF_Version_BUGFIX(v)) + " (" + StageName(PF_Version_STAGE(v)) + ", build " +
          std::to_string(PF_Version_BUILD(v)) + ")\n";
  text += "Effect API:  " + std::to_string(r.apiVersion) + "." + std::to_string(r.apiSubversion) + "\n";
  text += "Module:      " + args.modulePath + "\n";
  cli::Print(text);
  return cli::kExitOk;
}
