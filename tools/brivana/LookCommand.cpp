// brivana look NAME: picks a Look as the user would and lists the slider values the effect writes back.
#include <cctype>
#include <string>

#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"

using namespace brivana;

namespace {

const std::string kUsage = cli::ModuleUsage(
    "usage: brivana look NAME [--module PATH]\n"
    "Chooses the Look preset NAME (for example \"Soft Glam\") and lists the slider values it writes.\n");

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int LookCommand(int argc, char** argv) {
  const cli::Arguments args = cli::ParseArguments(argc, argv);
  const std::string error = !args.error.empty() || args.positional.size() == 1 ? args.error : "name one Look";
  if (const auto code = cli::AnswerHelpOrError("brivana look", args.help, error, kUsage)) return *code;
  std::unique_ptr<hostemu::Host> host = cli::StartHost(args);
  if (!host) return cli::kExitFailed;

  // Find the Look control the way a user does: by its name in the effect's controls.
  const auto& params = host->state().params;
  int lookIndex = -1;
  for (size_t i = 1; i < params.size(); ++i) {
    if (params[i].def.param_type == PF_Param_POPUP && std::string(params[i].def.name) == "Look") {
      lookIndex = static_cast<int>(i);
      break;
    }
  }
  if (lookIndex < 0) {
    cli::PrintError("brivana look: the effect module has no Look control\n");
    return cli::kExitFailed;
  }
  const std::vector<std::string> choices = cli::SplitChoices(host->Param(lookIndex).text);
  int choice = 0;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (Lower(choices[i]) == Lower(args.positional[0])) choice = static_cast<int>(i) + 1;
  }
  if (choice == 0) {
    std::string known;
    for (const std::string& c : choices) known += (known.empty() ? "" : ", ") + c;
    cli::PrintError("brivana look: no Look named \"" + args.positional[0] + "\"; the Looks are " + known + "\n");
    return cli::kExitUsage;
  }

  host->Param(lookIndex).def.u.pd.value = choice;
  std::vector<int> changed;
  const PF_Err err = host->UserChangedParam(lookIndex, &changed);
  if (err != PF_Err_NONE) {
    cli::PrintError("brivana look: the effect module answered error " + std::to_string(err) + "\n");
    return cli::kExitFailed;
  }
  const std::string& name = choices[static_cast<size_t>(choice) - 1];
  if (changed.empty()) {
    cli::Print(name + " writes no controls.\n");
    return cli::kExitOk;
  }
  std::string text = name + " writes " + std::to_string(changed.size()) + " sliders:\n";
  for (int i : changed) {
    const PF_ParamDef& d = host->Param(i).def;
    text += cli::PadLeft(std::to_string(i), 3) + "  " + cli::Pad(d.name, 18) + "  " +
            cli::PadLeft(cli::FormatNumber(d.param_type == PF_Param_FLOAT_SLIDER ? d.u.fs_d.value : 0), 4) + "\n";
  }
  cli::Print(text);
  return cli::kExitOk;
}
