// POSIX side of the installer's file services.
#include "plugin/platform/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace brivana::platform {

bool CreateFolderTree(const std::string& path) {
  if (path.empty()) return false;
  // Each prefix ending before a separator is a parent; "/" itself and repeated separators give empty steps.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST && !FolderExists(prefix)) return false;
  }
  return FolderExists(path);
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  if (path.empty() || (!data && size != 0)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  // A cut-off module or model would look installed and fail later inside the host; leave no file instead.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool FileReplaceable(const std::string& path) {
  if (path.empty()) return false;
  // Opening for writing does not truncate; it fails on a read-only or immutable file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  ::close(fd);
  return true;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace brivana::platform
