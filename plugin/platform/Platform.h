// The few operating-system services the effect and the installer need. Each has a Win32 implementation
// (PlatformWin32.cpp) and a POSIX one (PlatformPosix.cpp); further services live in their own *Win32.cpp /
// *Posix.cpp pairs in this folder. Nothing outside this folder calls either system directly.
// Paths are UTF-8 strings; the Win32 side converts to and from UTF-16 at the call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace brivana::platform {

// Path separator of the platform ('\\' on Windows, '/' elsewhere) and a join that adds it once.
char PathSeparator();
std::string JoinPath(const std::string& folder, const std::string& name);

// UTF-8 to and from the platform's wide strings (UTF-16 on Windows, UTF-32 elsewhere). Invalid input gives an
// empty result on Windows and U+FFFD replacements elsewhere; valid text round-trips on both.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// The user's local application data folder (FOLDERID_LocalAppData on Windows; $XDG_DATA_HOME or ~/.local/share
// elsewhere). Empty when it cannot be found.
std::string LocalAppDataFolder();

// The Program Files known folder (FOLDERID_ProgramFiles); empty when it cannot be found, and always empty outside
// Windows. Used by the installer.
std::string ProgramFilesFolder();

// Folder of the module (the .aex or shared library, not the host program) that contains this code, without a
// trailing separator. Empty when it cannot be found.
std::string ModuleFolder();

// Run-time library loading. A path with a folder in it is loaded from exactly there, with that folder searched
// first for its own dependencies (LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH); a bare file name goes
// through the system's search order (LoadLibraryW). Libraries stay loaded for the life of the process.
// LoadLibraryFile returns null on failure; FindSymbol returns null when missing.
void* LoadLibraryFile(const std::string& path);
// An already loaded library by file name ("DirectML.dll"), or null; never loads one.
void* FindLoadedLibrary(const std::string& fileName);
void* FindSymbol(void* library, const char* name);

// Four-part file version of a loaded module's version block (e.g. 1.15.4.0); false when it has none (always
// outside Windows, where libraries carry no version block).
struct FileVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
};
bool LoadedModuleVersion(void* library, FileVersion& version);

bool FileExists(const std::string& path);  // something that is not a folder exists there
bool FolderExists(const std::string& path);
bool CreateFolder(const std::string& path);     // true when the folder exists afterwards
bool CreateEmptyFile(const std::string& path);  // creates or truncates to zero bytes
bool DeleteFileAt(const std::string& path);
bool DeleteEmptyFolder(const std::string& path);
FILE* OpenFile(const std::string& path, const char* mode);  // fopen / _wfopen

// Installer file services (SetupFilesWin32.cpp / SetupFilesPosix.cpp).
// Creates the folder and every missing parent (SHCreateDirectoryExW); true when the folder exists afterwards.
bool CreateFolderTree(const std::string& path);
// Creates or replaces the file with exactly these bytes (CreateFileW with no sharing, CREATE_ALWAYS; one
// WriteFile). False when the file cannot be created or the write fails or falls short; a file cut off by a failed
// write is deleted again, while a file that could not be opened is left as it was.
bool WriteWholeFile(const std::string& path, const void* data, size_t size);
// True when nothing is at path, or when the file there could be replaced now: it opens for writing with nobody
// else holding it open (a running host that has it loaded, a read-only or locked file give false).
bool FileReplaceable(const std::string& path);
// Renames from to to, replacing a file already at to (MoveFileExW with MOVEFILE_REPLACE_EXISTING, rename). Both lie
// in one folder, so the name changes in one step and no reader ever sees half a file.
bool MoveFileReplacing(const std::string& from, const std::string& to);

// Active logical processors in all processor groups; at least 1.
int ProcessorCount();

// System-wide times as GetSystemTimes reports them, in 100-nanosecond units summed over all processors; kernel
// includes idle.
struct SystemTimes {
  uint64_t idle = 0, kernel = 0, user = 0;
};
bool ReadSystemTimes(SystemTimes& times);
// Kernel and user time of the current process, in 100-nanosecond units.
bool ReadProcessTimes(uint64_t& kernel, uint64_t& user);
// Wall clock in 100-nanosecond units since 1601-01-01 UTC (GetSystemTimeAsFileTime).
uint64_t WallClock100ns();
// Monotonic clock in microseconds.
int64_t MonotonicMicroseconds();
// CPU time the calling thread has used, in nanoseconds (ThreadTimePosix.cpp / ThreadTimeWin32.cpp).
int64_t ThreadCpuNanoseconds();

// Memory whose last byte is followed by a page that cannot be read or written, so that reading past the end faults
// at once (GuardedMemoryPosix.cpp / GuardedMemoryWin32.cpp). For host frame buffers in the emulator and tests:
// an effect that reads beyond a frame's last row crashes there instead of reading a neighbour's bytes. Null when
// the memory cannot be had; FreeGuarded takes the pointer and size that AllocateGuarded was given and returned.
void* AllocateGuarded(size_t bytes);
void FreeGuarded(void* memory, size_t bytes);

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime ReadLocalTime();

}  // namespace brivana::platform
