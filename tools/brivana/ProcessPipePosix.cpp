#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/brivana/ProcessPipe.h"

namespace brivana::cli {

namespace {

// Single quotes keep every byte as it is, except single quotes themselves.
std::string Quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string CommandLine(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& a : command) line += (line.empty() ? "" : " ") + Quote(a);
  return line;
}

}  // namespace

FILE* OpenPipe(const std::vector<std::string>& command, bool reading) {
  std::fflush(nullptr);
  // A program that ends early must turn our writes into errors, not end this process.
  if (!reading) signal(SIGPIPE, SIG_IGN);
  return popen(CommandLine(command).c_str(), reading ? "r" : "w");
}

int ClosePipe(FILE* pipe) {
  if (!pipe) return -1;
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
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

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace brivana::cli
