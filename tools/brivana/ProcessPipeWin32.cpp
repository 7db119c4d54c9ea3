#include <io.h>
#include <stdio.h>

#include "plugin/platform/Platform.h"
#include "tools/brivana/ProcessPipe.h"

namespace brivana::cli {

namespace {

// The quoting CommandLineToArgvW undoes: backslashes are literal except before a quote.
std::string Quote(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::wstring CommandLine(const std::vector<std::string>& command, const std::string& errorPath) {
  std::string line;
  for (const std::string& a : command) line += (line.empty() ? "" : " ") + Quote(a);
  if (!errorPath.empty()) line += " 2>" + Quote(errorPath);
  // cmd.exe strips one pair of outer quotes from the whole line.
  return platform::Utf8ToWide("\"" + line + "\"");
}

}  // namespace

FILE* OpenPipe(const std::vector<std::string>& command, bool reading, const std::string& errorPath) {
  std::fflush(nullptr);
  return _wpopen(CommandLine(command, errorPath).c_str(), reading ? L"rb" : L"wb");
}

FILE* OpenPipe(const std::vector<std::string>& command, bool reading) { return OpenPipe(command, reading, ""); }

int ClosePipe(FILE* pipe) {
  if (!pipe) return -1;
  return _pclose(pipe);
}

int RunAndRead(const std::vector<std::string>& command, std::string& output) { return RunAndRead(command, output, ""); }

int RunAndRead(const std::vector<std::string>& command, std::string& output, const std::string& errorPath) {
  output.clear();
  FILE* pipe = OpenPipe(command, true, errorPath);
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return ClosePipe(pipe);
}

// The C runtime's pipes give no handle of the program they ran to ask for its times.
double ChildrenCpuMs() { return -1; }

bool ErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace brivana::cli
