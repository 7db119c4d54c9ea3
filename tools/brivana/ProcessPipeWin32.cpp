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

std::wstring CommandLine(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& a : command) line += (line.empty() ? "" : " ") + Quote(a);
  // cmd.exe strips one pair of outer quotes from the whole line.
  return platform::Utf8ToWide("\"" + line + "\"");
}

}  // namespace

FILE* OpenPipe(const std::vector<std::string>& command, bool reading) {
  std::fflush(nullptr);
  return _wpopen(CommandLine(command).c_str(), reading ? L"rb" : L"wb");
}

int ClosePipe(FILE* pipe) {
  if (!pipe) return -1;
  return _pclose(pipe);
}

int RunAndRead(const std::vector<std::string>& command, std::string& output) {
  output.clear();
  FILE* pipe = OpenPipe(command, true);
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return ClosePipe(pipe);
}

bool ErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace brivana::cli
