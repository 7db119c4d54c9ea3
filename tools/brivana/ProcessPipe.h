// Other programs (ffmpeg, ffprobe) run through a pipe, and the few facts about the terminal the tool needs. Each
// function has a POSIX implementation (ProcessPipePosix.cpp) and a Windows one (ProcessPipeWin32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace brivana::cli {

// Runs the program with the arguments through the shell, with its standard output readable from the returned file
// (reading) or its standard input writable to it (writing); binary either way. Null when it cannot be started.
FILE* OpenPipe(const std::vector<std::string>& command, bool reading);
// The same, with the program's standard error written to the file errorPath (for its own last error line).
FILE* OpenPipe(const std::vector<std::string>& command, bool reading, const std::string& errorPath);
// Waits for the program and returns its exit status; -1 when it did not end normally.
int ClosePipe(FILE* pipe);

// Runs the program and collects its standard output; the exit status as ClosePipe gives it.
int RunAndRead(const std::vector<std::string>& command, std::string& output);
int RunAndRead(const std::vector<std::string>& command, std::string& output, const std::string& errorPath);

// CPU time (user and system) in milliseconds of the programs this process ran and waited for, over its life so
// far; -1 where the system does not say.
double ChildrenCpuMs();

// Whether standard error is a terminal (progress is drawn only there).
bool ErrorIsTerminal();

}  // namespace brivana::cli
