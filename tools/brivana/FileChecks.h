// The files brivana reads and writes, looked at before anything renders: a bad name then fails at once, with one
// line saying why, and leaves nothing behind.
#pragma once

#include <string>

namespace brivana::cli {

// A file (or, for a numbered pattern, its first file) that can be opened for reading. False with "cannot open
// NAME: no such file", "...: it is a folder" or the system's reason.
bool CheckInputFile(const std::string& path, std::string& error);

// Whether a file can be written at path: its folder exists, path is not a folder, and a file can be made there
// (tried under the temporary name the writers use, and removed again). A numbered pattern is checked for its folder.
bool CheckOutputFile(const std::string& path, std::string& error);

// Whether the two names lead to the same file (the same text, or one file reached two ways).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace brivana::cli
