// The brivana commands. Each takes the arguments after its own name (argv[0] is the command name), writes to
// standard output and returns the process exit code: 0 done, 1 failed, 2 bad usage.
#pragma once

int AboutCommand(int argc, char** argv);
int ControlsCommand(int argc, char** argv);
int LookCommand(int argc, char** argv);
int RenderCommand(int argc, char** argv);
int BenchCommand(int argc, char** argv);
int SteadyCommand(int argc, char** argv);  // tools/brivana/SteadyCommand.cpp
int FacesCommand(int argc, char** argv);   // tools/brivana/FacesCommand.cpp
int ReshapeSheetCommand(int argc, char** argv);
