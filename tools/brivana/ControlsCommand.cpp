// brivana controls: every control as the host received it from PF_Cmd_PARAMS_SETUP.
#include <string>

#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"

using namespace brivana;

namespace {

const std::string kUsage = cli::ModuleUsage(
    "usage: brivana controls [--module PATH]\n"
    "Lists the effect's controls as the host receives them: position, name, kind, range, default and disk ID.\n");

std::string KindName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
      return "layer";
    case PF_Param_POPUP:
      return "popup";
    case PF_Param_CHECKBOX:
      return "checkbox";
    case PF_Param_FLOAT_SLIDER:
      return "slider";
    case PF_Param_COLOR:
      return "color";
    case PF_Param_GROUP_START:
      return "group";
    case PF_Param_GROUP_END:
      return "end group";
    default:
      return "type " + std::to_string(type);
  }
}

void RangeAndDefault(const hostemu::ParamRecord& p, std::string& range, std::string& dflt) {
  const PF_ParamDef& d = p.def;
  switch (d.param_type) {
    case PF_Param_POPUP: {
      const std::vector<std::string> choices = cli::SplitChoices(p.text);
      range = std::to_string(d.u.pd.num_choices) + " choices";
      const int i = d.u.pd.dephault;
      dflt = std::to_string(i);
      if (i >= 1 && static_cast<size_t>(i) <= choices.size()) dflt += " " + choices[static_cast<size_t>(i) - 1];
      break;
    }
    case PF_Param_CHECKBOX:
      range = "off/on";
      dflt = d.u.bd.dephault ? "on" : "off";
      break;
    case PF_Param_FLOAT_SLIDER:
      range = cli::FormatNumber(d.u.fs_d.slider_min) + ".." + cli::FormatNumber(d.u.fs_d.slider_max);
      if (d.u.fs_d.valid_min != d.u.fs_d.slider_min || d.u.fs_d.valid_max != d.u.fs_d.slider_max) {
        range +=
            " (valid " + cli::FormatNumber(d.u.fs_d.valid_min) + ".." + cli::FormatNumber(d.u.fs_d.valid_max) + ")";
      }
      dflt = cli::FormatNumber(d.u.fs_d.dephault);
      break;
    case PF_Param_COLOR:
      range = "rgb";
      dflt = std::to_string(d.u.cd.dephault.red) + " " + std::to_string(d.u.cd.dephault.green) + " " +
             std::to_string(d.u.cd.dephault.blue);
      break;
    default:
      break;
  }
}

}  // namespace

int ControlsCommand(int argc, char** argv) {
  const cli::Arguments args = cli::ParseArguments(argc, argv);
  const std::string error =
      !args.error.empty() || args.positional.empty() ? args.error : "unexpected argument " + args.positional[0];
  if (const auto code = cli::AnswerHelpOrError("brivana controls", args.help, error, kUsage)) return *code;
  std::unique_ptr<hostemu::Host> host = cli::StartHost(args);
  if (!host) return cli::kExitFailed;

  const auto& params = host->state().params;
  std::string text =
      std::to_string(params.size() - 1) + " controls, num_params " + std::to_string(host->state().numParams) + "\n";
  text += cli::PadLeft("pos", 3) + "  " + cli::Pad("name", 18) + "  " + cli::Pad("kind", 9) + "  " +
          cli::Pad("range", 11) + "  " + cli::Pad("default", 13) + "  " + cli::PadLeft("disk ID", 7) + "  flags\n";
  for (size_t i = 1; i < params.size(); ++i) {
    const hostemu::ParamRecord& p = params[i];
    std::string range, dflt;
    RangeAndDefault(p, range, dflt);
    std::string line = cli::PadLeft(std::to_string(i), 3) + "  " + cli::Pad(p.def.name, 18) + "  " +
                       cli::Pad(KindName(p.def.param_type), 9) + "  " + cli::Pad(range, 11) + "  " +
                       cli::Pad(dflt, 13) + "  " + cli::PadLeft(std::to_string(p.def.uu.id), 7) + "  ";
    if (p.def.flags & PF_ParamFlag_SUPERVISE) line += "supervise";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
    if (p.def.param_type == PF_Param_POPUP) text += "     choices: " + p.text + "\n";
  }
  cli::Print(text);
  return cli::kExitOk;
}
