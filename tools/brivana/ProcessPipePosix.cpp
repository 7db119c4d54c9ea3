#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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

std::string CommandLine(const std::vector<std::string>& command, const std::string& errorPath) {
  std::string line;
  for (const std::string& a : command) line += (line.empty() ? "" : " ") + Quote(a);
  if (!errorPath.empty()) line += " 2>" + Quote(errorPath);
  return line;
}

}  // namespace

FILE* OpenPipe(const std::vector<std::string>& command, bool reading, const std::string& errorPath) {
  std::fflush(nullptr);
  // A program that ends early must turn our writes into errors, not end this process.
  if (!reading) signal(SIGPIPE, SIG_IGN);
  FILE* pipe = popen(CommandLine(command, errorPath).c_str(), reading ? "r" : "w");
#ifdef F_SETPIPE_SZ
  // A video frame is megabytes: through the usual 64 KB each one costs a hundred wake-ups of either side. The
  // system may refuse a larger pipe; it then works as before.
  if (pipe) fcntl(fileno(pipe), F_SETPIPE_SZ, 1 << 20);
#endif
  return pipe;
}

FILE* OpenPipe(const std::vector<std::string>& command, bool reading) { return OpenPipe(command, reading, ""); }

int ClosePipe(FILE* pipe) {
  if (!pipe) return -1;
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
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

double ChildrenCpuMs() {
  struct rusage usage {};
  if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return -1;
  const auto ms = [](const struct timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e3 + tv.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace brivana::cli
