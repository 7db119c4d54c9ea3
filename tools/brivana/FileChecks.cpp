#include "tools/brivana/FileChecks.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "plugin/platform/Platform.h"
#include "tools/brivana/ImageSequence.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/Utf8Path.h"

namespace brivana::cli {

namespace {

namespace fs = std::filesystem;

// The system's reason for the last failed open, starting lower-case as the tool's own messages do.
std::string Reason(int code) {
  std::string text = std::generic_category().message(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

bool CheckInputFile(const std::string& path, std::string& error) {
  std::string file = path;
  if (IsSequenceName(path)) {
    SequenceFiles files;
    if (!FindSequence(path, files, error)) return false;
    file = SequenceFileName(path, files.first);
  }
  std::error_code ec;
  const fs::file_status status = fs::status(PathOf(file), ec);
  if (!fs::exists(status)) {
    error = "cannot open " + path + ": no such file";
    return false;
  }
  if (fs::is_directory(status)) {
    error = "cannot open " + path + ": it is a folder";
    return false;
  }
  errno = 0;
  FILE* f = platform::OpenFile(file, "rb");
  if (!f) {
    error = "cannot open " + path + ": " + Reason(errno ? errno : EACCES);
    return false;
  }
  std::fclose(f);
  return true;
}

bool CheckOutputFile(const std::string& path, std::string& error) {
  const bool sequence = IsSequenceName(path);
  const fs::path p = PathOf(sequence ? SequenceFileName(path, 0) : path);
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = "cannot write " + path + ": the folder " + Utf8(folder) + " does not exist";
    return false;
  }
  if (!sequence && fs::is_directory(p, ec)) {
    error = "cannot write " + path + ": it is a folder";
    return false;
  }
  // Trying is the one sure test (permissions, read-only media, a name the system refuses).
  const std::string probe = TemporaryNameFor(Utf8(p));
  const bool existed = fs::exists(PathOf(probe), ec);
  errno = 0;
  FILE* f = platform::OpenFile(probe, "ab");
  if (!f) {
    error = "cannot write " + path + ": " + Reason(errno ? errno : EACCES);
    return false;
  }
  std::fclose(f);
  if (!existed) RemoveFile(probe);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  const fs::path pa = PathOf(a), pb = PathOf(b);
  if (fs::equivalent(pa, pb, ec) && !ec) return true;
  // Not there yet: compare the names made absolute and plain ("./x.png" and "x.png").
  const fs::path ca = fs::weakly_canonical(pa, ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(pb, ec);
  return !ec && ca == cb;
}

}  // namespace brivana::cli
