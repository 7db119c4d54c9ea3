#include "tools/brivana/HostControls.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tools/brivana/CommandLine.h"

namespace brivana::cli {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool ParseNumber(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  value = std::strtod(t.c_str(), &end);
  return end && *end == '\0' && std::isfinite(value);
}

bool Settable(PF_ParamType type) {
  return type == PF_Param_POPUP || type == PF_Param_CHECKBOX || type == PF_Param_FLOAT_SLIDER || type == PF_Param_COLOR;
}

std::string ListOf(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += i + 1 == items.size() ? " or " : ", ";
    out += items[i];
  }
  return out;
}

int FindControl(const hostemu::Host& host, const std::string& name) {
  const auto& params = host.state().params;
  for (size_t i = 1; i < params.size(); ++i) {
    if (Settable(params[i].def.param_type) && Lower(params[i].def.name) == Lower(name)) return static_cast<int>(i);
  }
  return -1;
}

bool ParseColour(const std::string& text, PF_Pixel& colour) {
  std::string t = Trim(text);
  int v[3];
  if (!t.empty() && t[0] == '#') {
    if (t.size() != 7) return false;
    for (int c = 0; c < 3; ++c) {
      char* end = nullptr;
      const std::string hex = t.substr(1 + 2 * c, 2);
      v[c] = static_cast<int>(std::strtol(hex.c_str(), &end, 16));
      if (!end || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(hex[0]))) return false;
    }
  } else {
    for (char& c : t)
      if (c == ',') c = ' ';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < t.size()) {
      while (start < t.size() && t[start] == ' ') ++start;
      size_t end = t.find(' ', start);
      if (end == std::string::npos) end = t.size();
      if (end > start) parts.push_back(t.substr(start, end - start));
      start = end;
    }
    if (parts.size() != 3) return false;
    for (int c = 0; c < 3; ++c) {
      double d;
      if (!ParseNumber(parts[c], d) || d < 0 || d > 255 || d != std::floor(d)) return false;
      v[c] = static_cast<int>(d);
    }
  }
  colour.red = static_cast<A_u_char>(v[0]);
  colour.green = static_cast<A_u_char>(v[1]);
  colour.blue = static_cast<A_u_char>(v[2]);
  colour.alpha = 255;
  return true;
}

}  // namespace

bool ApplyLook(hostemu::Host& host, const std::string& name, std::string& error) {
  int look = -1;
  const auto& params = host.state().params;
  for (size_t i = 1; i < params.size(); ++i) {
    if (params[i].def.param_type == PF_Param_POPUP && std::string(params[i].def.name) == "Look")
      look = static_cast<int>(i);
  }
  if (look < 0) {
    error = "the effect module has no Look control";
    return false;
  }
  const std::vector<std::string> choices = SplitChoices(host.Param(look).text);
  int choice = 0;
  for (size_t i = 0; i < choices.size(); ++i)
    if (Lower(choices[i]) == Lower(Trim(name))) choice = static_cast<int>(i) + 1;
  if (choice == 0) {
    error = "no Look named \"" + name + "\"; the Looks are " + ListOf(choices);
    return false;
  }
  host.Param(look).def.u.pd.value = choice;
  const PF_Err err = host.UserChangedParam(look);
  if (err != PF_Err_NONE) {
    error = "the effect module answered error " + std::to_string(err) + " to the Look";
    return false;
  }
  return true;
}

bool SetControl(hostemu::Host& host, const std::string& assignment, std::string& error) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) {
    error = "--set takes \"Control Name=value\", not \"" + assignment + "\"";
    return false;
  }
  const std::string name = Trim(assignment.substr(0, eq)), value = Trim(assignment.substr(eq + 1));
  const int index = FindControl(host, name);
  if (index < 0) {
    error = "no control named \"" + name + "\" (brivana controls lists them)";
    return false;
  }
  PF_ParamDef& def = host.Param(index).def;
  const std::string shown = def.name;
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      double v;
      if (!ParseNumber(value, v) || v < def.u.fs_d.valid_min || v > def.u.fs_d.valid_max) {
        error = shown + " takes a number from " + FormatNumber(def.u.fs_d.valid_min) + " to " +
                FormatNumber(def.u.fs_d.valid_max) + ", not \"" + value + "\"";
        return false;
      }
      def.u.fs_d.value = v;
      return true;
    }
    case PF_Param_CHECKBOX: {
      const std::string v = Lower(value);
      if (v == "on" || v == "yes" || v == "true" || v == "1") {
        def.u.bd.value = 1;
      } else if (v == "off" || v == "no" || v == "false" || v == "0") {
        def.u.bd.value = 0;
      } else {
        error = shown + " takes on or off, not \"" + value + "\"";
        return false;
      }
      return true;
    }
    case PF_Param_COLOR: {
      PF_Pixel colour{};
      if (!ParseColour(value, colour)) {
        error = shown + " takes a colour as \"R G B\" (0 to 255 each) or #RRGGBB, not \"" + value + "\"";
        return false;
      }
      def.u.cd.value = colour;
      return true;
    }
    default: {  // popup
      if (shown == "Look") return ApplyLook(host, value, error);
      const std::vector<std::string> choices = SplitChoices(host.Param(index).text);
      int choice = 0;
      for (size_t i = 0; i < choices.size(); ++i)
        if (Lower(choices[i]) == Lower(value)) choice = static_cast<int>(i) + 1;
      double number;
      if (choice == 0 && ParseNumber(value, number) && number >= 1 && number <= choices.size() &&
          number == std::floor(number)) {
        choice = static_cast<int>(number);
      }
      if (choice == 0) {
        error = shown + " takes " + ListOf(choices) + ", not \"" + value + "\"";
        return false;
      }
      def.u.pd.value = choice;
      return true;
    }
  }
}

}  // namespace brivana::cli
